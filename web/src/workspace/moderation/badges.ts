// Role badges, the sort rank of roles, and the colour and label of each presence status.
import { translate, type TranslationKey } from "../../presentation/i18n";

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

const STATUS: Record<string, { color: string; key: TranslationKey }> = {
  online: { color: "var(--green)", key: "members.status.online" },
  idle: { color: "var(--yellow)", key: "members.status.idle" },
  dnd: { color: "var(--red)", key: "members.status.dnd" },
  offline: { color: "var(--text-micro)", key: "members.status.offline" },
};

export function statusColor(status: string): string {
  return Object.hasOwn(STATUS, status) ? STATUS[status].color : "#747f8d";
}

export function statusLabel(status: string): string {
  return Object.hasOwn(STATUS, status) ? translate(STATUS[status].key) : status;
}
