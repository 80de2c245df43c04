// Role badges and the sort rank of roles.
import type { TranslationKey } from "./i18n";

export interface RoleBadge {
  role: string;
  labelKey: TranslationKey;
  colorVar: string;
  colorHex: string;
}

export const MEMBER_ROLE_BADGE: RoleBadge = {
  role: "member",
  labelKey: "members.role.member",
  colorVar: "var(--role-member, #949ba4)",
  colorHex: "#949ba4",
};

export const ROLE_BADGES: readonly RoleBadge[] = [
  { role: "owner", labelKey: "members.role.owner", colorVar: "var(--role-owner, #e74c3c)", colorHex: "#e74c3c" },
  { role: "admin", labelKey: "members.role.admin", colorVar: "var(--role-admin, #f39c12)", colorHex: "#f39c12" },
  { role: "moderator", labelKey: "members.role.moderator", colorVar: "var(--role-mod, #2ecc71)", colorHex: "#2ecc71" },
  MEMBER_ROLE_BADGE,
];

export function getRoleBadge(roleName: string): RoleBadge {
  const wanted = roleName.toLowerCase();
  return ROLE_BADGES.find((b) => b.role === wanted) ?? MEMBER_ROLE_BADGE;
}

const RANKS: Record<string, number> = { owner: 0, admin: 1, moderator: 2 };

export function roleRank(roleName: string): number {
  return RANKS[roleName.toLowerCase()] ?? 3;
}
