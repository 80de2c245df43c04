import { describe, expect, it } from "vitest";
import { beginServerRolesLoad, serverRolesStore, setServerRoles, upsertServerRole, type Role } from "./server-roles";

const role = (id: number, name: string, position: number): Role => ({
  id,
  serverId: 7,
  name,
  color: null,
  permissions: 0,
  position,
  isDefault: position === 0,
});

describe("server roles store", () => {
  it("keeps the highest role first whether the roles were listed lowest first or one was added", () => {
    beginServerRolesLoad(7);
    setServerRoles(7, [role(1, "everyone", 0), role(2, "Reader", 1), role(3, "Coach", 2)]);
    const listed = serverRolesStore.getState().roles.map((r) => r.name);
    upsertServerRole(role(4, "New role", 3));
    expect([listed, serverRolesStore.getState().roles.map((r) => r.name)]).toEqual([
      ["Coach", "Reader", "everyone"],
      ["New role", "Coach", "Reader", "everyone"],
    ]);
  });
});
