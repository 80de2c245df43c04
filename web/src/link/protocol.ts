// The message protocol spoken over the service's WebSocket: one JSON envelope per
// text frame. Field names are the wire's own (snake_case).
import type { ServerFrames } from "./wire/frames";

/** One frame in either direction. */
export interface Envelope<P = Record<string, unknown>> {
  type: string;
  payload: P;
  /** Client-made UUID on sent frames; correlation id or server id on received ones. */
  id?: string;
  /** Server sequence number; a frame without a numeric one counts as 0. */
  seq?: number;
}

/** What callers hand to `WsClient.send`; the client stamps the `id`. */
export interface OutgoingMessage<P = Record<string, unknown>> {
  type: string;
  payload: P;
}

export const WS_PATH = "/api/v1/ws";

/** Server-to-client types handled by the dispatcher, keyed by their upper-case form. */
export const WS_TYPES = {
  AUTH_OK: "auth_ok",
  AUTH_ERROR: "auth_error",
  READY: "ready",
  CHAT_MESSAGE: "chat_message",
  CHAT_SEND_OK: "chat_send_ok",
  CHAT_EDITED: "chat_edited",
  CHAT_DELETED: "chat_deleted",
  REACTION_UPDATE: "reaction_update",
  TYPING: "typing",
  PRESENCE: "presence",
  READ_RECEIPT: "read_receipt",
  CHANNEL_CREATE: "channel_create",
  CHANNEL_UPDATE: "channel_update",
  CHANNEL_DELETE: "channel_delete",
  MEMBER_JOIN: "member_join",
  MEMBER_LEAVE: "member_leave",
  MEMBER_UPDATE: "member_update",
  MEMBER_BAN: "member_ban",
  MEMBER_UNBAN: "member_unban",
  VOICE_STATE: "voice_state",
  VOICE_LEAVE: "voice_leave",
  VOICE_CONFIG: "voice_config",
  VOICE_TOKEN: "voice_token",
  VOICE_SPEAKERS: "voice_speakers",
  DM_CHANNEL_OPEN: "dm_channel_open",
  DM_CHANNEL_CLOSE: "dm_channel_close",
  SERVER_RESTART: "server_restart",
  FORCE_DISCONNECT: "force_disconnect",
  ERROR: "error",
} as const;

export type ServerMessageType = keyof ServerFrames;

export type ClientMessageType =
  | "auth"
  | "ping"
  | "chat_send"
  | "chat_edit"
  | "chat_delete"
  | "typing_start"
  | "mark_read"
  | "channel_focus"
  | "reaction_add"
  | "reaction_remove"
  | "presence_update"
  | "voice_join"
  | "voice_leave"
  | "voice_mute"
  | "voice_deafen"
  | "voice_camera"
  | "voice_screenshare"
  | "voice_token_refresh";

/** Codes of the `error` frame that the client reacts to; others are only logged. */
export const WS_ERROR_CODES = {
  BANNED: "BANNED",
  RATE_LIMITED: "RATE_LIMITED",
  FORBIDDEN: "FORBIDDEN",
  VOICE_ERROR: "VOICE_ERROR",
} as const;

export type PresenceStatus = "online" | "idle" | "dnd" | "offline";

// The service's records and frames, as decoded (wire/): one schema declares each.
export type {
  WireAttachment,
  WireAuthor,
  WireChannel,
  WireDmChannel,
  WireHistoryMessage,
  WireMember,
  WireRole,
  WireServer,
  WireUser,
  WireVoiceState,
} from "./wire/records";
export type { ServerFrames } from "./wire/frames";

export type AuthOkPayload = ServerFrames["auth_ok"];
export type ReadyPayload = ServerFrames["ready"];
export type ChatMessagePayload = ServerFrames["chat_message"];
export type ChatEditedPayload = ServerFrames["chat_edited"];
export type ReactionUpdatePayload = ServerFrames["reaction_update"];
export type VoiceStatePayload = ServerFrames["voice_state"];
export type VoiceConfigPayload = ServerFrames["voice_config"];
export type VoiceTokenPayload = ServerFrames["voice_token"];

// Client-to-server payloads.

export type WireAttachmentRef = {
  id: number | string;
  url: string;
  filename: string;
};

export type AuthPayload = {
  token: string;
  last_seq: number;
};

export type ChatSendPayload = {
  channel_id: number;
  content: string;
  reply_to: number | null;
  attachments: WireAttachmentRef[];
};

/** Reads a frame's sequence number: anything but a finite number counts as 0. */
export function frameSeq(frame: { seq?: unknown }): number {
  return typeof frame.seq === "number" && Number.isFinite(frame.seq) ? frame.seq : 0;
}

/** A received frame is usable only with a non-empty `type` and a `payload`. */
export function isValidEnvelope(value: unknown): value is Envelope {
  if (value === null || typeof value !== "object") return false;
  const frame = value as Record<string, unknown>;
  return typeof frame.type === "string" && frame.type !== "" && frame.payload !== undefined && frame.payload !== null;
}
