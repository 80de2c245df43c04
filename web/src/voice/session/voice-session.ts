// The page's one connection to the media server: joins and refreshes rooms from
// voice tokens, publishes the microphone (or stays listen-only), routes remote
// audio and video, tracks who speaks, recovers lost connections, and publishes
// camera and screen share on demand. Joins, reconnects and leaves interleave at
// every await; `connecting`, `pendingJoin` and the attempt identity keep them apart.
import { createLogger } from "../../base/logger";
import { showToast } from "../../base/toast";
import type { WsClient } from "../../link/ws-client";
import {
  clearOwnVoiceState,
  setListenOnly,
  setLocalCamera,
  setLocalDeafened,
  setLocalMuted,
  setLocalScreenshare,
  setLocalSpeaking,
  setRemoteSpeaking,
  setVoiceConnectStatus,
  voiceStore,
} from "../../link/stores/voice";
import { translate } from "../../presentation/i18n";
import { getPref, PREF_DEFAULTS } from "../../presentation/prefs";
import {
  AudioElements,
  AudioPipeline,
  AutoCalibration,
  captureProcessingPrefs,
  DeviceManager,
  MICROPHONE_SOURCE,
  needsAutoCalibration,
  SCREEN_SHARE_AUDIO_SOURCE,
  SPEAKING_HOLD_MS,
  userIdFromIdentity,
} from "../audio";
import * as uiSounds from "../ui-sounds";
import {
  CAMERA_SOURCE,
  SCREEN_SHARE_SOURCE,
  type LocalMediaTrack,
  type LocalPublication,
  type MediaBackend,
  type MediaRoom,
  type PeerConnectionInfo,
  type RemoteParticipant,
  type RemotePublication,
  type RemoteTrack,
  type RoomListener,
  type RoomOptions,
} from "./media-room";
import { MIC_MAX_BITRATE, STREAM_QUALITY, streamQuality } from "./stream-quality";

const log = createLogger("livekitSession");

export const CONNECT_TRIES = 3;
export const CONNECT_RETRY_DELAY_MS = 2000;
export const AUTO_RECONNECT_ATTEMPTS = 2;
export const AUTO_RECONNECT_DELAY_MS = 3000;
export const TOKEN_REFRESH_MS = 1380 * 60 * 1000;

export const VOICE_TEXTS = {
  joinFailed: "Failed to join voice — connection error",
  lostDisconnected: "Voice connection lost — disconnected",
  lostReconnectFailed: "Voice connection lost — failed to reconnect",
  micDenied: "Microphone permission denied — joined in listen-only mode",
  micNotFound: "No microphone found — joined in listen-only mode",
  micUnavailable: "Microphone unavailable — joined in listen-only mode",
  micStillUnavailable: "Microphone still unavailable — check your browser permissions",
  joinFirst: "Join a voice channel first",
  cameraDenied: "Camera permission denied",
  cameraNotFound: "No camera found",
  cameraFailed: "Failed to start camera",
  screenDenied: "Screen sharing permission denied",
  screenFailed: "Failed to start screen sharing",
} as const;

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "::1"]);

export interface JoinRequest {
  token: string;
  url: string;
  channelId: number;
  directUrl?: string | null;
}

export type VoiceSounds = Record<
  | "voiceJoin"
  | "voiceLeave"
  | "voiceConnectError"
  | "peerVoiceJoin"
  | "peerVoiceLeave"
  | "micMute"
  | "micUnmute"
  | "deafen"
  | "undeafen",
  () => void
>;

const defaultSounds: VoiceSounds = {
  voiceJoin: uiSounds.playVoiceJoin,
  voiceLeave: uiSounds.playVoiceLeave,
  voiceConnectError: uiSounds.playVoiceConnectError,
  peerVoiceJoin: uiSounds.playPeerVoiceJoin,
  peerVoiceLeave: uiSounds.playPeerVoiceLeave,
  micMute: uiSounds.playMicMute,
  micUnmute: uiSounds.playMicUnmute,
  deafen: uiSounds.playDeafen,
  undeafen: uiSounds.playUndeafen,
};

export interface VoiceSessionDeps {
  backend: MediaBackend;
  /** Starts (or reuses) the native voice relay to the host; answers its loopback port. */
  startRelay: (remoteHost: string) => Promise<unknown>;
  stopRelay: () => Promise<unknown>;
  pipeline?: AudioPipeline;
  audioElements?: AudioElements;
  deviceManager?: DeviceManager;
  sounds?: Partial<VoiceSounds>;
  mediaStream?: (tracks: MediaStreamTrack[]) => MediaStream;
  now?: () => number;
}

export type VoiceFrameSender = Pick<WsClient, "send">;
export type RemoteVideoCallback = (userId: number, stream: MediaStream, isScreenshare: boolean) => void;
export type RemoteVideoRemovedCallback = (userId: number, isScreenshare: boolean) => void;

type Attempt = object;

/** The text shown for a failed microphone at join, by the browser's error name. */
export function micFailureText(error: unknown): string {
  const name = errorName(error);
  if (name === "NotAllowedError") return VOICE_TEXTS.micDenied;
  if (name === "NotFoundError") return VOICE_TEXTS.micNotFound;
  return VOICE_TEXTS.micUnavailable;
}

export function errorName(error: unknown): string {
  return typeof error === "object" && error !== null && typeof (error as { name?: unknown }).name === "string"
    ? (error as { name: string }).name
    : "";
}

