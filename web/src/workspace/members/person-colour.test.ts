import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { personColour, roleColour } from "../../link/person-colour";
import { membersStore, setMembers } from "../../link/stores/members";
import { beginServerRolesLoad, serverRolesStore, setServerRoles, type Role } from "../../link/stores/server-roles";
import { setPref } from "../../presentation/prefs";
import { groupMembers } from "./grouping";
import { propertyOptions } from "../../testing/property-runs";

const role = (id: number, name: string, color: string | null): Role => ({
  id,
  serverId: 1,
  name,
  color,
  permissions: 0,
  position: id,
  isDefault: false,
});

describe("a person's one colour", () => {
  it.each<[string, string, Role[], string]>([
    ["a badge role without server roles", "Admin", [], "var(--role-admin, #f39c12)"],
    ["an unknown role without server roles", "vip", [], "var(--role-member, #949ba4)"],
    ["a server role's own colour, any case", "coach", [role(1, "Coach", "#e91e63")], "#e91e63"],
    ["a server role without colour takes its badge", "admin", [role(1, "admin", "")], "var(--role-admin, #f39c12)"],
    ["a name no server role has", "admin", [role(1, "Coach", "#e91e63")], "var(--role-member, #949ba4)"],
  ])("%s", (_, name, roles, colour) => {
    expect(roleColour(name, roles)).toBe(colour);
  });

  it("is the member colour for everyone with role colours off, and for nobody known", () => {
    setMembers([{ id: 2, username: "bo", avatar: null, role: "owner", status: "online" }]);
    expect([personColour(2), personColour(99), personColour(null)]).toEqual([
      "var(--role-owner, #e74c3c)",
      "var(--role-member, #949ba4)",
      "var(--role-member, #949ba4)",
    ]);
    setPref("roleColors", false);
    expect(personColour(2)).toBe("var(--role-member, #949ba4)");
  });

  // The member list colours a row by its group; chat, the voice list, pins and the
  // user bar ask `personColour`. Both must give each member the same colour.
  it("is the colour of the member list group each member is listed in", () => {
    const names = ["owner", "Admin", "moderator", "member", "Coach", "vip", "everyone"];
    const roleArb = fc.record({
      name: fc.constantFrom(...names),
      color: fc.constantFrom(null, "", "#e91e63", "#3498db"),
    });
    fc.assert(
      fc.property(
        fc.uniqueArray(roleArb, { selector: (r) => r.name.toLowerCase(), maxLength: 5 }),
        fc.array(fc.record({ role: fc.constantFrom(...names), online: fc.boolean() }), { maxLength: 8 }),
        (roles, people) => {
          beginServerRolesLoad(1);
          setServerRoles(
            1,
            roles.map((r, i) => role(i + 1, r.name, r.color)),
          );
          const wire = people.map((p, i) => ({
            id: i + 1,
            username: `user${i + 1}`,
            avatar: null,
            role: p.role,
            status: p.online ? "online" : "offline",
          }));
          setMembers(wire);
          const sections = groupMembers(membersStore.getState().members.values(), serverRolesStore.getState().roles);
          for (const group of [...sections.online, ...sections.offline])
            for (const member of group.members) expect(personColour(member.id)).toBe(group.colour);
        },
      ),
      propertyOptions(4708, 200),
    );
  });
});
