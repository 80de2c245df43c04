import { tabbable } from "tabbable";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransientError, uiStore } from "../link/stores";
import { setLanguage } from "../presentation/i18n";
import { TRANSLATIONS } from "../presentation/translations";
import { createConnectPage, type ConnectPageOptions } from "./connect-page";

// Every page a test mounts is destroyed after it; destroying twice is harmless.
const mounted: { destroy(): void }[] = [];

function mount(overrides: Partial<ConnectPageOptions> = {}) {
  const options: ConnectPageOptions = {
    fixedHost: "svc.test",
    onLogin: vi.fn(async () => undefined),
    onRegister: vi.fn(async () => undefined),
    onTotpSubmit: vi.fn(async () => undefined),
    onAutoLoginCancel: vi.fn(),
    ...overrides,
  };
  const page = createConnectPage(options);
  const container = document.createElement("div");
  document.body.appendChild(container);
  page.mount(container);
  mounted.push(page);
  const $ = <E extends HTMLElement = HTMLInputElement>(s: string) => container.querySelector<E>(s)!;
  const submit = async (values: { username?: string; password?: string; invite?: string }) => {
    $("#username").value = values.username ?? "";
    $("#password").value = values.password ?? "";
    $("#invite").value = values.invite ?? "";
    $<HTMLFormElement>("form").dispatchEvent(new Event("submit", { cancelable: true }));
    await Promise.resolve();
  };
  const banner = () => container.querySelector(".error-banner.visible")?.textContent ?? null;
  return { page, options, container, $, submit, banner };
}

afterEach(() => {
  for (const page of mounted.splice(0)) page.destroy();
  vi.useRealTimers();
  setTransientError(null);
});

describe("the sign-in form", () => {
  it("validates before calling anyone, first failure wins", async () => {
    const cases: {
      mode: "login" | "register";
      values: { username?: string; password?: string; invite?: string };
      error: string | null;
    }[] = [
      { mode: "login", values: { username: "  ", password: "12345678" }, error: "Username is required." },
      { mode: "login", values: { username: "demo", password: "" }, error: "Password is required." },
      {
        mode: "login",
        values: { username: "demo", password: "1234567" },
        error: "Password must be at least 8 characters.",
      },
      { mode: "login", values: { username: "demo", password: "        " }, error: null }, // eight spaces count
      { mode: "login", values: { username: "demo", password: "12345678" }, error: null }, // the invite is ignored
      {
        mode: "register",
        values: { username: "demo", password: "12345678", invite: "  " },
        error: "Invite code is required for registration.",
      },
      { mode: "register", values: { username: " new ", password: "12345678", invite: " abc " }, error: null },
    ];
    for (const c of cases) {
      const ui = mount();
      if (c.mode === "register") ui.$<HTMLAnchorElement>(".form-switch a").click();
      await ui.submit(c.values);
      expect(ui.banner(), JSON.stringify(c)).toBe(c.error);
      const login = ui.options.onLogin as ReturnType<typeof vi.fn>;
      const register = ui.options.onRegister as ReturnType<typeof vi.fn>;
      if (c.error !== null) {
        expect(login).not.toHaveBeenCalled();
        expect(register).not.toHaveBeenCalled();
      } else if (c.mode === "login") {
        expect(login).toHaveBeenCalledWith("svc.test", "demo", c.values.password);
      } else {
        expect(register).toHaveBeenCalledWith({
          host: "svc.test",
          username: "new",
          password: "12345678",
          invite: "abc",
        });
      }
      ui.page.destroy();
    }
  });

  it("shows a failure's message and is busy while the callback runs", async () => {
    let fail!: (e: unknown) => void;
    const ui = mount({ onLogin: () => new Promise((_, reject) => (fail = reject)) });
    await ui.submit({ username: "demo", password: "12345678" });
    expect(ui.$<HTMLButtonElement>(".btn-primary").disabled).toBe(true);
    expect(ui.$(".btn-text").textContent).toBe("Logging in…");
    expect(ui.$(".status-bar").classList.contains("indeterminate")).toBe(true);
    // A second submit while loading is ignored.
    await ui.submit({ username: "demo", password: "12345678" });
    fail({ message: "Invalid username or password" });
    await Promise.resolve();
    await Promise.resolve();
    expect(ui.banner()).toBe("Invalid username or password");
    expect(ui.$<HTMLButtonElement>(".btn-primary").disabled).toBe(false);
  });

  it("shows a pending transient error once and clears it", () => {
    setTransientError("You have been banned");
    const first = mount();
    expect(first.banner()).toBe("You have been banned");
    expect(uiStore.getState().transientError).toBeNull();
    first.page.destroy();
    expect(mount().banner()).toBeNull();
  });
});

