// The media backend on livekit-client: rooms, their events, and captured tracks.
import {
  ConnectionState,
  createLocalScreenTracks,
  createLocalVideoTrack,
  DisconnectReason,
  LocalTrack,
  ParticipantEvent,
  Room,
  RoomEvent,
  Track,
  TrackEvent,
  type LocalAudioTrack,
  type LocalTrackPublication,
  type Participant,
  type RemoteParticipant as LkRemoteParticipant,
  type RemoteTrack as LkRemoteTrack,
  type RemoteTrackPublication,
  type RoomEventCallbacks,
} from "livekit-client";
import type { MicrophoneSender, MicrophoneTrack } from "../audio";
import type {
  LocalMediaTrack,
  LocalParticipant,
  LocalPublication,
  MediaBackend,
  MediaRoom,
  PeerConnectionInfo,
  RemoteParticipant,
  RemotePublication,
  RemoteTrack,
  RoomListener,
  RoomOptions,
  RtpSender,
  ServerView,
} from "./media-room";

const asSource = (source: string): Track.Source => source as Track.Source;

function localPublication(p: LocalTrackPublication): LocalPublication {
  return {
    trackSid: p.trackSid,
    source: p.source,
    kind: p.kind,
    isMuted: p.isMuted,
    track: p.track,
  };
}

function asLocalTrack(track: LocalMediaTrack): LocalTrack {
  if (!(track instanceof LocalTrack)) throw new Error("not a track captured by this page");
  return track;
}

/**
 * The server's account of a participant (its ParticipantInfo): the library keeps the
 * newest on the participant, replacing the object with each join answer and update.
 */
interface ParticipantInternals {
  participantInfo?: { tracks: { sid: string }[] };
}

/** The transports' peer connections: kept by the engine, not part of the library's public surface. */
interface EngineInternals {
  pcManager?: { publisher?: { pc?: RTCPeerConnection }; subscriber?: { pc?: RTCPeerConnection } };
}

// The events after which the library has put another track on the microphone's sender.
const MIC_TRACK_REPLACED = [
  TrackEvent.Restarted,
  TrackEvent.Ended,
  TrackEvent.UpstreamResumed,
  TrackEvent.TrackProcessorUpdate,
] as const;

function watchMicrophone(room: Room, micTrack: () => LocalAudioTrack | undefined, listener: () => void): () => void {
  let watched: LocalAudioTrack | undefined;
  const follow = (): void => {
    const track = micTrack();
    if (track === watched) return;
    for (const event of MIC_TRACK_REPLACED) watched?.off(event, listener);
    watched = track;
    for (const event of MIC_TRACK_REPLACED) watched?.on(event, listener);
  };
  const onPublished = (publication: LocalTrackPublication): void => {
    follow();
    if (publication.source === Track.Source.Microphone) listener();
  };
  // A republish takes the publication away first: the senders then carry nothing until it is back.
  const onUnpublished = (publication: LocalTrackPublication): void => {
    if (publication.source === Track.Source.Microphone) listener();
  };
  const onDevice = (kind: MediaDeviceKind): void => {
    if (kind === "audioinput") listener();
  };
  follow();
  room.on(RoomEvent.LocalTrackPublished, onPublished);
  room.on(RoomEvent.LocalTrackUnpublished, onUnpublished);
  room.on(RoomEvent.ActiveDeviceChanged, onDevice);
  return () => {
    room.off(RoomEvent.LocalTrackPublished, onPublished);
    room.off(RoomEvent.LocalTrackUnpublished, onUnpublished);
    room.off(RoomEvent.ActiveDeviceChanged, onDevice);
    for (const event of MIC_TRACK_REPLACED) watched?.off(event, listener);
    watched = undefined;
  };
}

