// What the workspace's video views (grid, stage, stream previews) read of the
// voice session: which camera and screen-share tracks are subscribed, keyed by
// (user, kind), and a way to show one in a video element. The session
// implements it; tests use the fake below.
import type { AudioElements } from "./audio/remote-audio";

export type VideoKind = "camera" | "screenshare";

/** One subscribed remote video track. `trackId` changes when the user republishes. */
export interface RemoteVideoTrack {
  readonly userId: number;
  readonly kind: VideoKind;
  readonly trackId: string;
}

export type VideoTrackChange =
  | { readonly type: "added"; readonly track: RemoteVideoTrack }
  | { readonly type: "removed"; readonly userId: number; readonly kind: VideoKind };

/** Undoes one attach: stops showing the track in that element. Safe to call twice. */
export type Detach = () => void;

export interface VideoTracks {
  /** The remote tracks subscribed now, in arrival order. */
  list(): readonly RemoteVideoTrack[];
  /** Told of every arrival (also a replaced track: same key, new trackId) and departure. Returns the unsubscribe. */
  subscribe(listener: (change: VideoTrackChange) => void): () => void;
  /** Shows the remote track of (user, kind) in the element; null when no such track is subscribed. */
  attach(userId: number, kind: VideoKind, video: HTMLVideoElement): Detach | null;
  /** Shows the own published camera or screen share; null when it is not published. */
  attachLocal(kind: VideoKind, video: HTMLVideoElement): Detach | null;
}

/** Per-user playback controls over remote audio (percent, 100 = unchanged). */
export type UserAudioControls = Pick<
  AudioElements,
  "getUserVolume" | "setUserVolume" | "getUserMuted" | "setUserMuted" | "muteScreenshareAudio"
>;

export const videoTrackKey = (userId: number, kind: VideoKind): string => `${kind}:${userId}`;

/** A scriptable stand-in for tests and for the page before a session exists. */
export interface FakeVideoTracks extends VideoTracks {
  add(userId: number, kind: VideoKind, trackId?: string): void;
  remove(userId: number, kind: VideoKind): void;
  setLocal(kind: VideoKind, on: boolean): void;
  /** Elements currently showing a track, by key ("local:camera" for own). */
  attached(): ReadonlyMap<HTMLVideoElement, string>;
  listenerCount(): number;
}

export function createFakeVideoTracks(): FakeVideoTracks {
  const tracks = new Map<string, RemoteVideoTrack>();
  const local = new Set<VideoKind>();
  const listeners = new Set<(change: VideoTrackChange) => void>();
  const shown = new Map<HTMLVideoElement, string>();
  let serial = 0;
  const emit = (change: VideoTrackChange): void => {
    for (const l of [...listeners]) l(change);
  };
  const show = (video: HTMLVideoElement, key: string): Detach => {
    shown.set(video, key);
    video.dataset.track = key;
    return () => {
      if (shown.get(video) !== key) return;
      shown.delete(video);
      delete video.dataset.track;
    };
  };
  return {
    list: () => [...tracks.values()],
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    attach(userId, kind, video) {
      const track = tracks.get(videoTrackKey(userId, kind));
      return track ? show(video, `${videoTrackKey(userId, kind)}:${track.trackId}`) : null;
    },
    attachLocal(kind, video) {
      return local.has(kind) ? show(video, `local:${kind}`) : null;
    },
    add(userId, kind, trackId = `t${++serial}`) {
      const track = { userId, kind, trackId };
      tracks.delete(videoTrackKey(userId, kind));
      tracks.set(videoTrackKey(userId, kind), track);
      emit({ type: "added", track });
    },
    remove(userId, kind) {
      if (tracks.delete(videoTrackKey(userId, kind))) emit({ type: "removed", userId, kind });
    },
    setLocal(kind, on) {
      if (on) local.add(kind);
      else local.delete(kind);
    },
    attached: () => shown,
    listenerCount: () => listeners.size,
  };
}
