// The service's records as the client reads them, one schema each; their types
// are what the schemas give. Field names are the wire's own (snake_case).
import * as v from "valibot";
import { id, listOf, nullableText } from "./decode";

/** The signed-in user, in `auth_ok`. */
export const userRecord = v.object({
  id,
  username: v.string(),
  avatar: nullableText,
  role: v.optional(v.string(), ""),
  permissions: v.optional(v.number(), 0),
  totp_enabled: v.optional(v.boolean(), false),
});

/** The author of a message. */
export const authorRecord = v.object({
  id,
  username: v.string(),
  avatar: nullableText,
});

export const channelRecord = v.object({
  id,
  name: v.string(),
  type: v.string(),
  category: nullableText,
  position: v.optional(v.number(), 0),
  unread_count: v.optional(v.number()),
  last_message_id: v.nullish(id),
  last_read_message_id: v.optional(v.number()),
  audio_bitrate: v.optional(v.number()),
  server_id: v.optional(id),
});

export const memberRecord = v.object({
  id,
  username: v.string(),
  avatar: nullableText,
  role: v.string(),
  status: v.optional(v.string(), "offline"),
  banned: v.optional(v.boolean()),
});

/** A member who just joined: no presence and no ban yet. */
export const joinedMemberRecord = v.object({
  id,
  username: v.string(),
  avatar: nullableText,
  role: v.string(),
});

/** Who is in a voice channel, as `ready` lists them. */
export const voiceStateRecord = v.object({
  channel_id: id,
  user_id: id,
  muted: v.optional(v.boolean(), false),
  deafened: v.optional(v.boolean(), false),
});

/** A change of one user's voice state: what the frame leaves out stays as it was. */
export const voiceChangeRecord = v.object({
  channel_id: id,
  user_id: id,
  username: v.optional(v.string()),
  muted: v.optional(v.boolean()),
  deafened: v.optional(v.boolean()),
  speaking: v.optional(v.boolean()),
  camera: v.optional(v.boolean()),
  screenshare: v.optional(v.boolean()),
});

export const globalRoleRecord = v.object({ id, name: v.string() });

export const dmChannelRecord = v.object({
  channel_id: id,
  recipient: v.object({
    id,
    username: v.string(),
    avatar: nullableText,
    status: v.optional(v.string()),
  }),
  last_message_id: v.nullish(id, null),
  last_message: nullableText,
  last_message_at: nullableText,
  unread_count: v.optional(v.number(), 0),
});

/** A file of a message; the service adds what the sender left out. */
export const attachmentRecord = v.object({
  id: v.union([id, v.string()]),
  url: v.string(),
  filename: v.string(),
  size: v.optional(v.number()),
  mime: v.optional(v.string()),
  width: v.nullish(v.number()),
  height: v.nullish(v.number()),
});

/** A message as broadcast (`chat_message`); a bad attachment is left out, the message stays. */
export const messageEntries = {
  id,
  channel_id: id,
  user: authorRecord,
  content: v.string(),
  reply_to: v.nullish(id, null),
  attachments: v.optional(listOf(attachmentRecord, "attachment"), []),
  timestamp: v.string(),
};
export const messageRecord = v.object(messageEntries);

export const reactionRecord = v.object({
  emoji: v.string(),
  count: v.number(),
  me: v.optional(v.boolean(), false),
});

/** A message of a history page or of the cache: the broadcast form plus its later state. */
export const historyMessageRecord = v.object({
  ...messageEntries,
  reactions: v.optional(listOf(reactionRecord, "reaction")),
  pinned: v.optional(v.boolean()),
  edited_at: v.nullish(v.string()),
  deleted: v.optional(v.boolean()),
});

/** A message as the cache keeps it: the history form with its later state filled in. */
export const cachedMessageRecord = v.object({
  ...messageEntries,
  reactions: v.optional(listOf(reactionRecord, "reaction"), []),
  pinned: v.optional(v.boolean(), false),
  edited_at: v.nullish(v.string(), null),
  deleted: v.optional(v.boolean(), false),
});

export const serverRecord = v.object({
  id,
  name: v.string(),
  slug: v.optional(v.string(), ""),
  owner_user_id: v.optional(id, 0),
  icon: nullableText,
  description: nullableText,
  is_public: v.optional(v.union([v.number(), v.boolean()]), 0),
  created_at: v.optional(v.string(), ""),
});

export const roleRecord = v.object({
  id,
  server_id: id,
  name: v.string(),
  color: nullableText,
  permissions: v.optional(v.number(), 0),
  position: v.optional(v.number(), 0),
  is_default: v.optional(v.boolean(), false),
});

export type WireUser = v.InferOutput<typeof userRecord>;
export type WireAuthor = v.InferOutput<typeof authorRecord>;
export type WireChannel = v.InferOutput<typeof channelRecord>;
export type WireMember = v.InferOutput<typeof memberRecord>;
export type WireVoiceState = v.InferOutput<typeof voiceStateRecord>;
export type WireDmChannel = v.InferOutput<typeof dmChannelRecord>;
export type WireAttachment = v.InferOutput<typeof attachmentRecord>;
export type WireHistoryMessage = v.InferOutput<typeof historyMessageRecord>;
export type WireCachedMessage = v.InferOutput<typeof cachedMessageRecord>;
export type WireServer = v.InferOutput<typeof serverRecord>;
export type WireRole = v.InferOutput<typeof roleRecord>;