/** The host part of "host[:port]": an IPv6 address without its brackets. */
export function hostPart(serviceHost: string): string {
  if (serviceHost.startsWith("[")) {
    const end = serviceHost.indexOf("]");
    return end > 0 ? serviceHost.slice(1, end) : serviceHost;
  }
  const colons = serviceHost.split(":").length - 1;
  if (colons > 1) return serviceHost;
  return colons === 1 ? serviceHost.slice(0, serviceHost.indexOf(":")) : serviceHost;
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** Waits, or ends early when the signal aborts. */
function delay(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const timer = setTimeout(done, ms);
    function done(): void {
      clearTimeout(timer);
      signal?.removeEventListener("abort", done);
      resolve();
    }
    signal?.addEventListener("abort", done);
  });
}

export class VoiceSession {
  private room: MediaRoom | null = null;
  private ws: VoiceFrameSender | null = null;
  private onErrorCallback: ((text: string) => void) | null = null;
  private currentChannelId: number | null = null;
  private serverHost: string | null = null;
  private onRemoteVideoCallback: RemoteVideoCallback | null = null;
  private onRemoteVideoRemovedCallback: RemoteVideoRemovedCallback | null = null;
  private tokenRefreshTimer: ReturnType<typeof setTimeout> | null = null;
  private latestToken: string | null = null;
  private connecting = false;
  private pendingJoin: JoinRequest | null = null;
  private currentJoinAttempt: Attempt | null = null;
  private lastUrl: string | null = null;
  private lastDirectUrl: string | null | undefined = undefined;
  private reconnectAc: AbortController | null = null;
  private liveKitProxyPort: number | null = null;
  private speakingHoldTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly remoteSpeakingHoldTimers = new Map<number, ReturnType<typeof setTimeout>>();
  private lastActiveSpeakers = new Set<number>();
  private manualCameraTrack: LocalMediaTrack | null = null;
  private manualScreenTracks: LocalMediaTrack[] = [];
  private autoplayUnlockHandler: (() => void) | null = null;
  private micTestActive = false;
  private autoCalibration: AutoCalibration | null = null;

  readonly audioPipeline: AudioPipeline;
  readonly audioElements: AudioElements;
  readonly deviceManager: DeviceManager;
  private readonly backend: MediaBackend;
  private readonly sounds: VoiceSounds;
  private readonly mediaStream: (tracks: MediaStreamTrack[]) => MediaStream;
  private readonly now: () => number;

  constructor(private readonly deps: VoiceSessionDeps) {
    this.backend = deps.backend;
    this.audioPipeline = deps.pipeline ?? new AudioPipeline();
    this.audioElements = deps.audioElements ?? new AudioElements();
    this.deviceManager = deps.deviceManager ?? new DeviceManager();
    this.sounds = { ...defaultSounds, ...deps.sounds };
    this.mediaStream = deps.mediaStream ?? ((tracks) => new MediaStream(tracks));
    this.now = deps.now ?? (() => Date.now());
    this.audioPipeline.onVadStateChange = (active) => this.handleVadStateChange(active);
    this.deviceManager.setOutput(this.audioElements);
  }

  // ---- wiring ----

  setWsClient(ws: VoiceFrameSender | null): void {
    this.ws = ws;
  }

  setServerHost(host: string | null): void {
    this.serverHost = host || null;
  }

  setOnError(callback: ((text: string) => void) | null): void {
    this.onErrorCallback = callback;
    this.deviceManager.setOnError(callback);
  }

  setOnRemoteVideo(callback: RemoteVideoCallback | null): void {
    this.onRemoteVideoCallback = callback;
  }

  setOnRemoteVideoRemoved(callback: RemoteVideoRemovedCallback | null): void {
    this.onRemoteVideoRemovedCallback = callback;
  }

  clearOnRemoteVideo(): void {
    this.onRemoteVideoCallback = null;
    this.onRemoteVideoRemovedCallback = null;
  }

  getRoom(): MediaRoom | null {
    return this.room;
  }

  /** The voice relay's loopback port, once started. */
  get relayPort(): number | null {
    return this.liveKitProxyPort;
  }

  /** Gives a user-facing failure text to the error callback. */
  reportErrorText(text: string): void {
    this.reportError(text);
  }

  private reportError(text: string): void {
    try {
      this.onErrorCallback?.(text);
    } catch (e) {
      log.warn("Voice error callback failed", e);
    }
  }

  private send(type: string, payload: Record<string, unknown>): void {
    this.ws?.send({ type, payload });
  }

  // ---- rooms ----

  private roomOptions(): RoomOptions {
    const q = STREAM_QUALITY[streamQuality()];
    return {
      adaptiveStream: q.adaptive,
      dynacast: q.adaptive,
      // The page mixes remote audio itself (one route per track, on the chosen output).
      webAudioMix: false,
      audioCaptureDefaults: captureProcessingPrefs(),
      videoCaptureDefaults: { resolution: q.cameraResolution },
      publishDefaults: {
        audioPreset: { maxBitrate: MIC_MAX_BITRATE },
        dtx: false,
        red: true,
        videoEncoding: { maxBitrate: q.cameraMaxBitrate, maxFramerate: q.cameraMaxFramerate },
        screenShareEncoding: { maxBitrate: q.screenMaxBitrate, maxFramerate: q.screenMaxFramerate },
      },
    };
  }

  private createRoom(): MediaRoom {
    const room = this.backend.createRoom(this.roomOptions());
    room.setListener(this.listenerFor(room));
    this.room = room;
    this.syncModuleRooms();
    return room;
  }

  private syncModuleRooms(): void {
    const room = this.room;
    this.audioPipeline.setRoom(room);
    this.audioElements.setRoom(room);
    this.deviceManager.setRoom(room);
    this.deviceManager.setAudioPipeline(room ? this.audioPipeline : null);
    this.deviceManager.setOnError(this.onErrorCallback);
    this.deviceManager.setOnToast(this.onErrorCallback);
  }

