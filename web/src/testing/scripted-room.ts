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

export class ScriptedRoom implements MediaRoom {
  name = "";
  state = "disconnected";
  listener: RoomListener | null = null;
  connects: { url: string; token: string; deferred: Deferred }[] = [];
  disconnects = 0;
  micEnabled = false;
  /** Makes setMicrophoneEnabled(true) fail with this error. */
  micError: unknown = null;
  published: { track: LocalMediaTrack; options: PublishOptions }[] = [];
  unpublished: LocalMediaTrack[] = [];
  publishError: unknown = null;
  muteCalls: boolean[] = [];
  switched: [string, string][] = [];
  remotes: RemoteParticipant[] = [];
  readonly localParticipant;

  constructor(readonly options: RoomOptions) {
    const room = this;
    const micPublication = (): LocalPublication | undefined =>
      room.micEnabled
        ? {
            trackSid: "TR_mic",
            source: "microphone",
            kind: "audio",
            isMuted: room.muteCalls.at(-1) ?? false,
            track: {
              mediaStreamTrack: {} as MediaStreamTrack,
              mute: async () => void room.muteCalls.push(true),
              unmute: async () => void room.muteCalls.push(false),
            },
          }
        : undefined;
    this.localParticipant = {
      identity: "user-1",
      async setMicrophoneEnabled(enabled: boolean) {
        if (enabled && room.micError) throw room.micError;
        room.micEnabled = enabled;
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

  microphoneTrack() {
    return null;
  }
  setMicrophoneEnabled(enabled: boolean) {
    return this.localParticipant.setMicrophoneEnabled(enabled);
  }
  async listDevices() {
    return [];
  }
  async switchActiveDevice(kind: string, deviceId: string) {
    this.switched.push([kind, deviceId]);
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
  microphoneSender() {
    return null;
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
