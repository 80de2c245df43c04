import { describe, expect, it } from "vitest";
import { createSessionVideoTracks, type RemoteVideoSource } from "./session-video-tracks";
import type { VideoTrackChange } from "./video-track-types";

const stream = (...ids: string[]) => ({ getVideoTracks: () => ids.map((id) => ({ id })) }) as unknown as MediaStream;

function fakeSource() {
  const slots: {
    added: Parameters<RemoteVideoSource["setOnRemoteVideo"]>[0];
    removed: Parameters<RemoteVideoSource["setOnRemoteVideoRemoved"]>[0];
  } = { added: null, removed: null };
  const camera = stream("own");
  const source: RemoteVideoSource = {
    setOnRemoteVideo: (cb) => void (slots.added = cb),
    setOnRemoteVideoRemoved: (cb) => void (slots.removed = cb),
    getLocalCameraStream: () => camera,
    getLocalScreenshareStream: () => null,
  };
  return { slots, source, camera };
}

describe("video tracks over a voice session", () => {
  it("lists and reports tracks by (user, kind), shows them in elements and gives the slots back", () => {
    const { slots, source, camera } = fakeSource();
    const tracks = createSessionVideoTracks(source);
    const changes: VideoTrackChange[] = [];
    tracks.subscribe((c) => changes.push(c));
    const screen = stream("s1");
    slots.added!(7, stream("c1"), false);
    slots.added!(7, screen, true);
    slots.added!(7, stream("c2"), false);
    expect(tracks.list()).toEqual([
      { userId: 7, kind: "screenshare", trackId: "s1" },
      { userId: 7, kind: "camera", trackId: "c2" },
    ]);
    const video = document.createElement("video");
    video.play = () => Promise.resolve();
    const detach = tracks.attach(7, "screenshare", video)!;
    expect(video.srcObject).toBe(screen);
    detach();
    expect(video.srcObject).toBeNull();
    expect(tracks.attach(8, "camera", video)).toBeNull();
    expect(tracks.attachLocal("screenshare", video)).toBeNull();
    tracks.attachLocal("camera", video);
    expect(video.srcObject).toBe(camera);
    slots.removed!(7, true);
    slots.removed!(7, true);
    expect(changes.map((c) => c.type)).toEqual(["added", "added", "added", "removed"]);
    tracks.destroy();
    expect(slots).toEqual({ added: null, removed: null });
  });
});
