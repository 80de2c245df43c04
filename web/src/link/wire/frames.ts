// Every frame the service sends, one schema per type: the payload as the client
// reads it. The frame map's types are what these schemas give.
import * as v from "valibot";
import { decodeRecord, id, listOf } from "./decode";
import {
  channelRecord,
  dmChannelRecord,
  globalRoleRecord,
  joinedMemberRecord,
  memberRecord,
  messageRecord,
  userRecord,
  voiceChangeRecord,
  voiceStateRecord,
} from "./records";

const channelUser = { channel_id: id, user_id: id };
/** A text that a frame may carry; anything else there counts as left out. */
const optionalText = v.fallback(v.optional(v.string()), undefined);

export const serverFrameSchemas = {
  auth_ok: v.object({
    user: userRecord,
    server_name: v.nullish(v.string()),
    motd: v.nullish(v.string()),
  }),
  // Ends the session whatever else it holds.
  auth_error: v.fallback(v.object({ message: optionalText }), { message: undefined }),
  ready: v.object({
    channels: v.optional(listOf(channelRecord, "channel"), []),
    roles: v.optional(listOf(globalRoleRecord, "global_role"), []),
    members: v.optional(listOf(memberRecord, "member"), []),
    voice_states: v.optional(listOf(voiceStateRecord, "voice_state"), []),
    dm_channels: v.optional(listOf(dmChannelRecord, "dm_channel"), []),
  }),
  chat_message: messageRecord,
  chat_send_ok: v.object({ message_id: id, timestamp: v.string() }),
  chat_edited: v.object({ message_id: id, channel_id: id, content: v.string(), edited_at: v.string() }),
  chat_deleted: v.object({ message_id: id, channel_id: id }),
  reaction_update: v.object({
    channel_id: id,
    message_id: id,
    user_id: id,
    emoji: v.string(),
    // Any action but "add" takes the reaction away.
    action: v.pipe(
      v.string(),
      v.transform((action): "add" | "remove" => (action === "add" ? "add" : "remove")),
    ),
  }),
  typing: v.object(channelUser),
  presence: v.object({ user_id: id, status: v.string() }),
  read_receipt: v.object({ ...channelUser, last_read_message_id: v.number() }),
  channel_create: channelRecord,
  channel_update: v.object({
    id,
    name: v.optional(v.string()),
    position: v.optional(v.number()),
    audio_bitrate: v.optional(v.number()),
  }),
  channel_delete: v.object({ id }),
  member_join: v.object({ user: joinedMemberRecord }),
  member_leave: v.object({ user_id: id }),
  member_update: v.object({ user_id: id, role: v.string() }),
  member_ban: v.object({ user_id: id }),
  member_unban: v.object({ user_id: id }),
  voice_state: voiceChangeRecord,
  voice_leave: v.object(channelUser),
  voice_config: v.object({
    channel_id: id,
    quality: v.string(),
    bitrate: v.number(),
    threshold_mode: v.string(),
    mixing_threshold: v.number(),
    top_speakers: v.number(),
    max_users: v.number(),
  }),
  voice_token: v.object({
    token: v.string(),
    url: v.string(),
    channel_id: id,
    direct_url: v.nullish(v.string()),
  }),
  voice_speakers: v.object({ channel_id: id, speakers: v.array(id) }),
  dm_channel_open: dmChannelRecord,
  dm_channel_close: v.object({ channel_id: id }),
  server_restart: v.object({ reason: optionalText, delay_seconds: v.fallback(v.optional(v.number()), undefined) }),
  force_disconnect: v.object({ reason: optionalText }),
  error: v.object({ code: v.fallback(v.string(), ""), message: optionalText }),
  client_update_available: v.looseObject({}),
  pong: v.looseObject({}),
} satisfies Record<string, v.GenericSchema>;

/** Every frame the service sends: its type and its payload as decoded. */
export type ServerFrames = { [K in keyof typeof serverFrameSchemas]: v.InferOutput<(typeof serverFrameSchemas)[K]> };

function isServerFrameType(type: string): type is keyof ServerFrames {
  return Object.prototype.hasOwnProperty.call(serverFrameSchemas, type);
}

type Fields = Record<string, unknown>;
const isFields = (x: unknown): x is Fields => typeof x === "object" && x !== null && !Array.isArray(x);
const isId = (x: unknown): x is number => typeof x === "number" && Number.isInteger(x);

/**
 * The frames a busy server sends by the thousand, read by hand in their usual
 * form: a payload of exactly that form gives what its schema gives, anything
 * else goes to the schema, which decides and names the failing fields. The
 * schema's walk costs 12–20 µs a frame in the page at a thousand frames a second.
 */
const usualForms: { [K in keyof ServerFrames]?: (p: Fields) => ServerFrames[K] | undefined } = {
  presence: (p) =>
    isId(p.user_id) && typeof p.status === "string" ? { user_id: p.user_id, status: p.status } : undefined,
  chat_message(p) {
    const { user, reply_to, attachments } = p;
    if (!isId(p.id) || !isId(p.channel_id) || typeof p.content !== "string" || typeof p.timestamp !== "string")
      return undefined;
    if (!isFields(user) || !isId(user.id) || typeof user.username !== "string") return undefined;
    if (user.avatar != null && typeof user.avatar !== "string") return undefined;
    if (reply_to != null && !isId(reply_to)) return undefined;
    // A message's files each decode on their own: only a message without any is read here.
    if (!Array.isArray(attachments) || attachments.length > 0) return undefined;
    return {
      id: p.id,
      channel_id: p.channel_id,
      user: { id: user.id, username: user.username, avatar: user.avatar ?? null },
      content: p.content,
      reply_to: reply_to ?? null,
      attachments: [],
      timestamp: p.timestamp,
    };
  },
};

/**
 * The frame with its payload decoded for its type, or null (reported once) when the
 * payload does not decode. A type the client does not know passes as it came: no
 * listener hears it.
 */
export function decodeFrame<F extends { type: string; payload: unknown; id?: unknown }>(frame: F): F | null {
  if (!isServerFrameType(frame.type)) return frame;
  const usual = isFields(frame.payload) ? usualForms[frame.type]?.(frame.payload) : undefined;
  if (usual !== undefined) return { ...frame, payload: usual };
  const payloadId = (frame.payload as { id?: unknown } | null)?.id;
  const payload = decodeRecord(serverFrameSchemas[frame.type], frame.payload, frame.type, frame.id ?? payloadId);
  return payload === null ? null : { ...frame, payload };
}