function wrapRoom(room: Room): MediaRoom {
  const lp = room.localParticipant;
  return {
    ...microphoneOf(room),
    listDevices: (kind) => Room.getLocalDevices(kind),
    switchActiveDevice: (kind, deviceId, exact = true) => room.switchActiveDevice(kind, deviceId, exact),
    onAudioPlaybackChanged(playback) {
      const handler = (canPlay: boolean) => playback(canPlay);
      room.on(RoomEvent.AudioPlaybackStatusChanged, handler);
      return () => {
        room.off(RoomEvent.AudioPlaybackStatusChanged, handler);
      };
    },
    get name() {
      return room.name;
    },
    get state() {
      return room.state === ConnectionState.Connected ? "connected" : String(room.state);
    },
    localParticipant: wrapLocalParticipant(lp),
    remoteParticipants: () => [...room.remoteParticipants.values()].map(remote),
    connect: (url, token) => room.connect(url, token),
    disconnect: () => room.disconnect(),
    startAudio: () => room.startAudio(),
    setListener: roomEvents(room),
    peerConnections() {
      const manager = (room.engine as unknown as EngineInternals).pcManager;
      if (!manager) throw new Error("the room's engine has no peer connections");
      const info = (pc?: RTCPeerConnection): PeerConnectionInfo | undefined => pc ?? undefined;
      return { publisher: info(manager.publisher?.pc), subscriber: info(manager.subscriber?.pc) };
    },
    serverView: serverViewOf(lp),
  };
}

const remote = (p: LkRemoteParticipant): RemoteParticipant => p as unknown as RemoteParticipant;

/**
 * Hands the room's events to the one listener set, and is subscribed to the
 * library's only while there is one.
 */
function roomEvents(room: Room): (next: RoomListener | null) => void {
  let listener: RoomListener | null = null;
  let wired: (() => void) | null = null;
  const handlers = roomHandlers(room, () => listener);
  const wire = (): (() => void) => {
    const entries = Object.entries(handlers) as [keyof RoomEventCallbacks, (...args: never[]) => void][];
    for (const [event, handler] of entries) room.on(event, handler as never);
    return () => {
      for (const [event, handler] of entries) room.off(event, handler as never);
    };
  };
  return (next) => {
    listener = next;
    if (next && !wired) wired = wire();
    if (!next && wired) {
      wired();
      wired = null;
    }
  };
}

/** The library's room events in the listener's terms. */
function roomHandlers(room: Room, listener: () => RoomListener | null): Partial<RoomEventCallbacks> {
  return {
    trackSubscribed: (track: LkRemoteTrack, publication: RemoteTrackPublication, participant) =>
      listener()?.trackSubscribed(
        track as unknown as RemoteTrack,
        publication as unknown as RemotePublication,
        remote(participant),
      ),
    trackUnsubscribed: (track: LkRemoteTrack, publication: RemoteTrackPublication, participant) =>
      listener()?.trackUnsubscribed(
        track as unknown as RemoteTrack,
        publication as unknown as RemotePublication,
        remote(participant),
      ),
    disconnected: (reason?: DisconnectReason) =>
      listener()?.disconnected(
        reason === undefined ? "unknown" : (DisconnectReason[reason] ?? String(reason)),
        reason === DisconnectReason.CLIENT_INITIATED,
      ),
    participantConnected: (p) => listener()?.participantConnected(remote(p)),
    participantDisconnected: (p) => listener()?.participantDisconnected(remote(p)),
    activeSpeakersChanged: (speakers: Participant[]) =>
      listener()?.activeSpeakersChanged(speakers.map((s) => s.identity)),
    audioPlaybackChanged: (playing: boolean) => listener()?.audioPlaybackChanged(playing),
    localTrackPublished: (publication: LocalTrackPublication) =>
      listener()?.localTrackPublished(localPublication(publication)),
    reconnecting: () => listener()?.reconnecting(),
    reconnected: () => listener()?.reconnected(),
    signalReconnecting: () => listener()?.signalReconnecting(),
    mediaDevicesError: (error: Error) => listener()?.mediaDevicesError(error),
    connectionQualityChanged: (quality, participant: Participant) =>
      listener()?.connectionQualityChanged(
        String(quality),
        participant.identity,
        participant.identity === room.localParticipant.identity,
      ),
  };
}

