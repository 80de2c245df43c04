// The page's one connection to the media server: joins and refreshes rooms from
// voice tokens (join.ts), publishes the microphone (or stays listen-only), routes
// remote audio and video, tracks who speaks (speaking.ts), and publishes camera
// and screen share on demand (local-media.ts).
import { errorText } from "../../base/error-text";
import { createLogger } from "../../base/logger";
import { showToast } from "../../base/toast";
import type { WsClient } from "../../link/ws-client";
import {
  clearOwnVoiceState,
  setLocalCamera,
  setLocalScreenshare,
  setVoiceConnectStatus,
  voiceStore,
} from "../../link/stores/voice";
import { translate } from "../../presentation/i18n";
import {
  AudioElements,
  AudioPipeline,
  AutoCalibration,
  captureProcessingPrefs,
  DeviceManager,
  needsAutoCalibration,
} from "../audio";
import { defaultSounds, type VoiceSounds } from "./sounds";
import { logIceConnectionInfo, sessionDebugInfo } from "./diagnostics";
import { JOIN_FAILED, LOST_DISCONNECTED, VoiceConnection, type JoinHost, type JoinRequest } from "./join";
import { LocalMedia } from "./local-media";
import { Microphone } from "./microphone";
import { RemoteTracks, type RemoteVideoCallback, type RemoteVideoRemovedCallback } from "./remote-tracks";
import type { MediaBackend, MediaRoom, RoomListener } from "./media-room";
import { VoiceRelay } from "./relay";
import { Speaking } from "./speaking";
import { roomOptions } from "./stream-quality";

export {
  AUTO_RECONNECT_ATTEMPTS,
  AUTO_RECONNECT_DELAY_MS,
  CONNECT_RETRY_DELAY_MS,
  CONNECT_TRIES,
  PUBLICATION_CHECK_MS,
  TOKEN_REFRESH_MS,
  type JoinRequest,
} from "./join";
export { hostPart } from "./relay";
export type { VoiceSounds } from "./sounds";
export { errorName, micFailureText, VOICE_TEXTS } from "./texts";

const log = createLogger("livekitSession");

export interface VoiceSessionDeps {
  backend: MediaBackend;
  /** Starts (or reuses) the native voice relay to the host; answers its loopback port. */
  startRelay: (remoteHost: string) => Promise<unknown>;
  stopRelay: () => Promise<unknown>;
  /** Resolves when the host's addresses are all public; without it no address is dialled directly. */
  checkVoiceAddress?: (host: string, port: string) => Promise<unknown>;
  pipeline?: AudioPipeline;
  audioElements?: AudioElements;
  deviceManager?: DeviceManager;
  sounds?: Partial<VoiceSounds>;
  mediaStream?: (tracks: MediaStreamTrack[]) => MediaStream;
  now?: () => number;
}

export type VoiceFrameSender = Pick<WsClient, "send">;
export type { RemoteVideoCallback, RemoteVideoRemovedCallback } from "./remote-tracks";

export class VoiceSession {
  private room: MediaRoom | null = null;
  private ws: VoiceFrameSender | null = null;
  private onErrorCallback: ((text: string) => void) | null = null;
  private autoCalibration: AutoCalibration | null = null;
  /** What was on when the connection was lost: the reconnect starts it again. */
  private mediaToRestore = { camera: false, screen: false };
  /** Counts leaves, so a token that waited for the engine knows whether it still counts. */
  private leaves = 0;

