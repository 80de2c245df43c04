// The media of a joined voice session: speaking flags, remote tracks, camera and
// screen share, and the room options.
import { describe, expect, it, vi } from "vitest";
import { setCurrentVoiceChannel, upsertVoiceUser, voiceStore } from "../../link/stores/voice";
import { namedError, remoteParticipant, remotePublication, remoteTrack } from "../../testing/scripted-room";
import { h, joinConnected, setPref, types, useVoiceSessionHarness } from "../../testing/voice-session-harness";
import { AUTO_RECONNECT_DELAY_MS, VOICE_TEXTS } from "./voice-session";
import { INPUT_FELL_BACK, NO_INPUT_DEVICE } from "../audio";
import { DEVICE_CHANGE_DEBOUNCE_MS } from "../audio/device-manager";
import { flush } from "../../testing/voice-session-harness";
import { flushStorageEvents } from "../../testing/fake-web-audio";

useVoiceSessionHarness();

describe("speaking", () => {
  it("holds the own flag 600 ms after the gate closes, and remote flags the same way", async () => {
    setCurrentVoiceChannel(7);
    await joinConnected(7);
    upsertVoiceUser({ channel_id: 7, user_id: 1, username: "me" });
    upsertVoiceUser({ channel_id: 7, user_id: 2, username: "two" });
    const speaking = (id: number) => voiceStore.getState().voiceUsers.get(7)?.get(id)?.speaking;
    h.session.audioPipeline.onVadStateChange!(true);
    h.session.audioPipeline.onVadStateChange!(false);
    await vi.advanceTimersByTimeAsync(599);
    expect(speaking(1)).toBe(true);
    h.session.audioPipeline.onVadStateChange!(true);
    h.session.audioPipeline.onVadStateChange!(false);
    await vi.advanceTimersByTimeAsync(600);
    expect(speaking(1)).toBe(false);

    const room = h.backend.last;
    room.listener!.activeSpeakersChanged(["user-2", "bot"]);
    expect(speaking(2)).toBe(true);
    room.listener!.activeSpeakersChanged([]);
    await vi.advanceTimersByTimeAsync(300);
    room.listener!.activeSpeakersChanged(["user-2"]);
    await vi.advanceTimersByTimeAsync(600);
    expect(speaking(2)).toBe(true);
    room.listener!.activeSpeakersChanged([]);
    await vi.advanceTimersByTimeAsync(600);
    expect(speaking(2)).toBe(false);
  });
});

describe("remote tracks", () => {
  it("audio arriving while deafened is unsubscribed at once; video goes to the callback", async () => {
    await joinConnected(7);
    const videos: [number, boolean][] = [];
    h.session.setOnRemoteVideo((id, _stream, screen) => videos.push([id, screen]));
    h.session.setDeafened(true);
    const pub = remotePublication("microphone", "audio");
    h.backend.last.listener!.trackSubscribed(remoteTrack("audio"), pub, remoteParticipant(2));
    expect(pub.subscribed).toEqual([false]);
    h.backend.last.listener!.trackSubscribed(
      remoteTrack("video"),
      remotePublication("screen_share", "video"),
      remoteParticipant(3),
    );
    expect(videos).toEqual([[3, true]]);
  });
});

