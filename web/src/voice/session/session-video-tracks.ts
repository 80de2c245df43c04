// Video tracks over a voice session that reports remote video as it comes and
// goes (one callback slot each) and hands out streams of its own publications.
import type { Detach, RemoteVideoTrack, VideoKind, VideoTrackChange, VideoTracks } from "./video-track-types";
import { videoTrackKey } from "./video-track-types";

export interface RemoteVideoSource {
  setOnRemoteVideo(callback: ((userId: number, stream: MediaStream, isScreenshare: boolean) => void) | null): void;
  setOnRemoteVideoRemoved(callback: ((userId: number, isScreenshare: boolean) => void) | null): void;
  getLocalCameraStream(): MediaStream | null;
  getLocalScreenshareStream(): MediaStream | null;
}

export interface SessionVideoTracks extends VideoTracks {
  /** Gives the session's callback slots back and forgets every track. */
  destroy(): void;
}

const trackIdOf = (stream: MediaStream): string =>
  stream
    .getVideoTracks()
    .map((t) => t.id)
    .join(",");

function show(video: HTMLVideoElement, stream: MediaStream): Detach {
  video.srcObject = stream;
  const playing = video.play?.();
  if (playing && typeof playing.catch === "function") playing.catch(() => undefined);
  return () => {
    if (video.srcObject === stream) video.srcObject = null;
  };
}

export function createSessionVideoTracks(source: RemoteVideoSource): SessionVideoTracks {
  const remote = new Map<string, { track: RemoteVideoTrack; stream: MediaStream }>();
  const listeners = new Set<(change: VideoTrackChange) => void>();
  const emit = (change: VideoTrackChange): void => {
    for (const l of [...listeners]) l(change);
  };
  source.setOnRemoteVideo((userId, stream, isScreenshare) => {
    const kind: VideoKind = isScreenshare ? "screenshare" : "camera";
    const track = { userId, kind, trackId: trackIdOf(stream) };
    const key = videoTrackKey(userId, kind);
    remote.delete(key);
    remote.set(key, { track, stream });
    emit({ type: "added", track });
  });
  source.setOnRemoteVideoRemoved((userId, isScreenshare) => {
    const kind: VideoKind = isScreenshare ? "screenshare" : "camera";
    if (remote.delete(videoTrackKey(userId, kind))) emit({ type: "removed", userId, kind });
  });
  return {
    list: () => [...remote.values()].map((r) => r.track),
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    attach(userId, kind, video) {
      const entry = remote.get(videoTrackKey(userId, kind));
      return entry ? show(video, entry.stream) : null;
    },
    attachLocal(kind, video) {
      const stream = kind === "camera" ? source.getLocalCameraStream() : source.getLocalScreenshareStream();
      return stream ? show(video, stream) : null;
    },
    destroy() {
      source.setOnRemoteVideo(null);
      source.setOnRemoteVideoRemoved(null);
      remote.clear();
      listeners.clear();
    },
  };
}
