import { beforeEach, describe, expect, it } from "vitest";
import { setAuthenticated } from "../../link/stores/auth";
import { setMembers } from "../../link/stores/members";
import { beginServerRolesLoad, setServerRoles, type Role } from "../../link/stores/server-roles";
import { setActiveServer, setServers, type Server } from "../../link/stores/servers";
import {
  can,
  getEffectivePermissions,
  hasPermission,
  OWNER_PERMISSIONS,
  Permission,
  SERVER_ROLE_PERMISSIONS,
  stripGlobalOnlyPermissions,
} from "./permissions";
import { testServer as server } from "../../testing/test-servers";

const role = (name: string, permissions: number): Role => ({
  id: name.length,
  serverId: 2,
  name,
  color: null,
  permissions,
  position: 0,
  isDefault: false,
});

function signIn(permissions: number, memberRole: string | null): void {
  setAuthenticated(
    "t",
    { id: 7, username: "me", avatar: null, role: "member", permissions, totp_enabled: false },
    "Svc",
    null,
  );
  setMembers(
    memberRole === null ? [] : [{ id: 7, username: "me", avatar: null, role: memberRole, status: "online" } as never],
  );
}

describe("hasPermission", () => {
  it.each([
    [0x40000000, Permission.MANAGE_CHANNELS, true],
    [0x20020, Permission.MANAGE_CHANNELS | Permission.ATTACH_FILES, true],
    [0x20000, 0x20020, false],
    [0x80000000, Permission.VIEW_PRIVATE_SERVERS, true],
    [-0x80000000, Permission.VIEW_PRIVATE_SERVERS, true],
    [0x7fffffff, Permission.VIEW_PRIVATE_SERVERS, true],
    [0x0fffffff, Permission.VIEW_PRIVATE_SERVERS, false],
    [0, 0, true],
  ])("bits %s, flag %s → %s", (bits, flag, expected) => {
    expect(hasPermission(bits, flag)).toBe(expected);
  });

  it("knows the per-server union and strips the global-only bits", () => {
    const perServer = Object.values(Permission).filter(
      (f) => f !== Permission.ADMINISTRATOR && f !== Permission.VIEW_PRIVATE_SERVERS,
    );
    expect(perServer.reduce((a, b) => (a | b) >>> 0, 0)).toBe(SERVER_ROLE_PERMISSIONS);
    expect(stripGlobalOnlyPermissions(0xffffffff)).toBe(0x3fffffff);
  });
});

describe("getEffectivePermissions", () => {
  beforeEach(() => {
    setServers([server(1, 99), server(2, 99), server(3, 7)]);
    beginServerRolesLoad(2);
    setServerRoles(2, [
      role("Mods", Permission.KICK_MEMBERS | Permission.ADMINISTRATOR),
      role("member", Permission.SEND_MESSAGES),
    ]);
  });

  it("is 0 without a user", () => {
    expect(getEffectivePermissions()).toBe(0);
  });

  it.each<[string, number, string | null, number, number]>([
    ["global administrator keeps exactly the global bits", 0x40000001, "member", 2, 0x40000001],
    ["owner of the active server", 0, "member", 3, OWNER_PERMISSIONS],
    ["no member entry", 0, null, 2, 0],
    ["role matched in any case", 0, "MODS", 2, Permission.KICK_MEMBERS | Permission.ADMINISTRATOR],
    ["role matching no server role", 0, "vip", 2, 0],
    ["other global bits add nothing", Permission.MANAGE_ROLES, "member", 2, Permission.SEND_MESSAGES],
    ["roles loaded for another server", 0, "member", 1, 0],
  ])("%s", (_name, global, memberRole, active, expected) => {
    signIn(global, memberRole);
    setActiveServer(active);
    expect(getEffectivePermissions()).toBe(expected);
  });

  it("can answers over the effective bits", () => {
    signIn(0, "member");
    setActiveServer(2);
    expect(can(Permission.SEND_MESSAGES)).toBe(true);
    expect(can(Permission.MANAGE_CHANNELS)).toBe(false);
  });
});
