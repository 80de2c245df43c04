// Every answer of the service's REST API, one schema per kind: the routes decode
// with them and their callers get the types they give.
import * as v from "valibot";
import { id, listOf, nullableText } from "./decode";
import {
  channelRecord,
  dmChannelRecord,
  historyMessageRecord,
  memberRecord,
  roleRecord,
  serverRecord,
} from "./records";

/** An answer the client reads nothing of, beyond that it is an object. */
export const anyObject = v.looseObject({});
export const anyList = v.array(v.unknown());

export const loginAnswer = v.object({
  token: v.optional(v.string()),
  requires_2fa: v.optional(v.boolean()),
  partial_token: v.optional(v.string()),
});
export const tokenAnswer = v.object({ token: v.string() });
export const profileAnswer = v.object({ username: v.optional(v.string()) });
export const totpEnrolmentAnswer = v.object({ qr_uri: v.string(), backup_codes: v.array(v.string()) });

export const channelsAnswer = listOf(channelRecord, "channel");
export const messagesAnswer = v.object({
  messages: listOf(historyMessageRecord, "message"),
  has_more: v.optional(v.boolean(), false),
});

export const pinRecord = v.object({
  id,
  user: v.optional(v.object({ id: v.optional(v.number()), username: v.optional(v.string()) })),
  content: v.optional(v.string()),
  created_at: v.optional(v.string()),
  timestamp: v.optional(v.string()),
});
export const pinsAnswer = v.object({ messages: listOf(pinRecord, "pin") });

export const searchResultRecord = v.object({
  channel_id: id,
  channel_name: v.optional(v.string(), ""),
  message_id: id,
  user: v.object({ username: v.string() }),
  content: v.string(),
  timestamp: v.string(),
});
export const searchAnswer = v.object({ results: listOf(searchResultRecord, "search_result") });

export const uploadAnswer = v.object({
  id: v.union([id, v.string()]),
  url: v.string(),
  filename: v.string(),
});

export const inviteRecord = v.object({
  code: v.string(),
  // Only the name is shown, and a creator the service names otherwise shows as unknown.
  created_by: v.fallback(v.nullish(v.object({ username: v.optional(v.string()) })), undefined),
  use_count: v.optional(v.number()),
  uses: v.optional(v.number()),
  max_uses: v.nullish(v.number()),
  expires_at: v.nullish(v.string()),
});
export const invitesAnswer = listOf(inviteRecord, "invite");
export const redeemAnswer = v.object({ server: v.optional(serverRecord), server_id: v.optional(id) });

export const dmChannelsAnswer = listOf(dmChannelRecord, "dm_channel");
/** The conversation opened; the page fills what the recipient lacks from the member list. */
export const createdDmAnswer = v.object({
  channel_id: id,
  recipient: v.optional(
    v.object({
      id: v.optional(id),
      username: v.optional(v.string()),
      avatar: v.nullish(v.string()),
      status: v.optional(v.string()),
    }),
  ),
});

export const serversAnswer = listOf(serverRecord, "server");
export const browseRecord = v.object({
  id,
  name: v.string(),
  slug: v.optional(v.string(), ""),
  icon: nullableText,
  description: nullableText,
  is_public: v.optional(v.union([v.number(), v.boolean()]), false),
  member_count: v.optional(v.number(), 0),
  is_member: v.optional(v.union([v.number(), v.boolean()]), false),
});
export const browseAnswer = listOf(browseRecord, "public_server");
export const rolesAnswer = listOf(roleRecord, "role");
export const membersAnswer = listOf(memberRecord, "member");

export const healthAnswer = v.object({
  version: v.nullish(v.string()),
  online_users: v.nullish(v.number()),
});

export type WirePin = v.InferOutput<typeof pinRecord>;
export type WireSearchResult = v.InferOutput<typeof searchResultRecord>;
export type WireInvite = v.InferOutput<typeof inviteRecord>;
export type WireBrowseEntry = v.InferOutput<typeof browseRecord>;
