// A media backend for tests: every room's connect waits for the test to settle
// it, publications and remote participants are plain objects, and events are
// raised by hand.
import type {
  LocalMediaTrack,
  LocalPublication,
  MediaBackend,
  MediaRoom,
  PublishOptions,
  RemoteParticipant,
  RemotePublication,
  RemoteTrack,
  RoomListener,
  RoomOptions,
  ScreenCaptureOptions,
  VideoResolution,
} from "../voice/session/media-room";

interface Deferred {
  resolve(): void;
  reject(error: unknown): void;
}

export class ScriptedTrack implements LocalMediaTrack {
  stopped = false;
  readonly mediaStreamTrack = { id: `mst-${Math.random()}`, kind: this.kind } as unknown as MediaStreamTrack;
  constructor(readonly kind: string) {}
  stop(): void {
    this.stopped = true;
  }
}

type Constraint = { exact: string } | { ideal: string };

/**
 * The published microphone as livekit-client keeps it: a mute only disables
 * the capture and keeps its constraint (an `{exact}` device stays exact), a
 * device switch while muted waits for the unmute, and a restart stops the old
 * capture before asking for the new one.
 */
export class ScriptedMicrophone {
  deviceId: string;
  ended = false;
  pendingDeviceChange = false;
  readonly mediaStreamTrack = { id: `mic-${Math.random()}`, kind: "audio" } as unknown as MediaStreamTrack;
  constructor(
    private readonly room: ScriptedRoom,
    public constraint: Constraint,
    public muted: boolean,
  ) {
    this.deviceId = room.capture(constraint);
    // The library keeps the id it got when it differs from the one asked for.
    if ("ideal" in constraint || constraint.exact !== this.deviceId) this.constraint = { ideal: this.deviceId };
  }
  /** Captures anything: unmuted and not ended. */
  get live(): boolean {
    return !this.muted && !this.ended;
  }
  restart(constraint: Constraint = this.constraint): void {
    this.ended = true;
    this.deviceId = this.room.capture(constraint);
    this.constraint = constraint;
    this.ended = false;
    this.pendingDeviceChange = false;
  }
  async mute(): Promise<void> {
    this.muted = true;
    this.room.muteCalls.push(true);
  }
  async unmute(): Promise<void> {
    if (!this.muted) return;
    if (this.ended || this.pendingDeviceChange) this.restart();
    this.muted = false;
    this.room.muteCalls.push(false);
  }
}

export class ScriptedRoom implements MediaRoom {
  name = "";
  state = "disconnected";
  listener: RoomListener | null = null;
  connects: { url: string; token: string; deferred: Deferred }[] = [];
  disconnects = 0;
  /** The input devices the system has now. */
  inputs: string[] = ["default", "usb-mic"];
  mic: ScriptedMicrophone | null = null;
  /** What a capture without a device of its own asks for (a switch makes it exact). */
  captureDefault: Constraint = { ideal: "default" };
  /** Makes every capture fail with this error. */
  micError: unknown = null;
  published: { track: LocalMediaTrack; options: PublishOptions }[] = [];
  unpublished: LocalMediaTrack[] = [];
  publishError: unknown = null;
  muteCalls: boolean[] = [];
  switched: [string, string][] = [];
  remotes: RemoteParticipant[] = [];
  readonly localParticipant;

  get micEnabled(): boolean {
    return this.mic !== null;
  }

  /** The device a capture with this constraint gets, as the engine picks it. */
  capture(constraint: Constraint): string {
    if (this.micError) throw this.micError;
    if ("exact" in constraint) {
      if (this.inputs.includes(constraint.exact)) return constraint.exact;
      throw namedError("OverconstrainedError");
    }
    if (this.inputs.includes(constraint.ideal)) return constraint.ideal;
    const any = this.inputs[0];
    if (any === undefined) throw namedError("NotFoundError");
    return any;
  }

  /** The device goes away; the library restarts a live microphone on the default, as it does. */
  unplug(deviceId: string): void {
    this.inputs = this.inputs.filter((d) => d !== deviceId);
    const mic = this.mic;
    if (!mic || mic.deviceId !== deviceId) return;
    mic.ended = true;
    if (mic.muted) return;
    try {
      mic.restart({ ideal: "default" });
    } catch {
      void mic.mute();
    }
  }

  constructor(readonly options: RoomOptions) {
    const room = this;
    const micPublication = (): LocalPublication | undefined => {
      const mic = room.mic;
      return mic
        ? {
            trackSid: "TR_mic",
            source: "microphone",
            kind: "audio",
            isMuted: mic.muted,
            track: { mediaStreamTrack: mic.mediaStreamTrack, mute: () => mic.mute(), unmute: () => mic.unmute() },
          }
        : undefined;
    };
    this.localParticipant = {
      identity: "user-1",
      async setMicrophoneEnabled(enabled: boolean) {
        if (!enabled) return room.mic?.mute();
        if (room.mic) return room.mic.unmute();
        room.mic = new ScriptedMicrophone(room, room.captureDefault, false);
      },
      setCameraEnabled: async () => undefined,
      setScreenShareEnabled: async () => undefined,
      publication: (source: string) => (source === "microphone" ? micPublication() : undefined),
      publications: () => [micPublication()].filter((p): p is LocalPublication => p !== undefined),
      async publishTrack(track: LocalMediaTrack, options: PublishOptions) {
        if (room.publishError) throw room.publishError;
        room.published.push({ track, options });
      },
      async unpublishTrack(track: LocalMediaTrack) {
        room.unpublished.push(track);
      },
    };
  }

