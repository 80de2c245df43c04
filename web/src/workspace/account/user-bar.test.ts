import { describe, expect, it } from "vitest";
import { authStore, setAuthenticated } from "../../link/stores/auth";
import { uiStore } from "../../link/stores/ui";
import { createUserBar } from "./user-bar";

const q = (selector: string): HTMLElement => document.querySelector(selector) as HTMLElement;

describe("user bar", () => {
  it("shows the user's initial, name and status, and follows the auth store", () => {
    const bar = createUserBar();
    bar.mount(document.body);
    expect([
      q(".ub-avatar").textContent,
      q('[data-testid="user-bar-name"]').textContent,
      q(".ub-status").textContent,
    ]).toEqual(["?", "Unknown", "Offline"]);
    expect(q('[data-testid="disconnect-btn"]')).toBeNull();
    setAuthenticated("t", { id: 3, username: "zoe" } as never, "srv", "");
    authStore.flush();
    expect([
      q(".ub-avatar").textContent,
      q('[data-testid="user-bar-name"]').textContent,
      q(".ub-status").textContent,
    ]).toEqual(["Z", "zoe", "Online"]);
    q('[data-testid="open-settings"]').click();
    expect(uiStore.getState().settingsOpen).toBe(true);
    bar.destroy();
    expect(q(".user-bar")).toBeNull();
  });

  it("offers Switch server when the page gives it", () => {
    let switched = 0;
    const bar = createUserBar({ onDisconnect: () => switched++ });
    bar.mount(document.body);
    const button = q('[data-testid="disconnect-btn"]');
    expect([button.title, button.getAttribute("aria-label")]).toEqual(["Switch server", "Switch server"]);
    button.click();
    expect(switched).toBe(1);
    bar.destroy();
  });
});
