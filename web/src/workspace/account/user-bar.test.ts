import { describe, expect, it } from "vitest";
import { authStore, setAuthenticated } from "../../link/stores/auth";
import { membersStore, setMemberStatus, setMembers } from "../../link/stores/members";
import { uiStore } from "../../link/stores/ui";
import { setPref } from "../../presentation/prefs";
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

  it("follows the user's own status, as the status picker sets it, in its text and its dot", () => {
    const bar = createUserBar();
    bar.mount(document.body);
    setAuthenticated("t", { id: 3, username: "zoe" } as never, "srv", "");
    setMembers([{ id: 3, username: "zoe", role: "member", status: "online" } as never]);
    const seen: string[][] = [];
    for (const status of ["online", "dnd", "idle", "offline"]) {
      setMemberStatus(3, status);
      authStore.flush();
      membersStore.flush();
      seen.push([
        q('[data-testid="user-bar-status"]').textContent!,
        q('[data-testid="user-bar-status-dot"]').style.background,
      ]);
    }
    expect(seen).toEqual([
      ["Online", "var(--green)"],
      ["Do Not Disturb", "var(--red)"],
      ["Idle", "var(--yellow)"],
      ["Offline", "var(--text-micro)"],
    ]);
    bar.destroy();
  });

  it("colours the avatar by the user's role, and follows the role colours switch as it is flipped", () => {
    setMembers([{ id: 3, username: "zoe", role: "owner", status: "online" } as never]);
    membersStore.flush();
    const bar = createUserBar();
    bar.mount(document.body);
    setAuthenticated("t", { id: 3, username: "zoe" } as never, "srv", "");
    authStore.flush();
    const avatar = (): string => q(".ub-avatar").style.background;
    const seen = [avatar()];
    setPref("roleColors", false);
    seen.push(avatar());
    // A presence change afterwards keeps what the switch chose.
    setMemberStatus(3, "idle");
    membersStore.flush();
    seen.push(avatar());
    setPref("roleColors", true);
    seen.push(avatar());
    expect(seen).toEqual([
      "var(--role-owner, #e74c3c)",
      "var(--role-member, #949ba4)",
      "var(--role-member, #949ba4)",
      "var(--role-owner, #e74c3c)",
    ]);
    bar.destroy();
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
