// Permission bits as the client reads them. The service enforces them; the
// page uses them only to decide what to offer.
import { authStore } from "../../link/stores/auth";
import { membersStore } from "../../link/stores/members";
import { serverRolesStore } from "../../link/stores/server-roles";
import { serversStore } from "../../link/stores/servers";

export const Permission = {
  SEND_MESSAGES: 0x1,
  READ_MESSAGES: 0x2,
  ATTACH_FILES: 0x20,
  ADD_REACTIONS: 0x40,
  USE_SOUNDBOARD: 0x100,
  CONNECT_VOICE: 0x200,
  SPEAK_VOICE: 0x400,
  USE_VIDEO: 0x800,
  SHARE_SCREEN: 0x1000,
  MANAGE_MESSAGES: 0x10000,
  MANAGE_CHANNELS: 0x20000,
  KICK_MEMBERS: 0x40000,
  BAN_MEMBERS: 0x80000,
  MUTE_MEMBERS: 0x100000,
  MANAGE_ROLES: 0x1000000,
  MANAGE_SERVER: 0x2000000,
  MANAGE_INVITES: 0x4000000,
  VIEW_AUDIT_LOG: 0x8000000,
  ADMINISTRATOR: 0x40000000,
  VIEW_PRIVATE_SERVERS: 0x80000000,
} as const;

export type PermissionFlag = (typeof Permission)[keyof typeof Permission];

/** Every per-server flag: the only bits a server role may carry. */
export const SERVER_ROLE_PERMISSIONS = 0xf1f1f63;

/** What the owner of the active server holds: every bit below VIEW_PRIVATE_SERVERS. */
export const OWNER_PERMISSIONS = 0x7fffffff;

const GLOBAL_ONLY = (Permission.ADMINISTRATOR | Permission.VIEW_PRIVATE_SERVERS) >>> 0;

export function stripGlobalOnlyPermissions(bits: number): number {
  return (bits & ~GLOBAL_ONLY) >>> 0;
}

// Bitwise operators give signed 32-bit results, so bit 31 must be read unsigned.
export function hasPermission(bits: number, flag: number): boolean {
  const held = bits >>> 0;
  if ((held & Permission.ADMINISTRATOR) !== 0) return true;
  const wanted = flag >>> 0;
  return (held & wanted) >>> 0 === wanted;
}

export function isGlobalAdministrator(): boolean {
  const bits = authStore.getState().user?.permissions ?? 0;
  return ((bits >>> 0) & Permission.ADMINISTRATOR) !== 0;
}

export function getEffectivePermissions(): number {
  const user = authStore.getState().user;
  if (!user) return 0;
  const global = (user.permissions ?? 0) >>> 0;
  if ((global & Permission.ADMINISTRATOR) !== 0) return global;
  const { servers, activeServerId } = serversStore.getState();
  if (activeServerId === null) return 0;
  const server = servers.find((s) => s.id === activeServerId);
  if (server && server.ownerUserId === user.id) return OWNER_PERMISSIONS;
  const member = membersStore.getState().members.get(user.id);
  if (!member) return 0;
  const roleName = member.role.toLowerCase();
  const roles = serverRolesStore.getState();
  if (roles.serverId !== activeServerId) return 0;
  const role = roles.roles.find((r) => r.name.toLowerCase() === roleName);
  return role ? role.permissions >>> 0 : 0;
}

export function can(flag: number): boolean {
  return hasPermission(getEffectivePermissions(), flag);
}
