// The member list's sections and role groups, as data.
import type { Member } from "../../link/stores/members";
import type { Role } from "../../link/stores/server-roles";
import { translate } from "../../presentation/i18n";
import { roleColour } from "../../link/person-colour";
import { getRoleBadge, MEMBER_ROLE_BADGE, ROLE_BADGES, roleRank } from "../../presentation/role-badges";

export interface RoleGroup {
  key: string;
  label: string;
  colour: string;
  members: Member[];
}

export interface MemberSections {
  total: number;
  online: RoleGroup[];
  offline: RoleGroup[];
  onlineCount: number;
  offlineCount: number;
  banned: Member[];
}

const BADGE_NAMES = new Set(ROLE_BADGES.map((b) => b.role));

export type GroupDefinition = Omit<RoleGroup, "members">;

/** The key of the last group, which holds the members no role group claims. */
export const FALLBACK_GROUP = "\u0000member";

/** The role groups in their shown order, the last group not included. */
export function groupsOf(roles: readonly Role[]): GroupDefinition[] {
  if (roles.length === 0)
    return ROLE_BADGES.map((b) => ({ key: b.role, label: translate(b.labelKey), colour: b.colorVar }));
  return [...roles]
    .sort((a, b) => b.position - a.position)
    .map((role) => {
      const name = role.name.toLowerCase();
      const badge = getRoleBadge(name);
      const label = BADGE_NAMES.has(name) ? translate(badge.labelKey) : role.name;
      return { key: name, label, colour: roleColour(name, roles) };
    });
}

export const fallbackGroup = (): GroupDefinition => ({
  key: FALLBACK_GROUP,
  label: "",
  colour: MEMBER_ROLE_BADGE.colorVar,
});

// Members no group claims are listed in a last group, so every count matches what is shown.
function grouped(members: readonly Member[], roles: readonly Role[]): RoleGroup[] {
  const groups = groupsOf(roles).map((g) => ({ ...g, members: [] as Member[] }));
  const fallback: RoleGroup = { ...fallbackGroup(), members: [] };
  for (const member of members) {
    const group = groups.find((g) => g.key === member.role.toLowerCase());
    (group ?? fallback).members.push(member);
  }
  const result = groups.filter((g) => g.members.length > 0);
  if (fallback.members.length > 0) result.push(fallback);
  return result;
}

/** The order members show in: by role rank, then by their place in the store (`placeOf`). */
export function memberOrder(placeOf: (member: Member) => number): (a: Member, b: Member) => number {
  return (a, b) => roleRank(a.role) - roleRank(b.role) || placeOf(a) - placeOf(b);
}

/** `all` in store order, sectioned and grouped; `order` is `memberOrder` over that store order. */
export function groupMembers(
  all: Iterable<Member>,
  roles: readonly Role[],
  order?: (a: Member, b: Member) => number,
): MemberSections {
  const list = [...all];
  let sortBy = order;
  if (sortBy === undefined) {
    const place = new Map(list.map((m, i) => [m, i]));
    sortBy = memberOrder((m) => place.get(m) ?? list.length);
  }
  const sorted = list.sort(sortBy);
  const listed = sorted.filter((m) => !m.banned);
  const online = listed.filter((m) => m.status !== "offline");
  const offline = listed.filter((m) => m.status === "offline");
  return {
    total: listed.length,
    online: grouped(online, roles),
    offline: grouped(offline, roles),
    onlineCount: online.length,
    offlineCount: offline.length,
    banned: sorted.filter((m) => m.banned),
  };
}

export function groupHeading(group: RoleGroup): string {
  if (group.key === FALLBACK_GROUP)
    return translate("members.section.member_fallback", { count: group.members.length });
  return translate("members.section.role", { role: group.label.toUpperCase(), count: group.members.length });
}