  async publishMicrophone(deviceId: string | null): Promise<string> {
    let constraint: Constraint = deviceId ? { exact: deviceId } : { ideal: "default" };
    try {
      this.capture(constraint);
    } catch (e) {
      if (!deviceId) throw e;
      constraint = { ideal: deviceId }; // the library's retry
    }
    this.mic = new ScriptedMicrophone(this, constraint, true);
    return this.mic.deviceId;
  }

  microphoneTrack() {
    return null;
  }
  setMicrophoneEnabled(enabled: boolean) {
    return this.localParticipant.setMicrophoneEnabled(enabled);
  }
  async listDevices(kind: string) {
    return kind === "audioinput" ? this.inputs.map((deviceId) => ({ deviceId, kind }) as MediaDeviceInfo) : [];
  }
  async switchActiveDevice(kind: string, deviceId: string, exact = true) {
    this.switched.push([kind, deviceId]);
    if (kind !== "audioinput") return true;
    const constraint: Constraint = exact ? { exact: deviceId } : { ideal: deviceId };
    this.captureDefault = constraint;
    const mic = this.mic;
    if (!mic) return true;
    if (mic.muted) {
      mic.constraint = constraint;
      mic.pendingDeviceChange = true;
      return true;
    }
    mic.restart(constraint);
    return true;
  }
  remoteParticipants() {
    return this.remotes;
  }
  onAudioPlaybackChanged() {
    return () => undefined;
  }
  readonly micReplacedListeners = new Set<() => void>();
  onMicrophoneReplaced(listener: () => void) {
    this.micReplacedListeners.add(listener);
    return () => void this.micReplacedListeners.delete(listener);
  }
  connect(url: string, token: string): Promise<void> {
    return new Promise((resolve, reject) => {
      this.connects.push({
        url,
        token,
        deferred: {
          resolve: () => {
            this.state = "connected";
            resolve();
          },
          reject,
        },
      });
    });
  }
  async disconnect() {
    this.disconnects++;
    this.state = "disconnected";
  }
  async startAudio() {}
  setListener(listener: RoomListener | null) {
    this.listener = listener;
  }
  peerConnections() {
    return {};
  }
  hasMicrophoneProcessor() {
    return false;
  }
  /** The microphone's sender: the maximum bitrate of its one encoding, as set. */
  readonly sender = {
    track: null,
    parameters: { encodings: [] } as unknown as RTCRtpSendParameters,
    getParameters(): RTCRtpSendParameters {
      return structuredClone(this.parameters);
    },
    async setParameters(parameters: RTCRtpSendParameters) {
      this.parameters = parameters;
    },
    get maxBitrate(): number | undefined {
      return this.parameters.encodings[0]?.maxBitrate;
    },
  };
  microphoneSender() {
    return this.mic ? this.sender : null;
  }

  /** Settles the newest connect. */
  settle(error?: unknown): void {
    const c = this.connects.at(-1);
    if (!c) throw new Error("no connect to settle");
    if (error === undefined) c.deferred.resolve();
    else c.deferred.reject(error);
  }
}

export function remoteParticipant(userId: number): RemoteParticipant {
  return {
    identity: `user-${userId}`,
    audioTrackPublications: new Map(),
    trackPublications: new Map(),
  };
}

export function remoteTrack(kind: string): RemoteTrack {
  return {
    kind,
    source: kind === "audio" ? "microphone" : "camera",
    mediaStreamTrack: { kind } as unknown as MediaStreamTrack,
    attach: (el: HTMLMediaElement) => el,
    detach: () => [],
  };
}

export function remotePublication(source: string, kind: string): RemotePublication & { subscribed: boolean[] } {
  const subscribed: boolean[] = [];
  return {
    trackSid: `TR_${source}`,
    source,
    kind,
    isSubscribed: true,
    isEnabled: true,
    subscribed,
    setSubscribed: (s: boolean) => void subscribed.push(s),
  };
}

export class ScriptedBackend implements MediaBackend {
  rooms: ScriptedRoom[] = [];
  cameraRequests: { resolution: VideoResolution; deviceId?: string }[] = [];
  screenRequests: ScreenCaptureOptions[] = [];
  captured: ScriptedTrack[] = [];
  cameraError: unknown = null;
  screenError: unknown = null;
  screenHasAudio = true;

  createRoom(options: RoomOptions): ScriptedRoom {
    const room = new ScriptedRoom(options);
    this.rooms.push(room);
    return room;
  }
  get last(): ScriptedRoom {
    const room = this.rooms.at(-1);
    if (!room) throw new Error("no room created");
    return room;
  }
  async createCameraTrack(options: { resolution: VideoResolution; deviceId?: string }) {
    this.cameraRequests.push(options);
    if (this.cameraError) throw this.cameraError;
    const track = new ScriptedTrack("video");
    this.captured.push(track);
    return track;
  }
  async createScreenTracks(options: ScreenCaptureOptions) {
    this.screenRequests.push(options);
    if (this.screenError) throw this.screenError;
    const tracks = [new ScriptedTrack("video"), ...(this.screenHasAudio ? [new ScriptedTrack("audio")] : [])];
    this.captured.push(...tracks);
    return tracks;
  }
}

export const namedError = (name: string): Error => Object.assign(new Error(name), { name });