  /** Takes the room out of the session; its late events reach nobody. */
  private discardRoom(room: MediaRoom, failure = "Failed to disconnect discarded room"): void {
    if (this.room === room) {
      this.room = null;
      this.syncModuleRooms();
    }
    room.setListener(null);
    room.disconnect().catch((e: unknown) => log.debug(failure, { error: messageOf(e) }));
  }

  private listenerFor(room: MediaRoom): RoomListener {
    return {
      trackSubscribed: (track, publication, participant) => this.onTrackSubscribed(track, publication, participant),
      trackUnsubscribed: (track, publication, participant) => this.onTrackUnsubscribed(track, publication, participant),
      disconnected: (reason, clientInitiated) => this.onDisconnected(room, reason, clientInitiated),
      participantConnected: () => this.sounds.peerVoiceJoin(),
      participantDisconnected: () => this.sounds.peerVoiceLeave(),
      activeSpeakersChanged: (identities) => this.handleActiveSpeakersChanged(identities),
      audioPlaybackChanged: (canPlay) => this.handleAudioPlaybackChanged(room, canPlay),
      localTrackPublished: (publication) => this.onLocalTrackPublished(publication),
      reconnecting: () => log.info("LiveKit room reconnecting"),
      reconnected: () => log.info("LiveKit room reconnected"),
      signalReconnecting: () => log.info("LiveKit signal reconnecting"),
      mediaDevicesError: (error) => log.error("LiveKit media device error", { error: messageOf(error) }),
      connectionQualityChanged: (quality, identity, isLocal) => {
        if (isLocal) log.debug("Local connection quality changed", { quality, identity });
      },
    };
  }

  // ---- URL resolution and the relay ----

  async resolveLiveKitUrl(url: string, directUrl?: string | null): Promise<string> {
    if (!this.serverHost) {
      log.info("LiveKit URL resolved as passthrough", { url });
      return url;
    }
    if (LOOPBACK_HOSTS.has(hostPart(this.serverHost)) && directUrl) {
      log.info("LiveKit URL resolved via direct (local)", { url: directUrl });
      return directUrl;
    }
    if (url.startsWith("/")) {
      const port = await this.ensureLiveKitProxy();
      const resolved = `ws://127.0.0.1:${port}${url}`;
      log.info("LiveKit URL resolved via TLS proxy", { url: resolved });
      return resolved;
    }
    return url;
  }

  // Asked on every join: the native side answers a running relay's port again and
  // starts a new one when the old one ended, so a dead port is never dialled.
  private async ensureLiveKitProxy(): Promise<number> {
    if (!this.serverHost) throw new Error("no server host for LiveKit proxy");
    const remoteHost = this.serverHost.includes(":") ? this.serverHost : `${this.serverHost}:443`;
    const answer = await this.deps.startRelay(remoteHost);
    const port = Number(answer);
    if (!Number.isInteger(port) || port < 1 || port > 65535) throw new Error(`bad voice relay port: ${String(answer)}`);
    this.liveKitProxyPort = port;
    log.info("LiveKit TLS proxy started on localhost", { port });
    return port;
  }

  // ---- join ----

  async handleVoiceToken(token: string, url: string, channelId: number, directUrl?: string | null): Promise<void> {
    if (this.room && this.currentChannelId === channelId && this.room.state === "connected") {
      if (token) this.latestToken = token;
      this.startTokenRefreshTimer();
      log.info("Voice token refreshed, timer restarted");
      return;
    }
    if (this.connecting) {
      const replaced = this.pendingJoin;
      this.pendingJoin = { token, url, channelId, directUrl };
      if (replaced && replaced.channelId !== channelId)
        log.info("voice_switch_superseded", { from: replaced.channelId, to: channelId });
      else log.warn("handleVoiceToken: already connecting, queued latest join request", { channelId });
      return;
    }
    if (this.room) this.leaveVoice(false);

    this.connecting = true;
    const attempt: Attempt = {};
    this.currentJoinAttempt = attempt;
    setVoiceConnectStatus("connecting");
    const started = this.now();
    const stale = (): boolean =>
      this.currentJoinAttempt !== attempt || (this.pendingJoin !== null && this.pendingJoin.channelId !== channelId);
    const abort = (room: MediaRoom | null, reason: string, data: Record<string, unknown> = {}): void => {
      log.info("voice_switch_aborted", { reason, channelId, ...data });
      if (room) this.discardRoom(room);
    };
    let resolvedUrl = url;
    try {
      let room = this.createRoom();
      resolvedUrl = await this.resolveLiveKitUrl(url, directUrl);
      if (stale()) return abort(room, "stale_before_connect");
      for (let tryNo = 1; ; tryNo++) {
        if (stale()) return abort(room, "stale_in_retry_loop", { attempt: tryNo });
        if (!this.room) return abort(null, "room_null_in_retry_loop", { attempt: tryNo });
        try {
          await room.connect(resolvedUrl, token);
        } catch (error) {
          if (stale()) return abort(room, "stale_connect_rejected", { attempt: tryNo });
          if (tryNo >= CONNECT_TRIES) throw error;
          log.warn("LiveKit connect failed, retrying", {
            attempt: tryNo,
            maxRetries: CONNECT_TRIES,
            url: resolvedUrl,
            error: messageOf(error),
          });
          setVoiceConnectStatus("retrying");
          await delay(CONNECT_RETRY_DELAY_MS);
          if (stale()) return abort(room, "stale_during_retry_delay", { attempt: tryNo });
          if (!this.room) throw error;
          this.discardRoom(room);
          room = this.createRoom();
          continue;
        }
        if (stale())
          return abort(room, "stale_after_connect", { queuedChannelId: this.pendingJoin?.channelId ?? null });
        if (this.pendingJoin?.channelId === channelId) {
          this.pendingJoin = null;
          log.info("voice_switch_dedup", { channelId });
        }
        break;
      }

      log.info("Connected to LiveKit room", { channelId, url: resolvedUrl });
      void this.logIceConnectionInfo(room);
      this.currentChannelId = channelId;
      this.latestToken = token;
      this.lastUrl = url;
      this.lastDirectUrl = directUrl;
      room.startAudio().catch(() => log.info("Optimistic startAudio failed — waiting for user gesture"));
      await this.restoreLocalVoiceState("join");
      if (stale()) return abort(room, "stale_after_mic_restore");

      const bitrate = voiceStore.getState().voiceConfigs.get(channelId)?.bitrate ?? 0;
      if (bitrate > 0) await this.applyAudioBitrate(bitrate);
      await this.switchToSavedDevices(room);
      await this.audioPipeline.setupAudioPipeline();
      this.reapplyMuteGain();
      this.startTokenRefreshTimer();
      setVoiceConnectStatus("connected");
      this.sounds.voiceJoin();
      log.info("voice_switch_completed", { channelId, elapsedMs: this.now() - started });
      this.maybeAutoCalibrateOnFirstJoin();
    } catch (error) {
      log.error("Failed to connect to LiveKit", { url: resolvedUrl, error: messageOf(error) });
      if (this.room) {
        this.reportError(VOICE_TEXTS.joinFailed);
        this.sounds.voiceConnectError();
      }
      this.leaveVoice(false, false);
    } finally {
      this.connecting = false;
      if (this.currentJoinAttempt === attempt) this.currentJoinAttempt = null;
      const next = this.pendingJoin;
      if (next) {
        this.pendingJoin = null;
        void this.handleVoiceToken(next.token, next.url, next.channelId, next.directUrl);
      }
    }
  }

