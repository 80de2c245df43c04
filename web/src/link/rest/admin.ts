// Routes of the service's administration API.
import { seg, type Json, type Rest } from "./transport";

export function adminRoutes({ admin }: Rest) {
  return {
    adminKickMember: (userId: number, signal?: AbortSignal) =>
      admin<void>("DELETE", `/users/${seg(userId)}/sessions`, undefined, signal),
    adminBanMember: (userId: number, reason?: string, signal?: AbortSignal) =>
      admin<void>("PATCH", `/users/${seg(userId)}`, { banned: true, ban_reason: reason || "" }, signal),
    adminUnbanMember: (userId: number, signal?: AbortSignal) =>
      admin<void>("PATCH", `/users/${seg(userId)}`, { banned: false }, signal),
    adminChangeRole: (userId: number, roleId: number | null, signal?: AbortSignal) =>
      admin<void>("PATCH", `/users/${seg(userId)}`, { role_id: roleId }, signal),
    adminCreateChannel: (values: Json, signal?: AbortSignal) => admin<Json>("POST", "/channels", values, signal),
    adminUpdateChannel: (id: number, changes: Json, signal?: AbortSignal) =>
      admin<Json>("PATCH", `/channels/${seg(id)}`, changes, signal),
    adminDeleteChannel: (id: number, signal?: AbortSignal) =>
      admin<void>("DELETE", `/channels/${seg(id)}`, undefined, signal),
  };
}