  readonly audioPipeline: AudioPipeline;
  readonly audioElements: AudioElements;
  readonly deviceManager: DeviceManager;
  private readonly connection: VoiceConnection;
  private readonly speaking = new Speaking();
  private readonly media: LocalMedia;
  private readonly microphone: Microphone;
  private readonly remote: RemoteTracks;
  private readonly relay: VoiceRelay;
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
    this.audioPipeline.onError = (text) => this.reportError(text);
    this.deviceManager.setOutput(this.audioElements);
    this.connection = new VoiceConnection(this.joinHost());
    this.relay = new VoiceRelay(deps.startRelay, deps.stopRelay, deps.checkVoiceAddress);
    this.remote = new RemoteTracks(this.audioElements, this.mediaStream);
    this.microphone = new Microphone({
      room: () => this.room,
      pipeline: this.audioPipeline,
      audioElements: this.audioElements,
      reportError: (text) => this.reportError(text),
      channelBitrate: (channelId) => voiceStore.getState().voiceConfigs.get(channelId)?.bitrate ?? 0,
      sounds: this.sounds,
    });
    this.media = new LocalMedia({
      backend: deps.backend,
      room: () => this.room,
      hasWs: () => this.ws !== null,
      send: (type, payload) => this.send(type, payload),
      reportError: (text) => this.reportError(text),
      afterPublish: async () => {
        await this.audioPipeline.setupAudioPipeline();
        this.microphone.reapplyMuteGain();
      },
      mediaStream: this.mediaStream,
    });
  }

  setWsClient(ws: VoiceFrameSender | null): void {
    this.ws = ws;
  }

  setServerHost(host: string | null): void {
    this.relay.serverHost = host || null;
  }

  setOnError(callback: ((text: string) => void) | null): void {
    this.onErrorCallback = callback;
    this.deviceManager.setOnError(callback);
  }

  setOnRemoteVideo(callback: RemoteVideoCallback | null): void {
    this.remote.onRemoteVideoCallback = callback;
  }

  setOnRemoteVideoRemoved(callback: RemoteVideoRemovedCallback | null): void {
    this.remote.onRemoteVideoRemovedCallback = callback;
  }

  clearOnRemoteVideo(): void {
    this.setOnRemoteVideo(null);
    this.setOnRemoteVideoRemoved(null);
  }

  getRoom(): MediaRoom | null {
    return this.room;
  }

  /** The voice relay's loopback port, once started. */
  get relayPort(): number | null {
    return this.relay.port;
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

  private createRoom(): MediaRoom {
    const room = this.deps.backend.createRoom(roomOptions());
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
    room.disconnect().catch((e: unknown) => log.debug(failure, { error: errorText(e) }));
  }

  private listenerFor(room: MediaRoom): RoomListener {
    return {
      trackSubscribed: (track, publication, participant) =>
        this.remote.trackSubscribed(track, publication, participant),
      trackUnsubscribed: (track, publication, participant) =>
        this.remote.trackUnsubscribed(track, publication, participant),
      disconnected: (reason, clientInitiated) => {
        log.info("LiveKit room disconnected", { reason });
        this.connection.onDisconnected(room, clientInitiated);
      },
      participantConnected: () => this.sounds.peerVoiceJoin(),
      participantDisconnected: () => this.sounds.peerVoiceLeave(),
      activeSpeakersChanged: (identities) => this.handleActiveSpeakersChanged(identities),
      audioPlaybackChanged: (canPlay) => this.remote.playbackChanged(room, canPlay),
      localTrackPublished: (publication) => this.microphone.onLocalTrackPublished(publication),
      reconnecting: () => {
        log.info("LiveKit room reconnecting");
        this.connection.onMediaLost(room);
      },
      reconnected: () => {
        log.info("LiveKit room reconnected");
        this.connection.onMediaBack(room);
      },
      signalReconnecting: () => {
        log.info("LiveKit signal reconnecting");
        this.connection.onMediaLost(room);
      },
      mediaDevicesError: (error) => log.error("LiveKit media device error", { error: errorText(error) }),
      connectionQualityChanged: (quality, identity, isLocal) => {
        if (isLocal) log.debug("Local connection quality changed", { quality, identity });
      },
    };
  }

  resolveLiveKitUrl(url: string, directUrl?: string | null): Promise<string> {
    return this.relay.resolve(url, directUrl);
  }

  handleVoiceToken(token: string, url: string, channelId: number, directUrl?: string | null): Promise<void> {
    const request = { token, url, channelId, directUrl };
    const load = this.deps.backend.load;
    if (!load) return this.connection.handleVoiceToken(request);
    return this.joinOnceLoaded(load.bind(this.deps.backend), request);
  }

  /** The media engine comes first; a leave while it loads drops the token, a failure to load fails the join. */
  private async joinOnceLoaded(load: () => Promise<void>, request: JoinRequest): Promise<void> {
    const leaves = this.leaves;
    try {
      await load();
    } catch (error) {
      if (this.leaves !== leaves) return;
      log.error("Failed to connect to LiveKit", { url: request.url, error: errorText(error) });
      this.reportError(JOIN_FAILED);
      this.sounds.voiceConnectError();
      this.leaveVoice(true, false);
      clearOwnVoiceState();
      return;
    }
    if (this.leaves !== leaves) return;
    await this.connection.handleVoiceToken(request);
  }

  private joinHost(): JoinHost {
    const session = this;
    return {
      get room() {
        return session.room;
      },
      createRoom: () => this.createRoom(),
      discardRoom: (room, failure) => this.discardRoom(room, failure),
      resolveUrl: (url, directUrl) => this.relay.resolve(url, directUrl),
      restoreLocalVoiceState: async (kind, channelId) => {
        await this.microphone.restoreLocalVoiceState(kind, channelId);
        const { camera, screen } = this.mediaToRestore;
        this.mediaToRestore = { camera: false, screen: false };
        if (kind !== "reconnect") return;
        if (camera) await this.media.enableCamera();
        if (screen) await this.media.enableScreenshare();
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
        this.mediaToRestore = this.media.dropForReconnect();
        this.audioPipeline.teardownAudioPipeline();
        this.remote.removeUnlockHandler();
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

  private get currentChannelId(): number | null {
    return this.connection.channelId;
  }

  setMuted = (muted: boolean): void => this.microphone.setMuted(muted);
  setDeafened = (deafened: boolean): void => this.microphone.setDeafened(deafened);
  setMicTestActive = (active: boolean): void => this.microphone.setMicTestActive(active);
  retryMicPermission = (): Promise<void> => this.microphone.retryMicPermission();

  setPttActive(held: boolean): void {
    this.audioPipeline.setPttHeld(held);
  }

  setPttMode(on: boolean): void {
    this.audioPipeline.setPttMode(on);
  }

  /** Where a new graph reads whether the push-to-talk key is down. */
  setPttKeySource(held: (() => boolean) | null): void {
    this.audioPipeline.pttKeyHeld = held;
  }

  private maybeAutoCalibrateOnFirstJoin(): void {
    if (!needsAutoCalibration()) return;
    this.autoCalibration?.stop();
    this.autoCalibration = new AutoCalibration(this.audioPipeline, {
      applySensitivity: (sensitivity) => this.audioPipeline.setVoiceSensitivity(sensitivity),
      onApplied: (result) => showToast(translate("voice.auto_calibrated", { value: result.sensitivity }), "info"),
    });
  }

  handleActiveSpeakersChanged(identities: readonly string[]): void {
    const channelId = this.currentChannelId;
    if (channelId !== null) this.speaking.activeSpeakersChanged(channelId, identities);
  }

  leaveVoice(sendLeave = true, playSound = true): void {
    this.leaves++;
    this.mediaToRestore = { camera: false, screen: false };
    this.connection.reset();
    this.speaking.clear();
    this.audioPipeline.teardownAudioPipeline();
    this.remote.removeUnlockHandler();
    this.media.stopAll();
    if (sendLeave && this.ws) this.send("voice_leave", {});
    this.audioElements.cleanupAllAudioElements();
    const room = this.room;
    let disconnected: Promise<unknown> = Promise.resolve();
    if (room) {
      this.room = null;
      this.syncModuleRooms();
      room.setListener(null);
      disconnected = room
        .disconnect()
        .catch((e: unknown) => log.warn("room.disconnect() error (non-fatal)", { error: errorText(e) }));
      if (playSound) this.sounds.voiceLeave();
    }
    // The room's goodbye still goes through the relay; then it ends with its secret.
    this.relay.release(disconnected);
    setLocalCamera(false);
    setLocalScreenshare(false);
    setVoiceConnectStatus("idle");
    log.info("Left voice session");
  }

  /** Whether a call in this channel has its media room connected. */
  callLive(channelId: number): boolean {
    return this.connection.kind === "connected" && this.connection.channelId === channelId && this.room !== null;
  }

  /** The service took the user out of this call's channel (it restarted, or lost the connection): the call ends and the user is told. */
  endedByService(channelId: number): void {
    if (this.connection.anyChannelId !== channelId) return;
    log.warn("Voice session ended by the service", { channelId });
    this.leaveVoice(false);
    this.reportError(LOST_DISCONNECTED);
  }

  cleanupAll(): void {
    this.leaveVoice(false);
    this.autoCalibration?.stop();
    this.autoCalibration = null;
    this.setOnError(null);
    this.clearOnRemoteVideo();
    this.ws = null;
    this.relay.serverHost = null;
    this.relay.release();
  }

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
