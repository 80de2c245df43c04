// Routes of servers: the list, each server with its roles, members and channels,
// and the service's health.
import * as answers from "../wire/answers";
import { noContent } from "../wire/decode";
import { serverRecord, roleRecord } from "../wire/records";
import { ApiClientError, isSuccess, queryText, resultOf, seg, type Rest } from "./transport";

export function serverRoutes(rest: Rest) {
  const { api } = rest;

  async function getHealth(host?: string, timeoutMs = 3000) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    try {
      const response = await rest.send({
        url: `https://${host || rest.config().host}/api/v1/health`,
        method: "GET",
        signal: controller.signal,
      });
      if (!isSuccess(response.status))
        throw new ApiClientError(response.status, "HEALTH_CHECK_FAILED", "Health check failed");
      return resultOf(answers.healthAnswer, response, "GET /api/v1/health");
    } finally {
      clearTimeout(timer);
    }
  }

  return {
    listServers: (signal?: AbortSignal) => api(answers.serversAnswer, "GET", "/servers", undefined, signal),
    getServer: (id: number, signal?: AbortSignal) => api(serverRecord, "GET", `/servers/${seg(id)}`, undefined, signal),
    createServer: (values: { name: string; description?: string; is_public?: boolean }, signal?: AbortSignal) =>
      api(serverRecord, "POST", "/servers", values, signal),
    updateServer: (
      id: number,
      changes: { name?: string; description?: string; is_public?: boolean },
      signal?: AbortSignal,
    ) => api(serverRecord, "PATCH", `/servers/${seg(id)}`, changes, signal),
    deleteServer: (id: number, signal?: AbortSignal) =>
      api(noContent, "DELETE", `/servers/${seg(id)}`, undefined, signal),
    leaveServer: (id: number, signal?: AbortSignal) =>
      api(noContent, "DELETE", `/servers/${seg(id)}/members/me`, undefined, signal),
    browsePublicServers: (q?: string, limit?: number, signal?: AbortSignal) =>
      api(answers.browseAnswer, "GET", `/servers/browse${queryText({ q: q || undefined, limit })}`, undefined, signal),
    joinPublicServer: (id: number, signal?: AbortSignal) =>
      api(serverRecord, "POST", `/servers/${seg(id)}/join`, undefined, signal),
    listServerRoles: (serverId: number, signal?: AbortSignal) =>
      api(answers.rolesAnswer, "GET", `/servers/${seg(serverId)}/roles`, undefined, signal),
    createServerRole: (
      serverId: number,
      values: { name: string; position?: number; permissions?: number },
      signal?: AbortSignal,
    ) => api(roleRecord, "POST", `/servers/${seg(serverId)}/roles`, values, signal),
    updateServerRole: (
      serverId: number,
      roleId: number,
      changes: { name?: string; color?: string | null; position?: number; permissions?: number },
      signal?: AbortSignal,
    ) => api(roleRecord, "PATCH", `/servers/${seg(serverId)}/roles/${seg(roleId)}`, changes, signal),
    deleteServerRole: (serverId: number, roleId: number, signal?: AbortSignal) =>
      api(noContent, "DELETE", `/servers/${seg(serverId)}/roles/${seg(roleId)}`, undefined, signal),
    changeServerMemberRole: (serverId: number, userId: number, roleId: number | null, signal?: AbortSignal) =>
      api(noContent, "PATCH", `/servers/${seg(serverId)}/members/${seg(userId)}`, { role_id: roleId }, signal),
    createServerChannel: (
      serverId: number,
      values: { name: string; type: string; category?: string | null },
      signal?: AbortSignal,
    ) => api(noContent, "POST", `/servers/${seg(serverId)}/channels`, values, signal),
    updateServerChannel: (
      serverId: number,
      channelId: number,
      changes: { name?: string; audio_bitrate?: number; position?: number },
      signal?: AbortSignal,
    ) => api(noContent, "PATCH", `/servers/${seg(serverId)}/channels/${seg(channelId)}`, changes, signal),
    deleteServerChannel: (serverId: number, channelId: number, signal?: AbortSignal) =>
      api(noContent, "DELETE", `/servers/${seg(serverId)}/channels/${seg(channelId)}`, undefined, signal),
    transferServerOwnership: (serverId: number, userId: number, signal?: AbortSignal) =>
      api(serverRecord, "POST", `/servers/${seg(serverId)}/transfer-ownership`, { new_owner_user_id: userId }, signal),
    listServerMembers: (serverId: number, signal?: AbortSignal) =>
      api(answers.membersAnswer, "GET", `/servers/${seg(serverId)}/members`, undefined, signal),
    getHealth,
  };
}