  private async switchToSavedDevices(room: MediaRoom): Promise<void> {
    const input = getPref("audioInputDevice", PREF_DEFAULTS.audioInputDevice);
    if (input) {
      await room
        .switchActiveDevice("audioinput", input)
        .catch((e: unknown) => log.warn("Saved input device unavailable, using default", { error: messageOf(e) }));
    }
  }

  // ---- microphone ----

  private async restoreLocalVoiceState(kind: "join" | "reconnect"): Promise<void> {
    const room = this.room;
    if (!room) return;
    const { localMuted, localDeafened } = voiceStore.getState();
    const muted = localMuted || localDeafened;
    try {
      await room.localParticipant.setMicrophoneEnabled(!muted);
      if (!muted) {
        log.info(
          kind === "join" ? "Published mic via LiveKit native capture" : "Auto-reconnect restored live microphone",
        );
        if (getPref("enhancedNoiseSuppression", PREF_DEFAULTS.enhancedNoiseSuppression))
          await this.audioPipeline.applyNoiseSuppressor();
      }
      setListenOnly(false);
    } catch (error) {
      setListenOnly(true);
      if (kind === "reconnect") log.warn("Microphone unavailable after reconnect — listen-only", { error });
      else {
        log.warn("Microphone unavailable at join — listen-only", { error: messageOf(error), name: errorName(error) });
        this.reportError(micFailureText(error));
      }
    }
    if (muted) this.applyMicMuteState(true);
    this.audioElements.applyRemoteAudioSubscriptionState(localDeafened);
  }

  private applyMicMuteState(muted: boolean): void {
    const room = this.room;
    if (!room) return;
    const track = room.localParticipant.publication(MICROPHONE_SOURCE)?.track;
    if (track) {
      this.audioPipeline.setHardMuted(muted);
      const change = muted ? track.mute() : track.unmute();
      change.catch((e: unknown) => log.warn("Mic mute change failed", { error: messageOf(e) }));
      log.info(muted ? "Mic soft-muted" : "Mic soft-unmuted");
      return;
    }
    if (muted) {
      log.info("Mic muted before publish — no-op");
      return;
    }
    room.localParticipant
      .setMicrophoneEnabled(true)
      .then(async () => {
        if (this.room !== room) return;
        await this.audioPipeline.setupAudioPipeline();
        log.info("Mic published (first unmute)");
      })
      .catch((e: unknown) => {
        log.warn("Mic publish on first unmute failed — listen-only", { error: messageOf(e) });
        if (this.room === room) setListenOnly(true);
      });
  }

  private reapplyMuteGain(): void {
    const { localMuted, localDeafened } = voiceStore.getState();
    if (localMuted || localDeafened) this.applyMicMuteState(true);
  }

  setMuted(muted: boolean): void {
    const was = voiceStore.getState().localMuted;
    setLocalMuted(muted);
    if (was !== muted) (muted ? this.sounds.micMute : this.sounds.micUnmute)();
    this.applyMicMuteState(muted);
  }

  setDeafened(deafened: boolean): void {
    const was = voiceStore.getState().localDeafened;
    setLocalDeafened(deafened);
    if (was !== deafened) (deafened ? this.sounds.deafen : this.sounds.undeafen)();
    this.audioElements.applyRemoteAudioSubscriptionState(deafened);
    this.applyMicMuteState(deafened || voiceStore.getState().localMuted);
  }

  setMicTestActive(active: boolean): void {
    const changed = this.micTestActive !== active;
    this.micTestActive = active;
    if (!changed || !this.room) return;
    const { localMuted, localDeafened } = voiceStore.getState();
    this.applyMicMuteState(active || localMuted || localDeafened);
  }

  setPttActive(held: boolean): void {
    this.audioPipeline.setPttHeld(held);
  }

  setPttMode(on: boolean): void {
    this.audioPipeline.setPttMode(on);
  }

