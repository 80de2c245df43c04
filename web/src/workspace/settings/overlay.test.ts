import { afterEach, describe, expect, it, vi } from "vitest";
import { CleanupScope } from "../../base/cleanup";
import { setAuthenticated } from "../../link/stores/auth";
import { openSettings, uiStore } from "../../link/stores/ui";
import { clearLocalStorageExceptKept, createAdvancedPane, formatStorageSize, isMissingPathError } from "./advanced";
import { createSettingsOverlay } from "./overlay";

afterEach(() => vi.useRealTimers());

describe("advanced pane helpers", () => {
  it("keeps profiles, credentials and themes on clear-all, and nothing else", () => {
    for (const key of ["zorvane:profiles", "zorvane:credential:host", "zorvane:theme:custom:x", "zorvane:theme:active", "zorvane:settings:fontSize", "other"])
      localStorage.setItem(key, "1");
    clearLocalStorageExceptKept();
    expect(Object.keys(localStorage).sort()).toEqual(["zorvane:credential:host", "zorvane:profiles", "zorvane:theme:active", "zorvane:theme:custom:x"]);
  });

  it.each([
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5.0 MB"],
    [3 * 1024 ** 3, "3.00 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatStorageSize(bytes)).toBe(text);
  });

  it.each([
    ["No such file or directory (os error 2)", true],
    ["ENOENT: missing", true],
    ["permission denied", false],
  ])("%s counts as missing: %s", (message, missing) => {
    expect(isMissingPathError(new Error(message))).toBe(missing);
  });

  it("asks again after the confirmation window has passed", () => {
    vi.useFakeTimers();
    const scope = new CleanupScope();
    const pane = createAdvancedPane(scope);
    document.body.appendChild(pane);
    const button = pane.querySelector<HTMLButtonElement>('[data-testid="clear-all-cache"]')!;
    button.click();
    expect(button.textContent).toBe("Preferences are erased too. Click again");
    vi.advanceTimersByTime(3000);
    expect(button.textContent).toBe("Clear & Restart");
    button.click();
    expect(button.classList.contains("zv-btn-danger")).toBe(true);
    expect(button.disabled).toBe(false);
    scope.destroy();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("settings overlay", () => {
  it("without a signed-in user opens on Appearance, with no Account tab and no Log Out", () => {
    const overlay = createSettingsOverlay({ isAuthenticated: false, onClose: () => undefined, onLogout: () => undefined, accountPane: () => document.createElement("div") });
    overlay.mount(document.body);
    expect(document.querySelector(".settings-nav-item.active")!.textContent).toBe("Appearance");
    expect(document.querySelector('[data-testid="settings-tab-account"]')).toBeNull();
    expect(document.querySelector('[data-testid="settings-logout"]')).toBeNull();
    overlay.destroy();
  });

  it("follows the settings flag, switches panes and closes on Escape", () => {
    setAuthenticated("t", { id: 1, username: "ann", avatar: null, role: "member", permissions: 0, totp_enabled: false }, "S", null);
    const closed: number[] = [];
    const overlay = createSettingsOverlay({ onClose: () => closed.push(1), onLogout: () => undefined, accountPane: () => document.createElement("section") });
    overlay.mount(document.body);
    const element = document.querySelector('[data-testid="settings-overlay"]')!;
    expect(document.querySelector(".settings-nav-item.active")!.textContent).toBe("Account");
    expect(element.classList.contains("open")).toBe(false);
    openSettings();
    uiStore.flush();
    expect(element.classList.contains("open")).toBe(true);
    document.querySelector<HTMLElement>('[data-testid="settings-tab-advanced"]')!.click();
    expect(document.querySelector(".settings-content h1")!.textContent).toBe("Advanced");
    expect(document.querySelector('[data-testid="clear-all-cache"]')).not.toBeNull();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(closed).toEqual([1]);
    overlay.destroy();
  });
});
