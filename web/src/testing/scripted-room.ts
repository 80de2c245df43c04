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
  ServerView,
  VideoResolution,
} from "../voice/session/media-room";
import { handleTrackEnded, LibraryMicrophone, LibrarySender, type DeviceConstraint } from "./library-microphone";

/** The offer and answer that let a new sender send: a few turns of the event loop. */
const negotiation = async (): Promise<void> => {
  for (let i = 0; i < 3; i++) await Promise.resolve();
};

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

/**
 * A room of livekit-client 2.18 as the session sees it through MediaRoom. The
 * microphone follows the library (library-microphone.ts); publishing, removing
 * and republishing it follow LocalParticipant (participant/LocalParticipant.ts):
 * every publish makes a new sender, announced (LocalSenderCreated) before the
 * negotiation that lets it send, and the publication follows the server's answer.
 */
export class ScriptedRoom implements MediaRoom {
  name = "";
  state = "disconnected";
  listener: RoomListener | null = null;
  connects: { url: string; token: string; deferred: Deferred }[] = [];
  disconnects = 0;
  /** The input devices the system has now. */
  inputs: string[] = ["default", "usb-mic"];
  /** The cameras listed, named as after the library's grant. */
  cameras: { deviceId: string; label: string }[] = [];
  /** The published microphone, or null. */
  mic: LibraryMicrophone | null = null;
  /** Every sender made for the microphone, in order. */
  readonly micSenders: LibrarySender[] = [];
  /** Makes every capture fail with this error. */
  micError: unknown = null;
  published: { track: LocalMediaTrack; options: PublishOptions }[] = [];
  unpublished: LocalMediaTrack[] = [];
  publishError: unknown = null;
  muteCalls: boolean[] = [];
  switched: [string, string][] = [];
  remotes: RemoteParticipant[] = [];
  readonly localParticipant;
  private readonly micChanged = new Set<() => void>();
  private readonly senderCreated = new Set<(sender: LibrarySender) => void>();
  /** Room.options.audioCaptureDefaults: what a capture without options asks for. */
  private readonly captureDefaults: MediaTrackConstraints;
  /** The microphone's publication exists (between the server's answer and an unpublish). */
  private micPublished = false;
  /** Participant.participantInfo: the join answer's account, then each server update about this participant. */
  private view: ServerView | null = null;
  /** The library's handling of the capture's end (handleTrackEnded), while it runs. */
  private endedHandling: Promise<void> | null = null;

  get micEnabled(): boolean {
    return this.mic !== null;
  }

  /** The device a capture with these constraints gets, as the engine picks it. */
  readonly capture = (constraints: MediaTrackConstraints): string => {
    if (this.micError) throw this.micError;
    const c = constraints.deviceId as DeviceConstraint | undefined;
    if (c !== undefined && typeof c === "object" && "exact" in c) {
      if (this.inputs.includes(c.exact)) return c.exact;
      throw namedError("OverconstrainedError");
    }
    const wanted = c === undefined ? "default" : typeof c === "string" ? c : c.ideal;
    if (this.inputs.includes(wanted)) return wanted;
    const any = this.inputs[0];
    if (any === undefined) throw namedError("NotFoundError");
    return any;
  };

  /** The device goes away: the capture on it ends, and the library handles it (restart on the default). */
  unplug(deviceId: string): Promise<void> {
    this.inputs = this.inputs.filter((d) => d !== deviceId);
    const mic = this.mic;
    if (!mic || mic.deviceId !== deviceId || mic.ended) return Promise.resolve();
    mic.end();
    return this.endedHandling ?? Promise.resolve();
  }

