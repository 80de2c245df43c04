// Who is in which voice channel, and the user's own voice state.
import { createStore } from "../../base/store";
import type { VoiceConfigPayload, VoiceStatePayload, WireVoiceState } from "../protocol";
import { ownUserId } from "./auth";
import { membersStore } from "./members";

export const SCREENSHARE_ID_OFFSET = 1000000;

export interface VoiceUser {
  userId: number;
  username: string;
  muted: boolean;
  deafened: boolean;
  speaking: boolean;
  camera: boolean;
  screenshare: boolean;
}

/** A voice channel's settings as the service sends them, without the channel. */
export type VoiceConfig = Omit<VoiceConfigPayload, "channel_id">;

export type VoiceConnectStatus = "idle" | "connecting" | "retrying" | "connected";

export interface VoiceState {
  currentChannelId: number | null;
  voiceUsers: ReadonlyMap<number, ReadonlyMap<number, VoiceUser>>;
  voiceConfigs: ReadonlyMap<number, VoiceConfig>;
  localMuted: boolean;
  localDeafened: boolean;
  localCamera: boolean;
  localScreenshare: boolean;
  joinedAt: number | null;
  listenOnly: boolean;
  voiceConnectStatus: VoiceConnectStatus;
  /** Grows when the user mutes or unmutes someone locally, so views showing it refresh. */
  localMuteRevision: number;
}

const initialVoice = (): VoiceState => ({
  currentChannelId: null,
  voiceUsers: new Map(),
  voiceConfigs: new Map(),
  localMuted: false,
  localDeafened: false,
  localCamera: false,
  localScreenshare: false,
  joinedAt: null,
  listenOnly: false,
  voiceConnectStatus: "idle",
  localMuteRevision: 0,
});

export const voiceStore = createStore<VoiceState>(initialVoice());

export function resetVoiceStore(): void {
  voiceStore.setState(() => initialVoice());
}

export function setVoiceConnectStatus(voiceConnectStatus: VoiceConnectStatus): void {
  voiceStore.setState((s) => (s.voiceConnectStatus === voiceConnectStatus ? s : { ...s, voiceConnectStatus }));
}

export function setVoiceStates(list: readonly WireVoiceState[]): void {
  const own = ownUserId();
  const members = membersStore.getState().members;
  const voiceUsers = new Map<number, Map<number, VoiceUser>>();
  let ownChannel: number | null = null;
  for (const wire of list) {
    const channelId = wire.channel_id;
    const userId = wire.user_id;
    const users = voiceUsers.get(channelId) ?? new Map<number, VoiceUser>();
    users.set(userId, {
      userId,
      username: members.get(userId)?.username ?? "",
      muted: Boolean(wire.muted),
      deafened: Boolean(wire.deafened),
      speaking: false,
      camera: false,
      screenshare: false,
    });
    voiceUsers.set(channelId, users);
    if (own && userId === own && ownChannel === null) ownChannel = channelId;
  }
  voiceStore.setState((s) => ({ ...s, voiceUsers, currentChannelId: ownChannel ?? s.currentChannelId }));
}

function withVoiceChannel(
  s: VoiceState,
  channelId: number,
  change: (users: Map<number, VoiceUser>) => void,
): VoiceState {
  const users = new Map(s.voiceUsers.get(channelId) ?? []);
  change(users);
  const voiceUsers = new Map(s.voiceUsers);
  if (users.size === 0) voiceUsers.delete(channelId);
  else voiceUsers.set(channelId, users);
  return { ...s, voiceUsers };
}

export function upsertVoiceUser(payload: VoiceStatePayload): void {
  const channelId = payload.channel_id;
  const userId = payload.user_id;
  voiceStore.setState((s) =>
    withVoiceChannel(s, channelId, (users) =>
      users.set(userId, {
        userId,
        username: payload.username ?? "",
        muted: Boolean(payload.muted),
        deafened: Boolean(payload.deafened),
        speaking: Boolean(payload.speaking),
        camera: Boolean(payload.camera),
        screenshare: Boolean(payload.screenshare),
      }),
    ),
  );
}