describe("the two-factor step", () => {
  it("only a six-digit code reaches the callback; anything else flashes the field", async () => {
    vi.useFakeTimers();
    const ui = mount();
    ui.page.showTotp();
    const code = ui.$('[data-testid="totp-code"]');
    const verify = ui.$<HTMLButtonElement>('[data-testid="totp-verify"]');
    for (const bad of ["12a456", "12345", "", "1234567"]) {
      code.value = bad;
      verify.click();
      expect(code.classList.contains("error"), bad).toBe(true);
      vi.advanceTimersByTime(500);
      expect(code.classList.contains("error")).toBe(false);
    }
    expect(ui.options.onTotpSubmit).not.toHaveBeenCalled();
    code.value = " 123456 ";
    code.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    expect(ui.options.onTotpSubmit).toHaveBeenCalledWith("123456");
  });

  it("keeps Tab on its card: the sign-in form behind it takes no focus until it closes", () => {
    const ui = mount();
    const stops = () => tabbable(ui.container).map((e) => e.dataset.testid ?? e.id ?? e.className);
    const before = stops();
    expect(before).toContain("username");
    ui.page.showTotp();
    const card = ui.container.querySelector(".totp-card")!;
    expect(tabbable(ui.container).filter((e) => ui.container.querySelector("form")!.contains(e))).toEqual([]);
    expect(tabbable(ui.container).some((e) => card.contains(e))).toBe(true);
    ui.$<HTMLButtonElement>(".totp-back").click();
    expect(stops()).toEqual(before);
  });

  it("a refused code shows the error and re-enables verify", async () => {
    const ui = mount({ onTotpSubmit: async () => Promise.reject(new Error("Invalid two-factor code")) });
    ui.page.showTotp();
    ui.$('[data-testid="totp-code"]').value = "000000";
    ui.$<HTMLButtonElement>('[data-testid="totp-verify"]').click();
    await new Promise((r) => setTimeout(r, 0));
    expect(ui.banner()).toBe("Invalid two-factor code");
    expect(ui.$<HTMLButtonElement>('[data-testid="totp-verify"]').disabled).toBe(false);
    expect(ui.container.querySelector(".totp-overlay--hidden")).not.toBeNull();
  });
});

describe("selectServer", () => {
  it("fills the saved username and password and ticks remember", () => {
    const ui = mount();
    ui.page.selectServer("svc.test", { username: "saved", password: "pw" });
    expect(ui.$("#username").value).toBe("saved");
    expect(ui.page.getPassword()).toBe("pw");
    expect(ui.page.getRememberPassword()).toBe(true);
  });
});

describe("a change of language", () => {
  it("relabels the mounted page in place, what was typed and the state kept", () => {
    const { page, container, $ } = mount();
    page.updateHealthStatus("svc.test", { status: "online", latencyMs: null, version: null, onlineUsers: 4 });
    $("#username").value = "demo";
    page.showAutoConnecting("Zorvane");
    // The storage the choice is kept in tells other windows by a timer: none of it is looked at here.
    setLanguage("ru");
    try {
      const text = (selector: string) => container.querySelector(selector)!.textContent;
      const ru = TRANSLATIONS.ru!;
      expect(text(".form-title")).toBe(ru["connect.form.title.login"]);
      expect(text('label[for="username"]')).toBe(ru["connect.form.username_label"]);
      expect(text(".remember-password-label")).toBe(ru["connect.form.remember"]);
      expect(text(".btn-text")).toBe(ru["connect.form.btn.connecting"]);
      expect(text('[data-testid="connect-mode-switch"]')).toBe(ru["connect.form.toggle.to_register"]);
      expect(text(".form-logo p")).toBe(ru["connect.tagline"]);
      expect(text('[data-testid="online-count"]')).toBe(ru["connect.online_count"]!.replace("{count}", "4"));
      expect(text(".totp-title")).toBe(ru["connect.totp.title"]);
      expect(text('[data-testid="totp-verify"]')).toBe(ru["connect.totp.verify"]);
      expect(text(".auto-connect-title")).toBe(ru["connect.auto.title"]);
      expect(text('[data-testid="auto-connect-cancel"]')).toBe(ru["connect.auto.cancel"]);
      expect($(".password-toggle").getAttribute("aria-label")).toBe(ru["connect.form.password_toggle_aria"]);
      expect($("#username").value).toBe("demo");
      expect(page.getState()).toBe("auto-connecting");
    } finally {
      setLanguage("en");
    }
    expect(container.querySelector(".form-title")!.textContent).toBe("Sign in");
  });
});
