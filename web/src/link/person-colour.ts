// The one colour of a person: their name and avatar in chat, the member list,
// the voice list, conversations, pins, popups and the user bar. It comes from
// their role in the active server, so every view that shows them agrees.
import { MEMBER_ROLE_BADGE, getRoleBadge } from "../presentation/role-badges";
import { getPref } from "../presentation/prefs";
import { membersStore } from "./stores/members";
import { serverRolesStore, type Role } from "./stores/server-roles";

/**
 * The colour of a role name: with server roles, the role of that name (its own
 * colour, else its badge's); a name no server role has takes the member colour.
 * Without server roles, the badge of that name.
 */
export function roleColour(roleName: string, serverRoles: readonly Pick<Role, "name" | "color">[]): string {
  const wanted = roleName.toLowerCase();
  if (serverRoles.length === 0) return getRoleBadge(wanted).colorVar;
  const role = serverRoles.find((r) => r.name.toLowerCase() === wanted);
  if (!role) return MEMBER_ROLE_BADGE.colorVar;
  return role.color || getRoleBadge(wanted).colorVar;
}

/** The member colour for everyone while role colours are switched off. */
export function personColour(userId: number | null | undefined, roleColors: boolean = getPref("roleColors")): string {
  if (!roleColors || userId == null) return MEMBER_ROLE_BADGE.colorVar;
  const role = membersStore.getState().members.get(userId)?.role ?? "member";
  return roleColour(role, serverRolesStore.getState().roles);
}