  async retryMicPermission(): Promise<void> {
    const room = this.room;
    if (!room) return;
    try {
      await room.localParticipant.setMicrophoneEnabled(true);
      setListenOnly(false);
      setLocalMuted(false);
      log.info("Microphone permission granted — exited listen-only mode");
      await this.audioPipeline.setupAudioPipeline();
      if (getPref("enhancedNoiseSuppression", PREF_DEFAULTS.enhancedNoiseSuppression))
        await this.audioPipeline.applyNoiseSuppressor();
    } catch (error) {
      log.warn("Microphone retry failed", { error: messageOf(error) });
      this.reportError(VOICE_TEXTS.micStillUnavailable);
    }
  }

  private async applyAudioBitrate(bitrate: number): Promise<void> {
    try {
      const sender = this.room?.microphoneSender();
      if (!sender) throw new Error("the microphone has no sender");
      const parameters = sender.getParameters();
      if (!parameters.encodings || parameters.encodings.length === 0) parameters.encodings = [{}];
      for (const encoding of parameters.encodings) encoding.maxBitrate = bitrate;
      await sender.setParameters(parameters);
      log.info("Applied per-channel audio bitrate", { bitrate });
    } catch (e) {
      log.warn("Failed to apply per-channel audio bitrate", { bitrate, error: messageOf(e) });
    }
  }

  private maybeAutoCalibrateOnFirstJoin(): void {
    if (!needsAutoCalibration()) return;
    this.autoCalibration?.stop();
    this.autoCalibration = new AutoCalibration(this.audioPipeline, {
      applySensitivity: (sensitivity) => this.audioPipeline.setVoiceSensitivity(sensitivity),
      onApplied: (result) => showToast(translate("voice.auto_calibrated", { value: result.sensitivity }), "info"),
    });
  }

  // ---- speaking ----

  private handleVadStateChange(active: boolean): void {
    if (this.speakingHoldTimer !== null) clearTimeout(this.speakingHoldTimer);
    this.speakingHoldTimer = null;
    if (active) setLocalSpeaking(true);
    else if (this.audioPipeline.isHardMuted) setLocalSpeaking(false);
    else {
      this.speakingHoldTimer = setTimeout(() => {
        this.speakingHoldTimer = null;
        setLocalSpeaking(false);
      }, SPEAKING_HOLD_MS);
    }
  }

  handleActiveSpeakersChanged(identities: readonly string[]): void {
    const channelId = this.currentChannelId;
    if (channelId === null) return;
    const next = new Set<number>();
    for (const identity of identities) {
      const id = userIdFromIdentity(identity);
      if (id !== 0) next.add(id);
    }
    for (const id of next) {
      const timer = this.remoteSpeakingHoldTimers.get(id);
      if (timer !== undefined) {
        clearTimeout(timer);
        this.remoteSpeakingHoldTimers.delete(id);
      }
      if (!this.lastActiveSpeakers.has(id)) setRemoteSpeaking(channelId, id, true);
    }
    for (const id of this.lastActiveSpeakers) {
      if (next.has(id) || this.remoteSpeakingHoldTimers.has(id)) continue;
      this.remoteSpeakingHoldTimers.set(
        id,
        setTimeout(() => {
          this.remoteSpeakingHoldTimers.delete(id);
          setRemoteSpeaking(channelId, id, false);
        }, SPEAKING_HOLD_MS),
      );
    }
    this.lastActiveSpeakers = next;
  }

  private clearSpeakingTimers(): void {
    if (this.speakingHoldTimer !== null) clearTimeout(this.speakingHoldTimer);
    this.speakingHoldTimer = null;
    for (const timer of this.remoteSpeakingHoldTimers.values()) clearTimeout(timer);
    this.remoteSpeakingHoldTimers.clear();
    this.lastActiveSpeakers = new Set();
  }

  // ---- room events ----

  private onTrackSubscribed(track: RemoteTrack, publication: RemotePublication, participant: RemoteParticipant): void {
    if (track.kind === "audio") {
      if (voiceStore.getState().localDeafened) {
        publication.setSubscribed(false);
        log.info("Remote audio track auto-unsubscribed (locally deafened)");
        return;
      }
      this.audioElements.handleTrackSubscribedAudio(track, publication, participant);
      return;
    }
    if (track.kind !== "video") return;
    const userId = userIdFromIdentity(participant.identity);
    if (userId > 0 && this.onRemoteVideoCallback) {
      this.onRemoteVideoCallback(
        userId,
        this.mediaStream([track.mediaStreamTrack]),
        publication.source === SCREEN_SHARE_SOURCE,
      );
    }
  }

  private onTrackUnsubscribed(
    track: RemoteTrack,
    publication: RemotePublication,
    participant: RemoteParticipant,
  ): void {
    if (track.kind === "audio") {
      this.audioElements.handleTrackUnsubscribedAudio(track, publication, participant);
      return;
    }
    if (track.kind !== "video") return;
    track.detach();
    const userId = userIdFromIdentity(participant.identity);
    if (userId > 0) this.onRemoteVideoRemovedCallback?.(userId, publication.source === SCREEN_SHARE_SOURCE);
  }

  private onLocalTrackPublished(publication: LocalPublication): void {
    if (publication.source !== MICROPHONE_SOURCE) return;
    const { localMuted, localDeafened } = voiceStore.getState();
    if (!localMuted && !localDeafened) return;
    this.applyMicMuteState(true);
    log.info("LocalTrackPublished: re-applied mute to mic track");
  }

