// What the voice session needs of a media room, and nothing more. The page fills
// it from livekit-client (livekit-room.ts); tests script it (scripted-room.ts).
import type {
  AudioDeviceKind,
  AudioRoom,
  CaptureProcessing,
  MicrophoneTrack,
  RemoteAudioParticipant,
  RemoteAudioTrack,
} from "../audio";

export const CAMERA_SOURCE = "camera";
export const SCREEN_SHARE_SOURCE = "screen_share";

export interface VideoResolution {
  width: number;
  height: number;
  frameRate: number;
}

export interface VideoEncoding {
  maxBitrate: number;
  maxFramerate: number;
}

export interface RoomOptions {
  adaptiveStream: boolean;
  dynacast: boolean;
  webAudioMix: boolean;
  audioCaptureDefaults: CaptureProcessing;
  videoCaptureDefaults: { resolution: VideoResolution };
  publishDefaults: {
    audioPreset: { maxBitrate: number };
    dtx: boolean;
    red: boolean;
    videoEncoding: VideoEncoding;
    screenShareEncoding: VideoEncoding;
  };
}

export interface PublishOptions {
  source: string;
  simulcast: boolean;
  videoEncoding?: VideoEncoding;
}

/** A track this page captured (camera, screen, screen audio). */
export interface LocalMediaTrack {
  readonly kind: string;
  readonly mediaStreamTrack: MediaStreamTrack;
  stop(): void;
}

/** One of the own published tracks. */
export interface LocalPublication {
  readonly trackSid: string;
  readonly source: string;
  readonly kind: string;
  readonly isMuted: boolean;
  readonly track?: {
    readonly mediaStreamTrack: MediaStreamTrack;
    mute(): Promise<unknown>;
    unmute(): Promise<unknown>;
  };
}

export interface LocalParticipant {
  readonly identity: string;
  setMicrophoneEnabled(enabled: boolean): Promise<unknown>;
  setCameraEnabled(enabled: boolean): Promise<unknown>;
  setScreenShareEnabled(enabled: boolean): Promise<unknown>;
  publication(source: string): LocalPublication | undefined;
  publications(): LocalPublication[];
  publishTrack(track: LocalMediaTrack, options: PublishOptions): Promise<unknown>;
  unpublishTrack(track: LocalMediaTrack): Promise<unknown>;
}

export interface RemotePublication {
  readonly trackSid: string;
  readonly source: string;
  readonly kind: string;
  readonly isSubscribed: boolean;
  readonly isEnabled: boolean;
  readonly track?: { readonly mediaStreamTrack: MediaStreamTrack };
  setSubscribed(subscribed: boolean): void;
}

export interface RemoteParticipant extends RemoteAudioParticipant {
  readonly trackPublications: ReadonlyMap<string, RemotePublication>;
}

export interface RemoteTrack extends RemoteAudioTrack {
  readonly kind: string;
}

/** The state of one peer connection, as diagnostics read it. */
export interface PeerConnectionInfo {
  readonly iceConnectionState: string;
  readonly iceGatheringState: string;
  readonly connectionState: string;
  readonly signalingState: string;
  getStats(): Promise<RTCStatsReport | Map<string, Record<string, unknown>>>;
}

/** The room's events; a discarded room is given null and tells nobody any more. */
export interface RoomListener {
  trackSubscribed(track: RemoteTrack, publication: RemotePublication, participant: RemoteParticipant): void;
  trackUnsubscribed(track: RemoteTrack, publication: RemotePublication, participant: RemoteParticipant): void;
  /** `clientInitiated`: this page asked for the disconnect. */
  disconnected(reason: string, clientInitiated: boolean): void;
  participantConnected(participant: RemoteParticipant): void;
  participantDisconnected(participant: RemoteParticipant): void;
  activeSpeakersChanged(identities: string[]): void;
  audioPlaybackChanged(canPlay: boolean): void;
  localTrackPublished(publication: LocalPublication): void;
  reconnecting(): void;
  reconnected(): void;
  signalReconnecting(): void;
  mediaDevicesError(error: unknown): void;
  connectionQualityChanged(quality: string, identity: string, isLocal: boolean): void;
}

/** The media server's newest account of the local participant, as the library keeps it. */
export interface ServerView {
  /** Grows with every account the server sent: a larger stamp came later. */
  readonly stamp: number;
  /** The tracks the server holds as published by this participant. */
  readonly trackSids: readonly string[];
}

export interface MediaRoom extends AudioRoom {
  readonly name: string;
  /** This run's devices of a kind, named (the library asks for the grant the names need). */
  listDevices(kind: AudioDeviceKind | "videoinput"): Promise<MediaDeviceInfo[]>;
  readonly state: string;
  readonly localParticipant: LocalParticipant;
  remoteParticipants(): Iterable<RemoteParticipant>;
  microphoneTrack(): MicrophoneTrack | null;
  connect(url: string, token: string): Promise<void>;
  disconnect(): Promise<void>;
  startAudio(): Promise<void>;
  setListener(listener: RoomListener | null): void;
  /** The engine's two peer connections; throws when the library's internals are not where expected. */
  peerConnections(): { publisher?: PeerConnectionInfo; subscriber?: PeerConnectionInfo };
  /** The microphone track has a processor attached. */
  hasMicrophoneProcessor(): boolean;
  /**
   * Captures the microphone (this device when there, else the default) and
   * publishes it muted; answers the id of the device captured.
   */
  publishMicrophone(deviceId: string | null): Promise<string>;
  /** What sends the microphone, once published. */
  microphoneSender(): RtpSender | null;
  /** Null until the server has said anything about the local participant. */
  serverView(): ServerView | null;
}

export interface RtpSender {
  readonly track: MediaStreamTrack | null;
  getParameters(): RTCRtpSendParameters;
  setParameters(parameters: RTCRtpSendParameters): Promise<void>;
}

export interface ScreenCaptureOptions {
  audio: boolean;
  resolution?: VideoResolution;
  contentHint?: string;
}

/** Rooms and captured tracks; one per page. */
export interface MediaBackend {
  /** An engine loaded on first use: settles once it is there, rejects when it cannot be loaded. */
  load?(): Promise<void>;
  /** Throws while an engine loaded on first use is not there. */
  createRoom(options: RoomOptions): MediaRoom;
  createCameraTrack(options: { resolution: VideoResolution; deviceId?: string }): Promise<LocalMediaTrack>;
  createScreenTracks(options: ScreenCaptureOptions): Promise<LocalMediaTrack[]>;
}
