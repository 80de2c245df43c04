// Routes of the service's administration API.
import { anyObject } from "../wire/answers";
import { noContent } from "../wire/decode";
import { seg, type Json, type Rest } from "./transport";

export function adminRoutes({ admin }: Rest) {
  return {
    adminKickMember: (userId: number, signal?: AbortSignal) =>
      admin(noContent, "DELETE", `/users/${seg(userId)}/sessions`, undefined, signal),
    adminBanMember: (userId: number, reason?: string, signal?: AbortSignal) =>
      admin(noContent, "PATCH", `/users/${seg(userId)}`, { banned: true, ban_reason: reason || "" }, signal),
    adminUnbanMember: (userId: number, signal?: AbortSignal) =>
      admin(noContent, "PATCH", `/users/${seg(userId)}`, { banned: false }, signal),
    adminChangeRole: (userId: number, roleId: number | null, signal?: AbortSignal) =>
      admin(noContent, "PATCH", `/users/${seg(userId)}`, { role_id: roleId }, signal),
    adminCreateChannel: (values: Json, signal?: AbortSignal) => admin(anyObject, "POST", "/channels", values, signal),
    adminUpdateChannel: (id: number, changes: Json, signal?: AbortSignal) =>
      admin(anyObject, "PATCH", `/channels/${seg(id)}`, changes, signal),
    adminDeleteChannel: (id: number, signal?: AbortSignal) =>
      admin(noContent, "DELETE", `/channels/${seg(id)}`, undefined, signal),
  };
}