  private handleAudioPlaybackChanged(room: MediaRoom, canPlay: boolean): void {
    if (canPlay) {
      log.info("Audio playback is now allowed");
      this.removeUnlockHandler();
      return;
    }
    log.warn("Audio playback blocked by browser — registering click-to-unlock");
    this.removeUnlockHandler();
    const handler = (): void => {
      this.removeUnlockHandler();
      room.startAudio().then(
        () => log.info("Audio playback unlocked via user gesture"),
        (e: unknown) => log.warn("Audio unlock failed", { error: messageOf(e) }),
      );
    };
    this.autoplayUnlockHandler = handler;
    document.addEventListener("click", handler, { once: true });
  }

  private removeUnlockHandler(): void {
    if (this.autoplayUnlockHandler) document.removeEventListener("click", this.autoplayUnlockHandler);
    this.autoplayUnlockHandler = null;
  }

  private onDisconnected(room: MediaRoom, reason: string, clientInitiated: boolean): void {
    log.info("LiveKit room disconnected", { reason });
    if (this.connecting) {
      log.info("Disconnect during initial connect — deferring to retry loop");
      return;
    }
    // A reconnect in progress owns its rooms' failures.
    if (this.reconnectAc) return;
    const unexpected = !clientInitiated;
    const token = this.latestToken;
    const channelId = this.currentChannelId;
    const url = this.lastUrl;
    if (unexpected && token && channelId !== null && url) {
      this.audioPipeline.teardownAudioPipeline();
      this.removeUnlockHandler();
      this.clearTokenRefreshTimer();
      this.audioElements.cleanupAllAudioElements();
      this.discardRoom(room, "Failed to disconnect stale room");
      const ac = new AbortController();
      this.reconnectAc = ac;
      void this.attemptAutoReconnect(token, url, channelId, this.lastDirectUrl, ac.signal);
      return;
    }
    this.leaveVoice(false);
    clearOwnVoiceState();
    if (unexpected) this.reportError(VOICE_TEXTS.lostDisconnected);
  }

  private async attemptAutoReconnect(
    token: string,
    url: string,
    channelId: number,
    directUrl: string | null | undefined,
    signal: AbortSignal,
  ): Promise<void> {
    setVoiceConnectStatus("retrying");
    const attempt: Attempt = {};
    this.currentJoinAttempt = attempt;
    const abandoned = (): boolean =>
      signal.aborted || this.currentJoinAttempt !== attempt || this.currentChannelId !== channelId;
    const quit = (room: MediaRoom | null): void => {
      log.info("Auto-reconnect aborted — user left, channel changed, or superseded");
      if (room) this.discardRoom(room);
    };
    for (let n = 1; n <= AUTO_RECONNECT_ATTEMPTS; n++) {
      log.info("Auto-reconnect attempt", { attempt: n, maxAttempts: AUTO_RECONNECT_ATTEMPTS });
      await delay(AUTO_RECONNECT_DELAY_MS, signal);
      if (abandoned()) return quit(null);
      const room = this.createRoom();
      let resolved = url;
      try {
        resolved = await this.resolveLiveKitUrl(url, directUrl);
        if (abandoned()) return quit(room);
        await room.connect(resolved, token);
        if (abandoned()) return quit(room);
      } catch (error) {
        if (abandoned()) return quit(room);
        log.warn("Auto-reconnect failed", { attempt: n, url: resolved, error: messageOf(error) });
        this.discardRoom(room);
        continue;
      }
      log.info("Auto-reconnect succeeded", { attempt: n, channelId, url: resolved });
      void this.logIceConnectionInfo(room);
      room.startAudio().catch(() => log.info("Optimistic startAudio failed — waiting for user gesture"));
      await this.restoreLocalVoiceState("reconnect");
      if (abandoned()) return quit(room);
      await this.audioPipeline.setupAudioPipeline();
      this.reapplyMuteGain();
      this.startTokenRefreshTimer();
      setVoiceConnectStatus("connected");
      this.reconnectAc = null;
      if (this.currentJoinAttempt === attempt) this.currentJoinAttempt = null;
      this.requestTokenRefresh();
      return;
    }
    log.warn("Auto-reconnect exhausted all attempts, giving up");
    this.leaveVoice(true);
    clearOwnVoiceState();
    this.reportError(VOICE_TEXTS.lostReconnectFailed);
  }

  // ---- token refresh ----

  private startTokenRefreshTimer(): void {
    this.clearTokenRefreshTimer();
    this.tokenRefreshTimer = setTimeout(() => {
      this.tokenRefreshTimer = null;
      this.requestTokenRefresh();
    }, TOKEN_REFRESH_MS);
    log.info("Token refresh timer started", { refreshInMs: TOKEN_REFRESH_MS });
  }

  private clearTokenRefreshTimer(): void {
    if (this.tokenRefreshTimer !== null) clearTimeout(this.tokenRefreshTimer);
    this.tokenRefreshTimer = null;
  }

  private requestTokenRefresh(): void {
    if (!this.ws || !this.room) {
      log.info("Skipping token refresh — no active session");
      return;
    }
    log.info("Requesting voice token refresh");
    this.send("voice_token_refresh", {});
  }

  // ---- leave ----

  leaveVoice(sendLeave = true, playSound = true): void {
    this.currentJoinAttempt = null;
    this.reconnectAc?.abort();
    this.reconnectAc = null;
    this.clearSpeakingTimers();
    this.clearTokenRefreshTimer();
    this.audioPipeline.teardownAudioPipeline();
    this.removeUnlockHandler();
    this.pendingJoin = null;
    for (const track of this.takeManualTracks()) track.stop();
    if (sendLeave && this.ws) this.send("voice_leave", {});
    this.audioElements.cleanupAllAudioElements();
    const room = this.room;
    if (room) {
      this.room = null;
      this.syncModuleRooms();
      room.setListener(null);
      room.disconnect().catch((e: unknown) => log.warn("room.disconnect() error (non-fatal)", { error: messageOf(e) }));
      if (playSound) this.sounds.voiceLeave();
    }
    this.currentChannelId = null;
    this.latestToken = null;
    this.lastUrl = null;
    this.lastDirectUrl = undefined;
    setLocalCamera(false);
    setLocalScreenshare(false);
    setVoiceConnectStatus("idle");
    log.info("Left voice session");
  }

