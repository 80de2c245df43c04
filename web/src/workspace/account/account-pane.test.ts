import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setStorageAccount } from "../../base/account-storage";
import { CleanupScope } from "../../base/cleanup";
import { authStore, clearAuth, setAuthenticated } from "../../link/stores";
import { getPref } from "../../presentation/prefs";
import { createAccountPane, type AccountCallbacks } from "./account-pane";

const USER = { id: 1, username: "demo", avatar: null, role: "member", permissions: 0, totp_enabled: false };
const flush = () => new Promise((r) => setTimeout(r, 0));

function mount(overrides: Partial<AccountCallbacks> = {}) {
  const callbacks: AccountCallbacks = {
    onUpdateProfile: vi.fn(async () => undefined),
    onChangePassword: vi.fn(async () => undefined),
    onEnableTotp: vi.fn(async () => ({ qr_uri: "otpauth://totp/x?secret=S", backup_codes: ["a1", "b2"] })),
    onConfirmTotp: vi.fn(async () => undefined),
    onDisableTotp: vi.fn(async () => undefined),
    onDeleteAccount: vi.fn(async () => undefined),
    onStatusChange: vi.fn(),
    ...overrides,
  };
  const controller = new CleanupScope();
  scopes.push(controller);
  const pane = createAccountPane(callbacks, controller);
  document.body.appendChild(pane);
  const $ = <E extends HTMLElement = HTMLInputElement>(id: string) => pane.querySelector<E>(`[data-testid="${id}"]`)!;
  return { pane, callbacks, controller, $ };
}

const scopes: CleanupScope[] = [];
beforeEach(() => {
  setAuthenticated("t", USER, "Home", null);
  setStorageAccount({ host: "h.test", userId: USER.id });
});
afterEach(() => {
  for (const scope of scopes.splice(0)) scope.destroy();
  clearAuth();
});