export function removeVoiceUser(payload: { channel_id: number; user_id: number }): void {
  voiceStore.setState((s) =>
    s.voiceUsers.get(payload.channel_id)?.has(payload.user_id)
      ? withVoiceChannel(s, payload.channel_id, (users) => void users.delete(payload.user_id))
      : s,
  );
}

export function setCurrentVoiceChannel(id: number | null): void {
  voiceStore.setState((s) => (s.currentChannelId === id ? s : { ...s, currentChannelId: id, joinedAt: Date.now() }));
}

export function clearOwnVoiceState(): void {
  const own = ownUserId();
  voiceStore.setState((s) => {
    const base =
      s.currentChannelId === null ? s : withVoiceChannel(s, s.currentChannelId, (users) => void users.delete(own));
    return { ...base, currentChannelId: null, joinedAt: null };
  });
}

type LocalFlag = "localMuted" | "localDeafened" | "localCamera" | "localScreenshare" | "listenOnly";

function setLocalFlag(flag: LocalFlag, value: boolean): void {
  voiceStore.setState((s) => (s[flag] === value ? s : { ...s, [flag]: value }));
}

export const setLocalMuted = (flag: boolean): void => setLocalFlag("localMuted", flag);
export const setLocalDeafened = (flag: boolean): void => setLocalFlag("localDeafened", flag);
export const setLocalCamera = (flag: boolean): void => setLocalFlag("localCamera", flag);
export const setLocalScreenshare = (flag: boolean): void => setLocalFlag("localScreenshare", flag);
export const setListenOnly = (flag: boolean): void => setLocalFlag("listenOnly", flag);

function setSpeaking(channelId: number, userId: number, speaking: boolean): void {
  voiceStore.setState((s) => {
    const user = s.voiceUsers.get(channelId)?.get(userId);
    if (!user || user.speaking === speaking) return s;
    return withVoiceChannel(s, channelId, (users) => void users.set(userId, { ...user, speaking }));
  });
}

export function setLocalSpeaking(speaking: boolean): void {
  const channelId = voiceStore.getState().currentChannelId;
  if (channelId !== null) setSpeaking(channelId, ownUserId(), speaking);
}

export function setRemoteSpeaking(channelId: number, userId: number, speaking: boolean): void {
  if (userId !== ownUserId()) setSpeaking(channelId, userId, speaking);
}

export function applyVoiceSpeakers(payload: { channel_id: number; speakers: readonly number[] }): void {
  const own = ownUserId();
  const speaking = new Set(payload.speakers ?? []);
  voiceStore.setState((s) => {
    const users = s.voiceUsers.get(payload.channel_id);
    if (!users) return s;
    let changed = false;
    const next = new Map(users);
    for (const [id, user] of users) {
      if (id === own || user.speaking === speaking.has(id)) continue;
      next.set(id, { ...user, speaking: speaking.has(id) });
      changed = true;
    }
    return changed ? { ...s, voiceUsers: new Map(s.voiceUsers).set(payload.channel_id, next) } : s;
  });
}

export function setVoiceConfig(payload: VoiceConfig & { channel_id: number }): void {
  const config: VoiceConfig = {
    quality: payload.quality,
    bitrate: payload.bitrate,
    threshold_mode: payload.threshold_mode,
    mixing_threshold: payload.mixing_threshold,
    top_speakers: payload.top_speakers,
    max_users: payload.max_users,
  };
  voiceStore.setState((s) => ({ ...s, voiceConfigs: new Map(s.voiceConfigs).set(payload.channel_id, config) }));
}

export function notifyLocalMuteChanged(): void {
  voiceStore.setState((s) => ({ ...s, localMuteRevision: s.localMuteRevision + 1 }));
}

export function selectVoiceUsers(channelId: number): VoiceUser[] {
  return [...(voiceStore.getState().voiceUsers.get(channelId)?.values() ?? [])];
}