describe("camera and screen share", () => {
  it("without a room: 'Join a voice channel first'", async () => {
    await h.session.enableCamera();
    await h.session.enableScreenshare();
    expect(h.errors).toEqual([VOICE_TEXTS.joinFirst, VOICE_TEXTS.joinFirst]);
  });

  it("enabling the camera twice unpublishes and stops the first track", async () => {
    setPref("streamQuality", "low");
    await joinConnected(7);
    await h.session.enableCamera();
    await h.session.enableCamera();
    const [first, second] = h.backend.captured;
    expect(h.backend.last.unpublished).toEqual([first]);
    expect(first.stopped).toBe(true);
    expect(second.stopped).toBe(false);
    expect(h.backend.cameraRequests[0].resolution).toEqual({ width: 640, height: 360, frameRate: 20 });
    expect(h.backend.last.published[0].options).toEqual({
      source: "camera",
      simulcast: true,
      videoEncoding: { maxBitrate: 600_000, maxFramerate: 15 },
    });
    expect(voiceStore.getState().localCamera).toBe(true);
    expect(h.sent).toContainEqual({ type: "voice_camera", payload: { enabled: true } });
  });

  // The engine renews device ids every run: the camera is found again by its name.
  it.each([
    ["is captured under this run's id", "Desk Camera", "cam-run-2"],
    ["that is gone gives way to the default camera", "Gone Camera", undefined],
  ])("a camera chosen in an earlier run %s", async (_, label, captured) => {
    setPref("videoInputDevice", "cam-run-1");
    setPref("videoInputDeviceLabel", label);
    await joinConnected(7);
    h.backend.last.cameras = [{ deviceId: "cam-run-2", label: "Desk Camera" }];
    await h.session.enableCamera();
    expect(h.backend.cameraRequests.map((r) => r.deviceId)).toEqual([captured]);
    expect(voiceStore.getState().localCamera).toBe(true);
    await flushStorageEvents(); // a renewed id is stored
  });

  it("a lost connection stops the camera and the screen share and says so; the reconnect starts both again", async () => {
    await joinConnected(7);
    await h.session.enableCamera();
    await h.session.enableScreenshare();
    const [camera, screen, screenAudio] = h.backend.captured;
    h.sent.length = 0;
    h.backend.last.listener!.disconnected("SIGNAL_CLOSE", false);
    expect([camera.stopped, screen.stopped, screenAudio.stopped]).toEqual([true, true, true]);
    const { localCamera, localScreenshare } = voiceStore.getState();
    expect([localCamera, localScreenshare]).toEqual([false, false]);
    expect(h.sent).toEqual([
      { type: "voice_camera", payload: { enabled: false } },
      { type: "voice_screenshare", payload: { enabled: false } },
    ]);
    await vi.advanceTimersByTimeAsync(AUTO_RECONNECT_DELAY_MS);
    h.backend.last.settle();
    for (let i = 0; i < 5; i++) await flush();
    const again = h.backend.captured.slice(3);
    expect(h.backend.last.published.map((p) => [p.track, p.options.source])).toEqual([
      [again[0], "camera"],
      [again[1], "screen_share"],
      [again[2], "screen_share_audio"],
    ]);
    expect([voiceStore.getState().localCamera, voiceStore.getState().localScreenshare]).toEqual([true, true]);
    expect(h.sent).toContainEqual({ type: "voice_camera", payload: { enabled: true } });
    expect(h.sent).toContainEqual({ type: "voice_screenshare", payload: { enabled: true } });
  });

  it("a publish that fails after capture stops the camera and leaves the flag off", async () => {
    await joinConnected(7);
    h.backend.last.publishError = new Error("publish timed out");
    await h.session.enableCamera();
    expect(h.backend.captured[0].stopped).toBe(true);
    expect(voiceStore.getState().localCamera).toBe(false);
    expect(h.errors).toEqual([VOICE_TEXTS.cameraFailed]);
    expect(types()).toEqual([]);
  });

  it.each([
    ["camera", "NotAllowedError", VOICE_TEXTS.cameraDenied],
    ["camera", "NotFoundError", VOICE_TEXTS.cameraNotFound],
    ["screen", "NotAllowedError", VOICE_TEXTS.screenDenied],
    ["screen", "NotReadableError", VOICE_TEXTS.screenFailed],
  ])("%s %s reports its text", async (what, name, text) => {
    await joinConnected(7);
    if (what === "camera") {
      h.backend.cameraError = namedError(name);
      await h.session.enableCamera();
    } else {
      h.backend.screenError = namedError(name);
      await h.session.enableScreenshare();
    }
    expect(h.errors).toEqual([text]);
    expect(voiceStore.getState().localScreenshare).toBe(false);
    expect(voiceStore.getState().localCamera).toBe(false);
  });

  it.each([
    [true, ["screen_share", "screen_share_audio"]],
    [false, ["screen_share"]],
  ])("a screen capture with audio %s publishes %j", async (audio, sources) => {
    await joinConnected(7);
    h.backend.screenHasAudio = audio;
    await h.session.enableScreenshare();
    expect(h.backend.last.published.map((p) => p.options.source)).toEqual(sources);
    expect(h.backend.screenRequests[0]).toEqual({
      audio: true,
      resolution: { width: 1920, height: 1080, frameRate: 30 },
      contentHint: "detail",
    });
  });

  it("a screen share whose second publish fails unpublishes the first and stops both", async () => {
    await joinConnected(7);
    const room = h.backend.last;
    const publish = room.localParticipant.publishTrack;
    let n = 0;
    room.localParticipant.publishTrack = async (track, options) => {
      if (++n === 2) throw new Error("no");
      return publish(track, options);
    };
    await h.session.enableScreenshare();
    expect(room.unpublished).toEqual([h.backend.captured[0]]);
    expect(h.backend.captured.every((t) => t.stopped)).toBe(true);
    expect(voiceStore.getState().localScreenshare).toBe(false);
  });

  it("disabling while nothing is published still tells the service", async () => {
    await h.session.disableCamera();
    await h.session.disableScreenshare();
    expect(h.sent).toEqual([
      { type: "voice_camera", payload: { enabled: false } },
      { type: "voice_screenshare", payload: { enabled: false } },
    ]);
  });

  it("leaving stops the captured tracks", async () => {
    await joinConnected(7);
    await h.session.enableCamera();
    h.session.leaveVoice(false);
    expect(h.backend.captured[0].stopped).toBe(true);
    expect(voiceStore.getState().localCamera).toBe(false);
  });
});

