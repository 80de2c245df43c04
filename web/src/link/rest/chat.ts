// Routes of what users share: channels and their messages, uploads, invites,
// direct conversations, emoji, sounds and voice credentials.
import * as answers from "../wire/answers";
import { noContent } from "../wire/decode";
import { multipartForm } from "./multipart";
import { authHeaders, errorFromBody, isSuccess, queryText, resultOf, seg, type Rest } from "./transport";

export interface MessagesQuery {
  before?: number;
  after?: number;
  limit?: number;
}

export function chatRoutes(rest: Rest) {
  const { api } = rest;

  async function uploadFile(file: File, signal?: AbortSignal) {
    const form = await multipartForm("file", file);
    const response = await rest.send(
      {
        url: rest.apiBase() + "/uploads",
        method: "POST",
        headers: { ...authHeaders(rest.config().token), "Content-Type": form.contentType },
        body: form.body,
        signal,
      },
      false,
    );
    if (!isSuccess(response.status)) throw errorFromBody(response);
    return resultOf(answers.uploadAnswer, response, "API POST /uploads");
  }

  return {
    listChannels: (signal?: AbortSignal) => api(answers.channelsAnswer, "GET", "/channels", undefined, signal),
    getMessages: (channelId: number, query: MessagesQuery = {}, signal?: AbortSignal) =>
      api(
        answers.messagesAnswer,
        "GET",
        `/channels/${seg(channelId)}/messages${queryText({ before: query.before, after: query.after, limit: query.limit })}`,
        undefined,
        signal,
      ),
    getPins: (channelId: number, signal?: AbortSignal) =>
      api(answers.pinsAnswer, "GET", `/channels/${seg(channelId)}/pins`, undefined, signal),
    pinMessage: (channelId: number, messageId: number, signal?: AbortSignal) =>
      api(noContent, "POST", `/channels/${seg(channelId)}/pins/${seg(messageId)}`, undefined, signal),
    unpinMessage: (channelId: number, messageId: number, signal?: AbortSignal) =>
      api(noContent, "DELETE", `/channels/${seg(channelId)}/pins/${seg(messageId)}`, undefined, signal),
    search: (q: string, options: { channelId?: number; limit?: number } = {}, signal?: AbortSignal) =>
      api(
        answers.searchAnswer,
        "GET",
        `/search${queryText({ q, channel_id: options.channelId, limit: options.limit })}`,
        undefined,
        signal,
      ),
    uploadFile,

    getInvites: (serverId?: number, signal?: AbortSignal) =>
      api(
        answers.invitesAnswer,
        "GET",
        serverId && serverId > 0 ? `/invites?server_id=${serverId}` : "/invites",
        undefined,
        signal,
      ),
    createInvite: (values: { server_id?: number }, signal?: AbortSignal) =>
      api(answers.inviteRecord, "POST", "/invites", values, signal),
    revokeInvite: (code: string, signal?: AbortSignal) =>
      api(noContent, "DELETE", `/invites/${seg(code)}`, undefined, signal),
    redeemInvite: (code: string, signal?: AbortSignal) =>
      api(answers.redeemAnswer, "POST", `/invites/${seg(code)}/redeem`, undefined, signal),

    getDmChannels: (signal?: AbortSignal) => api(answers.dmChannelsAnswer, "GET", "/dms", undefined, signal),
    createDm: (recipientId: number, signal?: AbortSignal) =>
      api(answers.createdDmAnswer, "POST", "/dms", { recipient_id: recipientId }, signal),
    closeDm: (channelId: number, signal?: AbortSignal) =>
      api(noContent, "DELETE", `/dms/${seg(channelId)}`, undefined, signal),

    getEmoji: (signal?: AbortSignal) => api(answers.anyList, "GET", "/emoji", undefined, signal),
    deleteEmoji: (id: number | string, signal?: AbortSignal) =>
      api(noContent, "DELETE", `/emoji/${seg(id)}`, undefined, signal),
    getSounds: (signal?: AbortSignal) => api(answers.anyList, "GET", "/sounds", undefined, signal),
    deleteSound: (id: number | string, signal?: AbortSignal) =>
      api(noContent, "DELETE", `/sounds/${seg(id)}`, undefined, signal),
    getVoiceCredentials: (signal?: AbortSignal) =>
      api(answers.anyObject, "GET", "/voice/credentials", undefined, signal),
  };
}