  cleanupAll(): void {
    this.leaveVoice(false);
    this.autoCalibration?.stop();
    this.autoCalibration = null;
    this.setOnError(null);
    this.clearOnRemoteVideo();
    this.ws = null;
    this.serverHost = null;
    this.liveKitProxyPort = null;
    this.deps.stopRelay().catch((e: unknown) => log.warn("Failed to stop LiveKit proxy", { error: messageOf(e) }));
  }

  // ---- camera and screen share ----

  private takeManualTracks(): LocalMediaTrack[] {
    const tracks = [...(this.manualCameraTrack ? [this.manualCameraTrack] : []), ...this.manualScreenTracks];
    this.manualCameraTrack = null;
    this.manualScreenTracks = [];
    return tracks;
  }

  private async unpublishAndStop(room: MediaRoom | null, tracks: LocalMediaTrack[]): Promise<void> {
    for (const track of tracks) {
      if (room) await room.localParticipant.unpublishTrack(track).catch(() => undefined);
      track.stop();
    }
  }

  private async stopManualCameraTrack(): Promise<void> {
    const track = this.manualCameraTrack;
    if (!track) return;
    this.manualCameraTrack = null;
    await this.unpublishAndStop(this.room, [track]);
  }

  private async stopManualScreenTracks(): Promise<void> {
    const tracks = this.manualScreenTracks;
    if (tracks.length === 0) return;
    this.manualScreenTracks = [];
    await this.unpublishAndStop(this.room, tracks);
  }

  async enableCamera(): Promise<void> {
    const room = this.room;
    if (!room || !this.ws) {
      log.warn("Cannot enable camera: no active voice session");
      this.reportError(VOICE_TEXTS.joinFirst);
      return;
    }
    const quality = streamQuality();
    const q = STREAM_QUALITY[quality];
    let track: LocalMediaTrack | null = null;
    let published = false;
    try {
      await this.stopManualCameraTrack();
      const deviceId = getPref("videoInputDevice", PREF_DEFAULTS.videoInputDevice);
      track = await this.backend.createCameraTrack({
        resolution: q.cameraResolution,
        ...(deviceId ? { deviceId } : {}),
      });
      if (this.room !== room) throw new Error("left the voice channel while the camera started");
      this.manualCameraTrack = track;
      await room.localParticipant.publishTrack(track, {
        source: CAMERA_SOURCE,
        simulcast: q.cameraSimulcast,
        videoEncoding: { maxBitrate: q.cameraMaxBitrate, maxFramerate: q.cameraMaxFramerate },
      });
      published = true;
    } catch (error) {
      log.error("Failed to enable camera", { error: messageOf(error), name: errorName(error) });
      // Nothing half-started stays behind: the camera light goes off.
      if (track) {
        if (this.manualCameraTrack === track) this.manualCameraTrack = null;
        await this.unpublishAndStop(published ? room : null, [track]);
      }
      if (this.room !== room) return;
      const name = errorName(error);
      this.reportError(
        name === "NotAllowedError"
          ? VOICE_TEXTS.cameraDenied
          : name === "NotFoundError"
            ? VOICE_TEXTS.cameraNotFound
            : VOICE_TEXTS.cameraFailed,
      );
      return;
    }
    setLocalCamera(true);
    this.send("voice_camera", { enabled: true });
    await this.audioPipeline.setupAudioPipeline();
    this.reapplyMuteGain();
    log.info("Camera enabled", { quality, maxBitrate: q.cameraMaxBitrate });
  }

  async disableCamera(): Promise<void> {
    try {
      await this.stopManualCameraTrack();
      await this.room?.localParticipant.setCameraEnabled(false);
    } catch (e) {
      log.warn("Failed to disable camera track (non-fatal)", { error: messageOf(e) });
    }
    setLocalCamera(false);
    if (this.ws) this.send("voice_camera", { enabled: false });
    log.info("Camera disabled");
  }

  async enableScreenshare(): Promise<void> {
    const room = this.room;
    if (!room || !this.ws) {
      log.warn("Cannot enable screenshare: no active voice session");
      this.reportError(VOICE_TEXTS.joinFirst);
      return;
    }
    const quality = streamQuality();
    const q = STREAM_QUALITY[quality];
    let tracks: LocalMediaTrack[] = [];
    const published: LocalMediaTrack[] = [];
    try {
      await this.stopManualScreenTracks();
      tracks = await this.backend.createScreenTracks({
        audio: true,
        ...(q.screenResolution ? { resolution: q.screenResolution } : {}),
        ...(q.screenContentHint ? { contentHint: q.screenContentHint } : {}),
      });
      if (this.room !== room) throw new Error("left the voice channel while the screen capture started");
      this.manualScreenTracks = tracks;
      for (const track of tracks) {
        if (track.kind === "video") {
          await room.localParticipant.publishTrack(track, {
            source: SCREEN_SHARE_SOURCE,
            simulcast: false,
            videoEncoding: { maxBitrate: q.screenMaxBitrate, maxFramerate: q.screenMaxFramerate },
          });
        } else {
          await room.localParticipant.publishTrack(track, { source: SCREEN_SHARE_AUDIO_SOURCE, simulcast: false });
        }
        published.push(track);
      }
    } catch (error) {
      log.error("Failed to enable screenshare", { error: messageOf(error), name: errorName(error) });
      if (this.manualScreenTracks === tracks) this.manualScreenTracks = [];
      await this.unpublishAndStop(room, published);
      await this.unpublishAndStop(
        null,
        tracks.filter((t) => !published.includes(t)),
      );
      if (this.room !== room) return;
      this.reportError(errorName(error) === "NotAllowedError" ? VOICE_TEXTS.screenDenied : VOICE_TEXTS.screenFailed);
      return;
    }
    setLocalScreenshare(true);
    this.send("voice_screenshare", { enabled: true });
    await this.audioPipeline.setupAudioPipeline();
    this.reapplyMuteGain();
    log.info("Screenshare enabled", { quality, maxBitrate: q.screenMaxBitrate });
  }