function wrapLocalParticipant(lp: Room["localParticipant"]): LocalParticipant {
  return {
    get identity() {
      return lp.identity;
    },
    setMicrophoneEnabled: (enabled) => lp.setMicrophoneEnabled(enabled),
    setCameraEnabled: (enabled) => lp.setCameraEnabled(enabled),
    setScreenShareEnabled: (enabled) => lp.setScreenShareEnabled(enabled),
    publication(source) {
      const p = lp.getTrackPublication(asSource(source));
      return p ? localPublication(p) : undefined;
    },
    publications: () => [...lp.trackPublications.values()].map(localPublication),
    publishTrack: (track, options) =>
      lp.publishTrack(asLocalTrack(track), {
        source: asSource(options.source),
        simulcast: options.simulcast,
        ...(options.videoEncoding ? { videoEncoding: options.videoEncoding } : {}),
      }),
    unpublishTrack: (track) => lp.unpublishTrack(asLocalTrack(track)),
  };
}

/** The server's newest account of the own publications, stamped anew each time the library replaces it. */
function serverViewOf(lp: Room["localParticipant"]): () => ServerView | null {
  let lastInfo: object | undefined;
  let stamp = 0;
  return () => {
    const info = (lp as unknown as ParticipantInternals).participantInfo;
    if (!info) return null;
    if (info !== lastInfo) {
      lastInfo = info;
      stamp += 1;
    }
    return { stamp, trackSids: info.tracks.map((t) => t.sid) };
  };
}

type MicrophoneCalls = Pick<
  MediaRoom,
  | "microphoneTrack"
  | "setMicrophoneEnabled"
  | "publishMicrophone"
  | "onMicrophoneReplaced"
  | "onMicrophoneSender"
  | "hasMicrophoneProcessor"
  | "microphoneSender"
>;

/** The microphone on the library: its capture and publication, its track, and its sender. */
function microphoneOf(room: Room): MicrophoneCalls {
  const lp = room.localParticipant;
  const micTrack = (): LocalAudioTrack | undefined =>
    lp.getTrackPublication(Track.Source.Microphone)?.track as LocalAudioTrack | undefined;
  return {
    microphoneTrack: (): MicrophoneTrack | null => micTrack() ?? null,
    setMicrophoneEnabled: (enabled) => lp.setMicrophoneEnabled(enabled),
    async publishMicrophone(deviceId) {
      // A device asked for by id is tried exactly, then preferred (the library's retry).
      const [track] = await lp.createTracks({ audio: deviceId ? { deviceId } : true });
      if (!track) throw new Error("the capture gave no microphone track");
      try {
        // Muted until the gate's graph is on the sender: nothing raw goes out first.
        await track.mute();
        await lp.publishTrack(track, { source: Track.Source.Microphone });
      } catch (e) {
        track.stop();
        throw e;
      }
      return track.mediaStreamTrack.getSettings().deviceId ?? "";
    },
    onMicrophoneReplaced: (replaced) => watchMicrophone(room, micTrack, replaced),
    onMicrophoneSender(created) {
      // Emitted right after the transceiver is added, before the offer that lets it send.
      const handler = (sender: RTCRtpSender, track: Track): void => {
        if (track.source === Track.Source.Microphone) created(sender as MicrophoneSender);
      };
      lp.on(ParticipantEvent.LocalSenderCreated, handler);
      return () => {
        lp.off(ParticipantEvent.LocalSenderCreated, handler);
      };
    },
    hasMicrophoneProcessor: () => micTrack()?.getProcessor() !== undefined,
    microphoneSender: (): RtpSender | null => micTrack()?.sender ?? null,
  };
}

export const livekitBackend: MediaBackend = {
  createRoom(options: RoomOptions): MediaRoom {
    return wrapRoom(new Room(options));
  },
  createCameraTrack: (options) => createLocalVideoTrack(options),
  async createScreenTracks(options) {
    return createLocalScreenTracks({
      audio: options.audio,
      ...(options.resolution ? { resolution: options.resolution } : {}),
      ...(options.contentHint ? { contentHint: options.contentHint as "detail" } : {}),
    });
  },
};