describe("room options", () => {
  it("follow the quality and the capture preferences", async () => {
    setPref("streamQuality", "source");
    setPref("autoGainControl", true);
    setCurrentVoiceChannel(null);
    await joinConnected(7);
    const o = h.backend.last.options;
    // The page mixes remote audio itself: the library's own mix would play every track a second time.
    expect([o.adaptiveStream, o.dynacast, o.webAudioMix]).toEqual([false, false, false]);
    expect(o.audioCaptureDefaults).toEqual({ echoCancellation: true, noiseSuppression: true, autoGainControl: true });
    expect(o.publishDefaults).toEqual({
      audioPreset: { maxBitrate: 64000 },
      dtx: false,
      red: true,
      videoEncoding: { maxBitrate: 8_000_000, maxFramerate: 30 },
      screenShareEncoding: { maxBitrate: 10_000_000, maxFramerate: 30 },
    });
  });
});

describe("the microphone's device during a call", () => {
  const unplug = async (...ids: string[]) => {
    for (const id of ids) h.backend.last.unplug(id);
    h.devices.dispatchEvent(new Event("devicechange"));
    await vi.advanceTimersByTimeAsync(DEVICE_CHANGE_DEBOUNCE_MS);
    await flushStorageEvents(); // the fallback stores the default as the choice
  };
  const joinOn = async (device: string) => {
    setPref("audioInputDevice", device);
    await joinConnected(7);
    expect(h.backend.last.mic?.deviceId).toBe(device);
  };

  // The library keeps an exact device through a mute: unmuting would ask for the unplugged one again.
  it.each([
    ["live", () => undefined, () => undefined],
    ["muted", () => h.session.setMuted(true), () => h.session.setMuted(false)],
    ["deafened", () => h.session.setDeafened(true), () => (h.session.setDeafened(false), h.session.setMuted(false))],
    ["testing", () => h.session.setMicTestActive(true), () => h.session.setMicTestActive(false)],
  ])("the saved microphone unplugged while %s: the default is captured afterwards", async (_, hold, release) => {
    await joinOn("usb-mic");
    hold();
    await unplug("usb-mic");
    release();
    await flush();
    const mic = h.backend.last.mic!;
    expect([mic.deviceId, mic.live, voiceStore.getState().localMuted]).toEqual(["default", true, false]);
    expect(h.errors).toEqual([INPUT_FELL_BACK]);
  });

  it('"Default" chosen while muted moves the capture there and keeps it muted', async () => {
    await joinOn("usb-mic");
    h.session.setMuted(true);
    await h.session.deviceManager.switchInputDevice("");
    expect(h.backend.last.mic?.isMuted).toBe(true);
    h.session.setMuted(false);
    await flush();
    expect([h.backend.last.mic?.deviceId, h.backend.last.mic?.live]).toEqual(["default", true]);
  });

  it('"Default" chosen while live moves the capture there', async () => {
    await joinOn("usb-mic");
    await h.session.deviceManager.switchInputDevice("");
    expect([h.backend.last.mic?.deviceId, h.backend.last.mic?.live]).toEqual(["default", true]);
  });

  it("an unmute that captures nothing leaves the button muted and says why", async () => {
    await joinOn("usb-mic");
    h.session.setMuted(true);
    await unplug("usb-mic", "default");
    h.session.setMuted(false);
    await flush();
    expect(h.backend.last.mic?.live).toBe(false);
    expect(voiceStore.getState().localMuted).toBe(true);
    expect(h.errors.at(-1)).toBe(NO_INPUT_DEVICE);
  });
});
