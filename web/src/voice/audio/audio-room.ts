// What the audio engine needs of the media room, and nothing more. The voice
// session's media room is one (session/livekit-room.ts); tests fill it with fakes.

export interface CaptureProcessing {
  echoCancellation: boolean;
  noiseSuppression: boolean;
  autoGainControl: boolean;
}

/** Options a track processor is started with: the captured track and, maybe, the room's audio context. */
export interface TrackProcessorOptions {
  track: MediaStreamTrack;
  audioContext?: AudioContext;
}

/**
 * The last node of a processor's audio graph and its context: a capture graph
 * built in that context reads the node itself, which saves the engine's
 * buffering of a track between two contexts (a render period and more).
 */
export interface ProcessorOutput {
  readonly node: AudioNode;
  readonly context: AudioContext;
}

/** A processor attached to the microphone track, turning the captured track into `processedTrack`. */
export interface AudioTrackProcessor {
  readonly name: string;
  init(options: TrackProcessorOptions): Promise<void>;
  restart(options: TrackProcessorOptions): Promise<void>;
  destroy(): Promise<void>;
  readonly processedTrack?: MediaStreamTrack;
  /** Present while the processor runs its graph on this page. */
  readonly output?: ProcessorOutput;
}

/** What sends the microphone to the media server; the library makes a new one on every (re)publish. */
export interface MicrophoneSender {
  replaceTrack(track: MediaStreamTrack | null): Promise<void>;
}

/** A capture as the library restarts it: a missing device becomes the system default. */
export interface CaptureOptions extends CaptureProcessing {
  deviceId?: ConstrainDOMString;
}

/** The published microphone, as the media library keeps it. */
export interface MicrophoneTrack {
  /** What the library sends: the processor's output while one runs, else the capture. */
  readonly mediaStreamTrack: MediaStreamTrack;
  /** The constraints the capture was made with; a restart without options reuses them. */
  readonly constraints: MediaTrackConstraints;
  /** The current sender; absent until published and while being republished. */
  readonly sender?: MicrophoneSender;
  getProcessor(): { readonly processedTrack?: MediaStreamTrack; readonly output?: ProcessorOutput } | undefined;
  setProcessor(processor: AudioTrackProcessor): Promise<void>;
  stopProcessor(): Promise<void>;
  /** Captures again: with options, exactly these replace the constraints; without, the constraints stay. */
  restartTrack(options?: CaptureOptions): Promise<void>;
}

export type AudioDeviceKind = "audioinput" | "audiooutput";

export interface RemoteAudioPublication {
  readonly source: string;
  setSubscribed(subscribed: boolean): void;
}

export interface RemoteAudioParticipant {
  readonly identity: string;
  readonly audioTrackPublications: ReadonlyMap<string, RemoteAudioPublication>;
}

/** A subscribed remote audio track. */
export interface RemoteAudioTrack {
  readonly sid?: string;
  readonly source: string;
  readonly mediaStreamTrack: MediaStreamTrack;
  attach(element: HTMLMediaElement): HTMLMediaElement;
  /** Detaches from every element, returning them. */
  detach(): HTMLMediaElement[];
}

export interface AudioRoom {
  /** The published microphone track, or null. */
  microphoneTrack(): MicrophoneTrack | null;
  setMicrophoneEnabled(enabled: boolean): Promise<unknown>;
  listDevices(kind: AudioDeviceKind): Promise<MediaDeviceInfo[]>;
  /**
   * Captures from this device: exactly (the library keeps `{exact}` through
   * mutes and restarts), or, with `exact` false, preferably. A muted microphone
   * switches when it is unmuted.
   */
  switchActiveDevice(kind: AudioDeviceKind, deviceId: string, exact?: boolean): Promise<unknown>;
  remoteParticipants(): Iterable<RemoteAudioParticipant>;
  /** Calls back with whether audio may play; returns the unsubscribe. */
  onAudioPlaybackChanged(listener: (canPlay: boolean) => void): () => void;
  /**
   * Calls back whenever the media library changed the microphone by itself
   * (restart, end, new input device, resumed upstream, processor, publication
   * or its removal); returns the unsubscribe.
   */
  onMicrophoneReplaced(listener: () => void): () => void;
  /**
   * Calls back, at once and before the sender has sent anything, with every
   * sender the library makes for the microphone; returns the unsubscribe.
   */
  onMicrophoneSender(listener: (sender: MicrophoneSender) => void): () => void;
}

export const MICROPHONE_SOURCE = "microphone";
export const SCREEN_SHARE_AUDIO_SOURCE = "screen_share_audio";

/** "user-" and digits is a user; anything else is 0 (no user). */
export function userIdFromIdentity(identity: string): number {
  const m = /^user-(\d+)$/.exec(identity);
  if (!m) return 0;
  const id = Number(m[1]);
  return Number.isSafeInteger(id) ? id : 0;
}
