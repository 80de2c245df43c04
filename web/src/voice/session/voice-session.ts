// The page's one connection to the media server: joins and refreshes rooms from
// voice tokens (join.ts), publishes the microphone (or stays listen-only), routes
// remote audio and video, tracks who speaks (speaking.ts), and publishes camera
// and screen share on demand (local-media.ts).
import { createLogger } from "../../base/logger";
import { showToast } from "../../base/toast";
import type { WsClient } from "../../link/ws-client";
import {
  setListenOnly,
  setLocalCamera,
  setLocalDeafened,
  setLocalMuted,
  setLocalScreenshare,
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
  userIdFromIdentity,
} from "../audio";
import * as uiSounds from "../ui-sounds";
import { logIceConnectionInfo, sessionDebugInfo } from "./diagnostics";
import { VoiceConnection, type JoinHost } from "./join";
import { LocalMedia } from "./local-media";
import {
  SCREEN_SHARE_SOURCE,
  type LocalPublication,
  type MediaBackend,
  type MediaRoom,
  type RemoteParticipant,
  type RemotePublication,
  type RemoteTrack,
  type RoomListener,
  type RoomOptions,
} from "./media-room";
import { Speaking } from "./speaking";
import { MIC_MAX_BITRATE, STREAM_QUALITY, streamQuality } from "./stream-quality";
import { errorName, micFailureText, VOICE_TEXTS } from "./texts";

export {
  AUTO_RECONNECT_ATTEMPTS,
  AUTO_RECONNECT_DELAY_MS,
  CONNECT_RETRY_DELAY_MS,
  CONNECT_TRIES,
  TOKEN_REFRESH_MS,
  type JoinRequest,
} from "./join";
export { errorName, micFailureText, VOICE_TEXTS } from "./texts";

const log = createLogger("livekitSession");

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "::1"]);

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

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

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

export class VoiceSession {
  private room: MediaRoom | null = null;
  private ws: VoiceFrameSender | null = null;
  private onErrorCallback: ((text: string) => void) | null = null;
  private serverHost: string | null = null;
  private onRemoteVideoCallback: RemoteVideoCallback | null = null;
  private onRemoteVideoRemovedCallback: RemoteVideoRemovedCallback | null = null;
  private liveKitProxyPort: number | null = null;
  private autoplayUnlockHandler: (() => void) | null = null;
  private micTestActive = false;
  private autoCalibration: AutoCalibration | null = null;

  readonly audioPipeline: AudioPipeline;
  readonly audioElements: AudioElements;
  readonly deviceManager: DeviceManager;
  private readonly connection: VoiceConnection;
  private readonly speaking = new Speaking();
  private readonly media: LocalMedia;
  private readonly sounds: VoiceSounds;
  private readonly mediaStream: (tracks: MediaStreamTrack[]) => MediaStream;
  private readonly now: () => number;

