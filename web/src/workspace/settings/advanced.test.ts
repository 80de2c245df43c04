import { afterEach, describe, expect, it, vi } from "vitest";
import { CleanupScope } from "../../base/cleanup";
import { installFakeShell } from "../../testing/fake-shell";
import { clearLocalStorageExceptKept, createAdvancedPane, isMissingPathError } from "./advanced";

afterEach(() => vi.useRealTimers());

describe("advanced pane helpers", () => {
  it("keeps profiles, credentials and themes on clear-all, and nothing else", () => {
    for (const key of [
      "zorvane:profiles",
      "zorvane:credential:host",
      "zorvane:theme:custom:x",
      "zorvane:theme:active",
      "zorvane:settings:fontSize",
      "other",
    ])
      localStorage.setItem(key, "1");
    clearLocalStorageExceptKept();
    expect(Object.keys(localStorage).sort()).toEqual([
      "zorvane:credential:host",
      "zorvane:profiles",
      "zorvane:theme:active",
      "zorvane:theme:custom:x",
    ]);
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

  it("stores the hardware acceleration choice where the shell reads it at the next start", async () => {
    const shell = installFakeShell({ save_settings: () => null });
    const scope = new CleanupScope();
    const pane = createAdvancedPane(scope);
    const rows = [...pane.querySelectorAll(".setting-row")];
    const row = rows.find((r) => r.textContent?.includes("Hardware Acceleration"))!;
    expect(row.textContent).toContain("Requires restart to take effect");
    row.querySelector<HTMLElement>(".toggle")!.click();
    await vi.waitFor(() =>
      expect(shell.calls.filter((c) => c.cmd === "save_settings").map((c) => c.args)).toEqual([
        { key: "zorvane:hardwareAcceleration", value: false },
      ]),
    );
    expect(localStorage.getItem("zorvane:settings:hardwareAcceleration")).toBe("false");
    scope.destroy();
  });
});
