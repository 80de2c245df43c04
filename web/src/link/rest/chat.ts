// Routes of what users share: channels and their messages, uploads, invites,
// direct conversations, emoji, sounds and voice credentials.
import type { WireChannel } from "../protocol";
import { currentSession } from "../session-scope";
import { multipartForm } from "./multipart";
import { authHeaders, errorFromBody, isSuccess, queryText, resultOf, seg, type Json, type Rest } from "./transport";

export interface MessagesQuery {
  before?: number;
  after?: number;
  limit?: number;
}

export function chatRoutes(rest: Rest) {
  const { api } = rest;

  async function uploadFile(file: File, signal?: AbortSignal): Promise<{ id: number; url: string; filename: string }> {
    const started = currentSession();
    const form = await multipartForm("file", file);
    // Signed out while the file was read: nothing goes out under that token.
    if (currentSession() !== started) return new Promise<never>(() => undefined);
    // The session's own: its end (Log Out) stops it, and its token goes no further.
    const response = await rest.exchange(
      {
        url: rest.apiBase() + "/uploads",
        method: "POST",
        headers: { ...authHeaders(rest.config().token), "Content-Type": form.contentType },
        body: form.body,
        signal,
      },
      { label: "API", method: "POST", path: "/uploads" },
      false,
    );
    if (!isSuccess(response.status)) throw errorFromBody(response);
    return resultOf(response);
  }

  return {
    listChannels: (signal?: AbortSignal) => api<WireChannel[]>("GET", "/channels", undefined, signal),
    getMessages: (channelId: number, query: MessagesQuery = {}, signal?: AbortSignal) =>
      api<{ messages: Json[]; has_more: boolean }>(
        "GET",
        `/channels/${seg(channelId)}/messages${queryText({ before: query.before, after: query.after, limit: query.limit })}`,
        undefined,
        signal,
      ),
    getPins: (channelId: number, signal?: AbortSignal) =>
      api<{ messages: Json[] }>("GET", `/channels/${seg(channelId)}/pins`, undefined, signal),
    pinMessage: (channelId: number, messageId: number, signal?: AbortSignal) =>
      api<void>("POST", `/channels/${seg(channelId)}/pins/${seg(messageId)}`, undefined, signal),
    unpinMessage: (channelId: number, messageId: number, signal?: AbortSignal) =>
      api<void>("DELETE", `/channels/${seg(channelId)}/pins/${seg(messageId)}`, undefined, signal),
    search: (q: string, options: { channelId?: number; limit?: number } = {}, signal?: AbortSignal) =>
      api<{ results: Json[] }>(
        "GET",
        `/search${queryText({ q, channel_id: options.channelId, limit: options.limit })}`,
        undefined,
        signal,
      ),
    uploadFile,

    getInvites: (serverId?: number, signal?: AbortSignal) =>
      api<Json[]>("GET", serverId && serverId > 0 ? `/invites?server_id=${serverId}` : "/invites", undefined, signal),
    createInvite: (values: { server_id?: number }, signal?: AbortSignal) =>
      api<Json>("POST", "/invites", values, signal),
    revokeInvite: (code: string, signal?: AbortSignal) =>
      api<void>("DELETE", `/invites/${seg(code)}`, undefined, signal),
    redeemInvite: (code: string, signal?: AbortSignal) =>
      api<{ server?: Json; server_id?: number }>("POST", `/invites/${seg(code)}/redeem`, undefined, signal),

    getDmChannels: (signal?: AbortSignal) => api<Json[]>("GET", "/dms", undefined, signal),
    createDm: (recipientId: number, signal?: AbortSignal) =>
      api<{ channel_id: number; recipient: Json }>("POST", "/dms", { recipient_id: recipientId }, signal),
    closeDm: (channelId: number, signal?: AbortSignal) =>
      api<void>("DELETE", `/dms/${seg(channelId)}`, undefined, signal),

    getEmoji: (signal?: AbortSignal) => api<unknown[]>("GET", "/emoji", undefined, signal),
    deleteEmoji: (id: number | string, signal?: AbortSignal) =>
      api<void>("DELETE", `/emoji/${seg(id)}`, undefined, signal),
    getSounds: (signal?: AbortSignal) => api<unknown[]>("GET", "/sounds", undefined, signal),
    deleteSound: (id: number | string, signal?: AbortSignal) =>
      api<void>("DELETE", `/sounds/${seg(id)}`, undefined, signal),
    getVoiceCredentials: (signal?: AbortSignal) => api<Json>("GET", "/voice/credentials", undefined, signal),
  };
}
