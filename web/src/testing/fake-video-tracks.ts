// A scriptable stand-in for the session's video tracks, for tests.
import {
  videoTrackKey,
  type Detach,
  type RemoteVideoTrack,
  type VideoKind,
  type VideoTrackChange,
  type VideoTracks,
} from "../voice/session/video-track-types";

/** A scriptable stand-in: tracks are added and removed by the test. */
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