  constructor(private readonly deps: VoiceSessionDeps) {
    this.audioPipeline = deps.pipeline ?? new AudioPipeline();
    this.audioElements = deps.audioElements ?? new AudioElements();
    this.deviceManager = deps.deviceManager ?? new DeviceManager();
    this.sounds = { ...defaultSounds, ...deps.sounds };
    this.mediaStream = deps.mediaStream ?? ((tracks) => new MediaStream(tracks));
    this.now = deps.now ?? (() => Date.now());
    this.audioPipeline.onVadStateChange = (active) => this.speaking.gateChanged(active, this.audioPipeline.isHardMuted);
    this.deviceManager.setOutput(this.audioElements);
    this.connection = new VoiceConnection(this.joinHost());
    this.media = new LocalMedia({
      backend: deps.backend,
      room: () => this.room,
      hasWs: () => this.ws !== null,
      send: (type, payload) => this.send(type, payload),
      reportError: (text) => this.reportError(text),
      afterPublish: async () => {
        await this.audioPipeline.setupAudioPipeline();
        this.reapplyMuteGain();
      },
      mediaStream: this.mediaStream,
    });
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
    const room = this.deps.backend.createRoom(this.roomOptions());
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
      disconnected: (reason, clientInitiated) => {
        log.info("LiveKit room disconnected", { reason });
        this.connection.onDisconnected(room, clientInitiated);
      },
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

  handleVoiceToken(token: string, url: string, channelId: number, directUrl?: string | null): Promise<void> {
    return this.connection.handleVoiceToken({ token, url, channelId, directUrl });
  }

  private joinHost(): JoinHost {
    const session = this;
    return {
      get room() {
        return session.room;
      },
      createRoom: () => this.createRoom(),
      discardRoom: (room, failure) => this.discardRoom(room, failure),
      resolveUrl: (url, directUrl) => this.resolveLiveKitUrl(url, directUrl),
      restoreLocalVoiceState: (kind) => this.restoreLocalVoiceState(kind),
      finishConnect: async (room, channelId, kind) => {
        if (kind === "join") {
          const bitrate = voiceStore.getState().voiceConfigs.get(channelId)?.bitrate ?? 0;
          if (bitrate > 0) await this.applyAudioBitrate(bitrate);
          await this.switchToSavedDevices(room);
        }
        await this.audioPipeline.setupAudioPipeline();
        this.reapplyMuteGain();
      },
      joined: (channelId, elapsedMs) => {
        this.sounds.voiceJoin();
        log.info("voice_switch_completed", { channelId, elapsedMs });
        this.maybeAutoCalibrateOnFirstJoin();
      },
      joinFailed: (reported) => {
        if (reported) this.sounds.voiceConnectError();
      },
      dropMedia: () => {
        this.audioPipeline.teardownAudioPipeline();
        this.removeUnlockHandler();
        this.audioElements.cleanupAllAudioElements();
      },
      leave: (sendLeave, playSound) => this.leaveVoice(sendLeave, playSound),
      reportError: (text) => this.reportError(text),
      logIce: (room) => void logIceConnectionInfo(room),
      sendRefresh: () => {
        if (!this.ws) return false;
        this.send("voice_token_refresh", {});
        return true;
      },
      now: () => this.now(),
    };
  }

  private async switchToSavedDevices(room: MediaRoom): Promise<void> {
    const input = getPref("audioInputDevice", PREF_DEFAULTS.audioInputDevice);
    if (input) {
      await room
        .switchActiveDevice("audioinput", input)
        .catch((e: unknown) => log.warn("Saved input device unavailable, using default", { error: messageOf(e) }));
    }
  }

  private get currentChannelId(): number | null {
    return this.connection.channelId;
  }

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

  handleActiveSpeakersChanged(identities: readonly string[]): void {
    const channelId = this.currentChannelId;
    if (channelId !== null) this.speaking.activeSpeakersChanged(channelId, identities);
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

  // ---- leave ----

  leaveVoice(sendLeave = true, playSound = true): void {
    this.connection.reset();
    this.speaking.clear();
    this.audioPipeline.teardownAudioPipeline();
    this.removeUnlockHandler();
    this.media.stopAll();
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

  enableCamera = (): Promise<void> => this.media.enableCamera();
  disableCamera = (): Promise<void> => this.media.disableCamera();
  enableScreenshare = (): Promise<void> => this.media.enableScreenshare();
  disableScreenshare = (): Promise<void> => this.media.disableScreenshare();
  getLocalCameraStream = (): MediaStream | null => this.media.getLocalCameraStream();
  getLocalScreenshareStream = (): MediaStream | null => this.media.getLocalScreenshareStream();
  getRemoteVideoStream = (userId: number, kind: "camera" | "screenshare"): MediaStream | null =>
    this.media.getRemoteVideoStream(userId, kind);

  getSessionDebugInfo(): Record<string, unknown> {
    return sessionDebugInfo(this.room, this.currentChannelId, this.audioPipeline, this.audioElements);
  }
}