  async disableScreenshare(): Promise<void> {
    try {
      await this.stopManualScreenTracks();
      await this.room?.localParticipant.setScreenShareEnabled(false);
    } catch (e) {
      log.warn("Failed to disable screenshare track (non-fatal)", { error: messageOf(e) });
    }
    setLocalScreenshare(false);
    if (this.ws) this.send("voice_screenshare", { enabled: false });
    log.info("Screenshare disabled");
  }

  private localStream(source: string): MediaStream | null {
    const track = this.room?.localParticipant.publication(source)?.track?.mediaStreamTrack;
    return track ? this.mediaStream([track]) : null;
  }

  getLocalCameraStream(): MediaStream | null {
    return this.localStream(CAMERA_SOURCE);
  }

  getLocalScreenshareStream(): MediaStream | null {
    return this.localStream(SCREEN_SHARE_SOURCE);
  }

  getRemoteVideoStream(userId: number, kind: "camera" | "screenshare"): MediaStream | null {
    const room = this.room;
    if (!room) return null;
    const identity = `user-${userId}`;
    if (room.localParticipant.identity === identity) return null;
    const source = kind === "camera" ? CAMERA_SOURCE : SCREEN_SHARE_SOURCE;
    for (const participant of room.remoteParticipants()) {
      if (participant.identity !== identity) continue;
      for (const publication of participant.trackPublications.values()) {
        if (publication.source === source && publication.track)
          return this.mediaStream([publication.track.mediaStreamTrack]);
      }
    }
    return null;
  }

  // ---- diagnostics ----

  private peerConnections(room: MediaRoom): [string, PeerConnectionInfo][] {
    const { subscriber, publisher } = room.peerConnections();
    const list: [string, PeerConnectionInfo][] = [];
    if (subscriber) list.push(["subscriber", subscriber]);
    if (publisher) list.push(["publisher", publisher]);
    return list;
  }

  private async logIceConnectionInfo(room: MediaRoom): Promise<void> {
    try {
      for (const [label, pc] of this.peerConnections(room)) {
        log.info(`ICE ${label} connection state`, {
          iceConnectionState: pc.iceConnectionState,
          iceGatheringState: pc.iceGatheringState,
          connectionState: pc.connectionState,
          signalingState: pc.signalingState,
        });
        const stats = new Map<string, Record<string, unknown>>();
        (await pc.getStats()).forEach((value: Record<string, unknown>, key: string) => stats.set(key, value));
        for (const entry of stats.values()) {
          if (entry.type !== "candidate-pair" || entry.state !== "succeeded") continue;
          const local = stats.get(String(entry.localCandidateId));
          const remote = stats.get(String(entry.remoteCandidateId));
          log.info(`ICE ${label} selected candidate pair`, {
            localType: local?.candidateType ?? "unknown",
            remoteType: remote?.candidateType ?? "unknown",
            localProtocol: local?.protocol ?? "unknown",
          });
        }
      }
    } catch (e) {
      log.debug("ICE diagnostics unavailable", { error: messageOf(e) });
    }
  }

  getSessionDebugInfo(): Record<string, unknown> {
    const room = this.room;
    if (!room) return { hasRoom: false, hasRNNoiseProcessor: false, currentChannelId: this.currentChannelId };
    let iceConnectionState: Record<string, unknown> | null = null;
    try {
      const entries = this.peerConnections(room);
      iceConnectionState = {};
      for (const [label, pc] of entries)
        iceConnectionState[label] = { iceConnectionState: pc.iceConnectionState, connectionState: pc.connectionState };
    } catch {
      iceConnectionState = null;
    }
    const pipeline = this.audioPipeline;
    return {
      hasRoom: true,
      roomName: room.name,
      roomState: room.state,
      hasRNNoiseProcessor: room.hasMicrophoneProcessor(),
      currentChannelId: this.currentChannelId,
      outputVolumeMultiplier: this.audioElements.outputMultiplier,
      audioPipelineActive: pipeline.isActive,
      audioPipelineGain: pipeline.gainValue,
      audioPipelineCtxState: pipeline.ctxState,
      vadGated: pipeline.isVadGated,
      currentInputGain: pipeline.inputGain,
      localParticipant: room.localParticipant.identity,
      localTracks: room.localParticipant.publications().map((p) => ({
        sid: p.trackSid,
        source: p.source,
        kind: p.kind,
        isMuted: p.isMuted,
      })),
      remoteParticipants: [...room.remoteParticipants()].map((p) => {
        const userId = userIdFromIdentity(p.identity);
        return {
          identity: p.identity,
          userId,
          effectiveVolume: this.audioElements.getEffectiveVolume(userId),
          tracks: [...p.trackPublications.values()].map((t) => ({
            sid: t.trackSid,
            source: t.source,
            kind: t.kind,
            subscribed: t.isSubscribed,
            enabled: t.isEnabled,
          })),
        };
      }),
      iceConnectionState,
    };
  }
}