  constructor(readonly options: RoomOptions) {
    this.captureDefaults = { ...options.audioCaptureDefaults };
    const room = this;
    const micPublication = (): LocalPublication | undefined => {
      const mic = room.mic;
      return mic && room.micPublished
        ? {
            trackSid: "TR_mic",
            source: "microphone",
            kind: "audio",
            isMuted: mic.isMuted,
            track: {
              mediaStreamTrack: mic.mediaStreamTrack,
              mute: () => (room.muteCalls.push(true), mic.mute()),
              unmute: () => (room.muteCalls.push(false), mic.unmute()),
            },
          }
        : undefined;
    };
    this.localParticipant = {
      identity: "user-1",
      // LocalParticipant.setTrackEnabled: mute or unmute a publication; capture and publish live when there is none.
      async setMicrophoneEnabled(enabled: boolean) {
        if (!enabled) return room.mic?.mute();
        if (room.mic) return room.mic.unmute();
        await room.publishMic(room.newMic(room.captureDefaults, false));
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

  private newMic(constraints: MediaTrackConstraints, muted: boolean): LibraryMicrophone {
    const mic = new LibraryMicrophone(this.capture, constraints, muted);
    mic.changed.add(() => this.emitMicChanged());
    mic.onEnded = () => {
      this.endedHandling = handleTrackEnded(mic);
    };
    return mic;
  }

  private emitMicChanged(): void {
    for (const l of [...this.micChanged]) l();
  }

  // publishOrRepublishTrack: createSender, LocalSenderCreated, negotiate, then the publication and LocalTrackPublished.
  private async publishMic(mic: LibraryMicrophone): Promise<void> {
    this.mic = mic;
    const sender = new LibrarySender(mic.mediaStreamTrack);
    mic.sender = sender;
    this.micSenders.push(sender);
    for (const l of [...this.senderCreated]) l(sender);
    await negotiation();
    sender.goLive();
    this.micPublished = true;
    this.emitMicChanged();
    this.listener?.localTrackPublished(this.localParticipant.publication("microphone")!);
  }

  // unpublishTrack: the sender is dropped (its transceiver made inactive), then LocalTrackUnpublished.
  private unpublishMic(): void {
    const mic = this.mic;
    if (!mic?.sender) return;
    mic.sender.closed = true;
    mic.sender = undefined;
    this.micPublished = false;
    this.emitMicChanged();
  }

  /** Room.handleSignalRestarted -> republishAllTracks(undefined, true): unpublish, restart a live capture, publish anew. */
  async republish(): Promise<void> {
    const mic = this.mic;
    if (!mic) return;
    this.unpublishMic();
    if (!mic.isMuted) await mic.restartTrack();
    await this.publishMic(mic);
  }

  // Room.switchActiveDevice("audioinput"): the capture defaults and every microphone get the device (setDeviceId).
  async switchActiveDevice(kind: string, deviceId: string, exact = true) {
    this.switched.push([kind, deviceId]);
    if (kind !== "audioinput") return true;
    const constraint: DeviceConstraint = exact ? { exact: deviceId } : deviceId;
    this.captureDefaults.deviceId = constraint;
    await this.mic?.setDeviceId(constraint);
    return true;
  }

  /** Captures through LocalParticipant.createTracks (the capture defaults, this device), published muted. */
  async publishMicrophone(deviceId: string | null): Promise<string> {
    let constraints: MediaTrackConstraints = deviceId
      ? { ...this.captureDefaults, deviceId: { exact: deviceId } }
      : { ...this.captureDefaults };
    try {
      this.capture(constraints);
    } catch (e) {
      if (!deviceId) throw e;
      constraints = { ...this.captureDefaults, deviceId: { ideal: deviceId } }; // the library's retry
    }
    const mic = this.newMic(constraints, true);
    await this.publishMic(mic);
    return mic.deviceId;
  }

  microphoneTrack() {
    return this.micPublished ? this.mic : null;
  }
  setMicrophoneEnabled(enabled: boolean) {
    return this.localParticipant.setMicrophoneEnabled(enabled);
  }
  async listDevices(kind: string) {
    if (kind === "videoinput") return this.cameras.map((c) => ({ ...c, groupId: "", kind }) as MediaDeviceInfo);
    return kind === "audioinput" ? this.inputs.map((deviceId) => ({ deviceId, kind }) as MediaDeviceInfo) : [];
  }
  remoteParticipants() {
    return this.remotes;
  }
  onAudioPlaybackChanged() {
    return () => undefined;
  }
  onMicrophoneReplaced(listener: () => void) {
    this.micChanged.add(listener);
    return () => void this.micChanged.delete(listener);
  }
  onMicrophoneSender(listener: (sender: LibrarySender) => void) {
    this.senderCreated.add(listener);
    return () => void this.senderCreated.delete(listener);
  }
  connect(url: string, token: string): Promise<void> {
    return new Promise((resolve, reject) => {
      this.connects.push({
        url,
        token,
        deferred: {
          resolve: () => {
            this.state = "connected";
            // The join answer: the participant as the server made it, nothing published yet.
            this.serverSays([]);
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
  /** The transports' statistics entries, as the engine reports them; null: no peer connections. */
  transportStats: Map<string, Record<string, unknown>> | null = null;
  peerConnections() {
    const stats = this.transportStats;
    if (!stats) return {};
    const info = {
      iceConnectionState: "connected",
      iceGatheringState: "complete",
      connectionState: "connected",
      signalingState: "stable",
      getStats: async () => new Map(stats),
    };
    return { publisher: info };
  }
  hasMicrophoneProcessor() {
    return this.mic?.processor !== undefined;
  }
  microphoneSender() {
    return this.mic?.sender ?? null;
  }
  serverView() {
    return this.view;
  }
  /** The server sends its account of this participant: these tracks, by default what the page publishes. */
  serverSays(trackSids = this.localParticipant.publications().map((p) => p.trackSid)): void {
    this.view = { stamp: (this.view?.stamp ?? 0) + 1, trackSids };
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
