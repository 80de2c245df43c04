// The message protocol spoken over the service's WebSocket: one JSON envelope per
// text frame. Field names are the wire's own (snake_case).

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

// Shared wire objects, as received. Type aliases rather than interfaces, so they
// pass where a plain record of fields is expected.

export type WireUser = {
  id: number;
  username: string;
  avatar: string | null;
  role: string;
  permissions: number;
  totp_enabled: boolean;
};

export type WireAuthor = {
  id: number;
  username: string;
  avatar: string | null;
};

export type WireChannel = {
  id: number;
  name: string;
  type: string;
  category: string | null;
  position: number;
  unread_count?: number;
  last_message_id?: number | null;
  last_read_message_id?: number;
  audio_bitrate?: number;
  server_id?: number;
};

export type WireMember = {
  id: number;
  username: string;
  avatar: string | null;
  role: string;
  status: PresenceStatus;
  banned?: boolean;
};

export type WireVoiceState = {
  channel_id: number;
  user_id: number;
  muted: boolean;
  deafened: boolean;
};

export type WireGlobalRole = {
  id: number;
  name: string;
};

export type WireDmChannel = {
  channel_id: number;
  recipient: { id: number; username: string; avatar: string | null; status?: PresenceStatus };
  last_message_id: number | null;
  last_message: string | null;
  last_message_at: string | null;
  unread_count: number;
};

export type WireAttachmentRef = {
  id: number | string;
  url: string;
  filename: string;
};

// Client-to-server payloads.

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

// Server-to-client payloads.

export type AuthOkPayload = {
  user: WireUser;
  server_name?: string;
  motd?: string | null;
};

export type AuthErrorPayload = {
  message?: string;
};

export type ReadyPayload = {
  channels: WireChannel[];
  roles?: WireGlobalRole[];
  members: WireMember[];
  voice_states: WireVoiceState[];
  dm_channels?: WireDmChannel[];
};

export type ChatMessagePayload = {
  id: number;
  channel_id: number;
  user: WireAuthor;
  content: string;
  reply_to: number | null;
  attachments: (WireAttachmentRef & Record<string, unknown>)[];
  timestamp: string;
};

export type ChatSendOkPayload = {
  message_id: number;
  timestamp: string;
};

export type ErrorPayload = {
  code: string;
  message?: string;
};

export type VoiceTokenPayload = {
  token: string;
  url: string;
  channel_id: number;
  direct_url?: string | null;
};

export type ChatEditedPayload = {
  message_id: number;
  channel_id: number;
  content: string;
  edited_at: string;
};

export type ReactionUpdatePayload = {
  channel_id: number;
  message_id: number;
  user_id: number;
  emoji: string;
  action: string;
};

export type VoiceStatePayload = {
  channel_id: number;
  user_id: number;
  username?: string;
  muted?: boolean;
  deafened?: boolean;
  speaking?: boolean;
  camera?: boolean;
  screenshare?: boolean;
};

export type VoiceConfigPayload = {
  channel_id: number;
  quality: string;
  bitrate: number;
  threshold_mode: string;
  mixing_threshold: number;
  top_speakers: number;
  max_users: number;
};

/** Every frame the service sends: its type and its payload as received. */
export interface ServerFrames {
  auth_ok: AuthOkPayload;
  auth_error: AuthErrorPayload;
  ready: ReadyPayload;
  chat_message: ChatMessagePayload;
  chat_send_ok: ChatSendOkPayload;
  chat_edited: ChatEditedPayload;
  chat_deleted: { message_id: number; channel_id: number };
  reaction_update: ReactionUpdatePayload;
  typing: { channel_id: number; user_id: number };
  presence: { user_id: number; status: PresenceStatus };
  read_receipt: { channel_id: number; user_id: number; last_read_message_id: number };
  channel_create: WireChannel;
  channel_update: { id: number; name?: string; position?: number; audio_bitrate?: number };
  channel_delete: { id: number };
  member_join: { user: WireAuthor & { role: string } };
  member_leave: { user_id: number };
  member_update: { user_id: number; role: string };
  member_ban: { user_id: number };
  member_unban: { user_id: number };
  voice_state: VoiceStatePayload;
  voice_leave: { channel_id: number; user_id: number };
  voice_config: VoiceConfigPayload;
  voice_token: VoiceTokenPayload;
  voice_speakers: { channel_id: number; speakers: number[] };
  dm_channel_open: WireDmChannel;
  dm_channel_close: { channel_id: number };
  server_restart: { reason?: string; delay_seconds?: number };
  force_disconnect: { reason?: string };
  error: ErrorPayload;
  client_update_available: Record<string, unknown>;
  /** Dropped by the client before any listener. */
  pong: Record<string, unknown>;
}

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
