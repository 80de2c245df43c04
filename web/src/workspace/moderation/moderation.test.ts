import { describe, expect, it, vi } from "vitest";
import { setAuthenticated } from "../../link/stores/auth";
import { setGlobalRoles } from "../../link/stores/global-roles";
import { setMembers } from "../../link/stores/members";
import { beginServerRolesLoad, setServerRoles } from "../../link/stores/server-roles";
import { setServers } from "../../link/stores/servers";
import { setPref } from "../../presentation/prefs";
import { clearToastHandler, setToastHandler } from "../../base/toast";
import { moderationChoices, openModerationMenu, type ModerationApi } from "./moderation";
import { Permission } from "./permissions";

type Who = "owner" | "kicker" | "banner" | "plain" | "global admin";

function arrange(who: Who): void {
  const global = who === "global admin" ? Permission.ADMINISTRATOR : 0;
  setAuthenticated(
    "t",
    { id: 1, username: "me", avatar: null, role: "member", permissions: global, totp_enabled: false },
    "S",
    null,
  );
  setServers([
    {
      id: 2,
      name: "S2",
      slug: "s2",
      ownerUserId: who === "owner" ? 1 : 9,
      icon: null,
      description: null,
      isPublic: false,
      createdAt: "",
    },
  ]);
  const myRole = who === "kicker" ? "kickers" : who === "banner" ? "banners" : "member";
  setMembers([
    { id: 1, username: "me", avatar: null, role: myRole, status: "online" },
    { id: 5, username: "bob", avatar: null, role: "member", status: "online" },
  ] as never);
  beginServerRolesLoad(2);
  setServerRoles(2, [
    {
      id: 10,
      serverId: 2,
      name: "kickers",
      color: null,
      permissions: Permission.KICK_MEMBERS,
      position: 2,
      isDefault: false,
    },
    {
      id: 11,
      serverId: 2,
      name: "banners",
      color: null,
      permissions: Permission.BAN_MEMBERS,
      position: 1,
      isDefault: false,
    },
    { id: 12, serverId: 2, name: "member", color: null, permissions: 0, position: 0, isDefault: true },
    { id: 13, serverId: 2, name: "Owner", color: null, permissions: 0, position: 3, isDefault: false },
  ]);
  setGlobalRoles([
    { id: 1, name: "Owner" },
    { id: 2, name: "admin" },
    { id: 3, name: "member" },
  ]);
}

// role submenu, global submenu, kick, ban, unban, moderation submenu: true when shown
const shown = (c: ReturnType<typeof moderationChoices>) =>
  c && [!c.hideRoleSubmenu, !c.hideGlobalRoleSubmenu, !c.hideKick, !c.hideBan, !c.hideUnban, !c.hideModerationSubmenu];

describe("moderation menu", () => {
  it.each<[Who, boolean, boolean[] | null]>([
    ["owner", false, [true, false, true, true, false, true]],
    ["owner", true, [false, false, false, false, true, true]],
    ["kicker", false, [false, false, true, false, false, true]],
    ["kicker", true, [false, false, false, false, false, false]],
    ["banner", true, [false, false, false, false, true, true]],
    ["plain", false, null],
    ["global admin", false, [true, true, true, true, false, true]],
  ])("%s, target banned %s", (who, banned, expected) => {
    arrange(who);
    expect(shown(moderationChoices({ id: 5, username: "bob", role: "member", banned }))).toEqual(expected);
  });

  it("offers nothing for oneself and leaves out the Owner roles and the current one", () => {
    arrange("global admin");
    expect(moderationChoices({ id: 1, username: "me", role: "member" })).toBeNull();
    const c = moderationChoices({ id: 5, username: "bob", role: "member" })!;
    expect(c.serverRoles).toEqual(["kickers", "banners"]);
    expect(c.globalRoles).toEqual(["admin"]);
  });
});

describe("developer mode", () => {
  it("adds Copy ID to the member menu, even when there is nothing to moderate", async () => {
    arrange("plain");
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const items = () => [...document.querySelectorAll(".context-menu--member-admin > *")].map((e) => e.textContent);
    openModerationMenu({} as never, { id: 5, username: "bob", role: "member" }, 10, 10);
    expect(items()).toEqual([]);
    setPref("developerMode", true);
    openModerationMenu({} as never, { id: 5, username: "bob", role: "member" }, 10, 10);
    expect(items()).toEqual(["Copy ID"]);
    document.querySelector<HTMLElement>('[data-testid="mod-copy-user-id"]')!.click();
    expect(writeText).toHaveBeenCalledWith("5");
    expect(items()).toEqual([]);
  });
});

describe("moderation actions", () => {
  it.each<[string, boolean, string, string]>([
    ["mod-kick", false, "adminKickMember", "Kicked bob"],
    ["mod-ban", false, "adminBanMember", "Banned bob"],
    ["mod-unban", true, "adminUnbanMember", "Unbanned bob"],
  ])("%s (target banned %s) goes to the administration API's %s", async (testId, banned, method, toast) => {
    arrange("owner");
    const calls: unknown[][] = [];
    const record =
      (name: string) =>
      async (...args: unknown[]) =>
        void calls.push([name, ...args]);
    const api: ModerationApi = {
      adminKickMember: record("adminKickMember"),
      adminBanMember: record("adminBanMember"),
      adminUnbanMember: record("adminUnbanMember"),
      changeServerMemberRole: record("changeServerMemberRole"),
      adminChangeRole: record("adminChangeRole"),
    };
    const toasts: string[] = [];
    setToastHandler({ show: (text) => void toasts.push(text) });
    openModerationMenu(api, { id: 5, username: "bob", role: "member", banned }, 10, 10);
    for (const id of ["mod-administration", "mod-moderation", testId])
      document.querySelector<HTMLElement>(`[data-testid="${id}"]`)!.click();
    document.querySelector<HTMLElement>('[data-testid="confirm-ok"]')!.click();
    await vi.waitFor(() => expect(toasts).toEqual([toast]));
    expect(calls).toEqual([[method, 5]]);
    clearToastHandler();
  });
});

describe("moderation confirmations", () => {
  it("close with the view that opened the menu: nothing is confirmed for a page that is gone", () => {
    arrange("owner");
    const adminKickMember = vi.fn(async () => undefined);
    const opener = new AbortController();
    openModerationMenu({ adminKickMember } as never, { id: 5, username: "bob", role: "member" }, 10, 10, opener.signal);
    for (const id of ["mod-administration", "mod-moderation", "mod-kick"])
      document.querySelector<HTMLElement>(`[data-testid="${id}"]`)!.click();
    expect(document.querySelector('[data-testid="confirm-ok"]')).not.toBeNull();
    opener.abort();
    expect(document.querySelector('[data-testid="confirm-ok"]')).toBeNull();
    expect(adminKickMember).not.toHaveBeenCalled();
  });
});

describe("submenu hiding", () => {
  it("a submenu's pending hide belongs to the menu: closing the menu leaves no timer behind", () => {
    vi.useFakeTimers();
    try {
      arrange("owner");
      openModerationMenu({} as never, { id: 5, username: "bob", role: "member" }, 10, 10);
      vi.advanceTimersByTime(1); // the outside click is watched from the next turn on
      const row = document.querySelector<HTMLElement>('[data-testid="mod-administration"]')!;
      row.dispatchEvent(new Event("mouseenter"));
      row.dispatchEvent(new Event("mouseleave"));
      expect(vi.getTimerCount()).toBe(1);
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      expect(document.querySelector(".context-menu--member-admin")).toBeNull();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