describe("account pane", () => {
  it("refuses usernames outside 2–32 characters after trimming", async () => {
    const ui = mount();
    ui.pane.querySelector<HTMLButtonElement>(".account-field-edit")!.click();
    expect(ui.$("username-input").value).toBe("demo");
    for (const name of [" a ", "x".repeat(33)]) {
      ui.$("username-input").value = name;
      ui.$<HTMLButtonElement>("username-save").click();
      await flush();
      expect(ui.$("username-error").textContent).toBe("Username must be 2–32 characters.");
    }
    expect(ui.callbacks.onUpdateProfile).not.toHaveBeenCalled();
    ui.$("username-input").value = "  newname ";
    ui.$<HTMLButtonElement>("username-save").click();
    await flush();
    expect(ui.callbacks.onUpdateProfile).toHaveBeenCalledWith("newname");
    expect(ui.$("account-username").textContent).toBe("newname");
  });

  it("checks the new password before calling, and reports success for 3 s", async () => {
    vi.useFakeTimers();
    const ui = mount();
    const set = (o: string, n: string, c: string) => {
      ui.$("password-old").value = o;
      ui.$("password-new").value = n;
      ui.$("password-confirm").value = c;
      ui.$<HTMLButtonElement>("password-change").click();
    };
    set("old", "1234567", "1234567");
    expect(ui.$("password-message").textContent).toBe("New password must be at least 8 characters.");
    set("old", "12345678", "12345679");
    expect(ui.$("password-message").textContent).toBe("Passwords do not match.");
    expect(ui.callbacks.onChangePassword).not.toHaveBeenCalled();
    set("old", "12345678", "12345678");
    await vi.advanceTimersByTimeAsync(0);
    expect(ui.callbacks.onChangePassword).toHaveBeenCalledWith("old", "12345678");
    expect(ui.$("password-message").textContent).toBe("Password changed successfully.");
    expect(ui.$("password-old").value).toBe("");
    await vi.advanceTimersByTimeAsync(3000);
    expect(ui.$("password-message").textContent).toBe("");
    vi.useRealTimers();
  });

  it("enrolment: a wrong password stays on the first step; the secret goes with the pane", async () => {
    const enable = vi
      .fn()
      .mockRejectedValueOnce(new Error("Invalid password"))
      .mockResolvedValue({ qr_uri: "otpauth://totp/demo?secret=ABC", backup_codes: [] });
    const ui = mount({ onEnableTotp: enable });
    expect(ui.$("totp-status-badge").textContent).toBe("Disabled");
    ui.$<HTMLButtonElement>("totp-enable-btn").click();
    ui.$<HTMLButtonElement>("totp-submit-btn").click();
    expect(ui.$("totp-error").textContent).toBe("Password is required.");
    ui.$("totp-password-input").value = "bad";
    ui.$<HTMLButtonElement>("totp-submit-btn").click();
    await flush();
    expect(ui.$("totp-error").textContent).toBe("Invalid password");
    expect(ui.pane.querySelector('[data-testid="totp-qr-uri"]')).toBeNull();
    ui.$("totp-password-input").value = "good";
    ui.$<HTMLButtonElement>("totp-submit-btn").click();
    await flush();
    expect(ui.$("totp-qr-uri").textContent).toBe("otpauth://totp/demo?secret=ABC");
    expect(ui.pane.querySelector('[data-testid="totp-backup-codes"]')).toBeNull();
    ui.$("totp-code-input").value = "123456";
    ui.$<HTMLButtonElement>("totp-confirm-btn").click();
    await flush();
    expect(ui.callbacks.onConfirmTotp).toHaveBeenCalledWith("good", "123456");
    ui.controller.destroy();
    expect(ui.pane.textContent).not.toContain("secret=ABC");
  });

  it("a refusal to disable that says 'required' shows the server's rule", async () => {
    authStore.setState((s) => ({ ...s, user: { ...USER, totp_enabled: true } }));
    const ui = mount({
      onDisableTotp: async () => Promise.reject(new Error("Two-factor authentication is REQUIRED here")),
    });
    expect(ui.$("totp-status-badge").textContent).toBe("Enabled");
    ui.$<HTMLButtonElement>("totp-disable-btn").click();
    ui.$("totp-password-input").value = "pw";
    ui.$<HTMLButtonElement>("totp-confirm-disable-btn").click();
    await flush();
    expect(ui.$("totp-error").textContent).toBe("2FA is required by this server and cannot be disabled");
  });

  it("a status choice is stored even when the caller drops it", () => {
    const ui = mount({ onStatusChange: () => undefined });
    const dnd = ui.pane.querySelector<HTMLElement>('[data-status="dnd"]')!;
    dnd.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    expect(getPref("userStatus")).toBe("dnd");
    expect(dnd.classList.contains("active")).toBe(true);
    expect(ui.pane.querySelectorAll(".settings-status-option.active")).toHaveLength(1);
  });

  // Each step the password confirms: the opener shows it, an empty field is refused, the
  // button waits while the call runs and is given back with the failure, Cancel forgets.
  it.each([
    {
      step: "deletion",
      enrolled: false,
      call: "onDeleteAccount",
      ids: ["delete-account-trigger", "delete-account-password", "delete-account-error", "delete-account-confirm"],
      texts: ["Confirm Delete", "Deleting...", "Failed to delete account."],
      cancels: true,
    },
    {
      step: "two-factor enrolment",
      enrolled: false,
      call: "onEnableTotp",
      ids: ["totp-enable-btn", "totp-password-input", "totp-error", "totp-submit-btn"],
      texts: ["Submit", "Requesting...", "Failed to enable 2FA."],
      cancels: false,
    },
    {
      step: "two-factor removal",
      enrolled: true,
      call: "onDisableTotp",
      ids: ["totp-disable-btn", "totp-password-input", "totp-error", "totp-confirm-disable-btn"],
      texts: ["Confirm Disable", "Disabling...", "Failed to disable 2FA."],
      cancels: true,
    },
  ] as const)("the $step step runs only with the password", async ({ enrolled, call, ids, texts, cancels }) => {
    authStore.setState((s) => ({ ...s, user: { ...USER, totp_enabled: enrolled } }));
    let fail = (): void => undefined;
    const calls: string[] = [];
    const ui = mount({
      [call]: (password: string) => {
        calls.push(password);
        return new Promise((_resolve, reject) => (fail = () => reject(new Error(""))));
      },
    });
    const [opener, password, error, submit] = [
      ui.$<HTMLButtonElement>(ids[0]),
      ui.$(ids[1]),
      ui.$(ids[2]),
      ui.$<HTMLButtonElement>(ids[3]),
    ];
    const area = submit.parentElement!;
    expect([opener.style.display, area.style.display]).toEqual(["", "none"]);
    opener.click();
    expect(opener.style.display).toBe("none");
    expect(area.style.display).not.toBe("none");
    expect(document.activeElement).toBe(password);
    submit.click();
    expect([error.textContent, calls]).toEqual(["Password is required.", []]);
    password.value = "pw";
    submit.click();
    expect([error.textContent, submit.textContent, submit.disabled, calls]).toEqual(["", texts[1], true, ["pw"]]);
    fail();
    await flush();
    expect([error.textContent, submit.textContent, submit.disabled]).toEqual([texts[2], texts[0], false]);
    const cancel = [...area.querySelectorAll("button")].find((b) => b.textContent === "Cancel");
    expect(cancel !== undefined).toBe(cancels);
    if (!cancel) return;
    cancel.click();
    expect([opener.style.display, area.style.display, password.value, error.textContent]).toEqual(["", "none", "", ""]);
  });
});
