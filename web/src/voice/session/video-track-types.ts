// What the workspace's video views (grid, stage, stream previews) read of the
// voice session: which camera and screen-share tracks are subscribed, keyed by
// (user, kind), and a way to show one in a video element. The session
// implements it; tests use a fake.
import type { AudioElements } from "../audio/remote-audio";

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
