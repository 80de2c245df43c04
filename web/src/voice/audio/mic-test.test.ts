import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PREF_KEY_PREFIX } from "../../presentation/prefs";
import {
  FakeAudioEnvironment,
  FakeStream,
  fakeTrack,
  silenceConsole,
  type FakeNode,
  type FakeParam,
  type FakeTrack,
} from "../../testing/fake-web-audio";
import { vadStartConfig } from "./gate";
import { MIC_TEST_ALREADY_RUNNING, MicTest, type MicTestEvents } from "./mic-test";

const store = (name: string, value: unknown) => localStorage.setItem(PREF_KEY_PREFIX + name, JSON.stringify(value));

class FakeRecorder {
  state: RecordingState = "inactive";
  slice = 0;
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  constructor(readonly chunks: Blob[]) {}
  start(slice: number) {
    this.state = "recording";
    this.slice = slice;
  }
  stop() {
    this.state = "inactive";
    queueMicrotask(() => {
      for (const data of this.chunks) this.ondataavailable?.({ data });
      this.onstop?.();
    });
  }
}

function setup(events: MicTestEvents = {}, chunks = [new Blob(["abc"], { type: "audio/ogg" }), new Blob([])]) {
  const audio = new FakeAudioEnvironment();
  const track = fakeTrack("capture");
  const getUserMedia = vi.fn(async (_: MediaStreamConstraints) => new FakeStream([track]) as unknown as MediaStream);
  const recorders: FakeRecorder[] = [];
  const test = new MicTest(events, {
    audio,
    getUserMedia,
    createRecorder: () => {
      const r = new FakeRecorder(chunks);
      recorders.push(r);
      return r as unknown as MediaRecorder;
    },
  });
  const ctx = () => audio.lastContext;
  const gate = () => ctx().byKind<FakeNode & { gain: FakeParam }>("gain")[0].gain;
  return { audio, track, getUserMedia, recorders, test, ctx, gate };
}

beforeEach(silenceConsole);
afterEach(() => vi.useRealTimers());

describe("MicTest", () => {
  it("records through the voice gate in the chosen mode and gives back the recording", async () => {
    store("audioInputDevice", "usb-mic");
    store("voiceSensitivity", 50);
    const onGate = vi.fn();
    const onRms = vi.fn();
    const { audio, track, getUserMedia, recorders, test, ctx, gate } = setup({ onGate, onRms });
    await test.start("dynamic");
    expect(getUserMedia).toHaveBeenCalledWith({
      audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: false, deviceId: { exact: "usb-mic" } },
    });
    const [source] = ctx().byKind("source");
    const [node] = audio.workletNodes;
    expect(source.outputs).toContain(node);
    expect(node.port.posted).toEqual([vadStartConfig(0.02, true, 2)]);
    expect(gate().lastTarget).toMatchObject({ target: 2.25, timeConstant: 0.008 });
    expect(recorders[0].slice).toBe(250);
    expect(test.isActive).toBe(true);
    await expect(test.start("manual")).rejects.toThrow(MIC_TEST_ALREADY_RUNNING);

    node.port.deliver({ type: "gate", gated: true });
    expect(gate().lastTarget).toMatchObject({ target: 0, timeConstant: 0.04 });
    expect(onGate).toHaveBeenCalledWith(true);
    node.port.deliver({ type: "rms", value: 0.01 });
    expect(onRms).toHaveBeenCalledWith(0.01);

    const blob = await test.stop();
    expect(blob?.type).toBe("audio/ogg");
    expect(blob?.size).toBe(3);
    expect((track as unknown as FakeTrack).stopped).toBe(true);
    expect(ctx().state).toBe("closed");
    expect(node.port.posted.at(-1)).toEqual({ type: "stop" });
    expect(test.isActive).toBe(false);
    expect(await test.stop()).toBeNull();
  });

  it("in push-to-talk mode runs no detector and opens only while the button is held", async () => {
    const onGate = vi.fn();
    const { audio, test, gate } = setup({ onGate });
    await test.start("ptt");
    expect(audio.workletNodes).toEqual([]);
    expect(gate().value).toBe(0);
    test.setManualPtt(true);
    expect(gate().lastTarget?.target).toBe(2.25);
    test.setManualPtt(false);
    expect(gate().lastTarget?.target).toBe(0);
    expect(onGate.mock.calls).toEqual([[false], [true]]);
    expect(await test.stop()).not.toBeNull();
  });

  it("a test whose gate never opened plays back its silence", async () => {
    const { test } = setup();
    await test.start("ptt");
    expect(await test.stop()).not.toBeNull();
  });

  it("stops itself after 30 s, telling the caller first", async () => {
    vi.useFakeTimers();
    const order: string[] = [];
    const { test } = setup({ onAutoStop: () => order.push(test.isActive ? "told while active" : "told late") });
    await test.start("manual");
    await vi.advanceTimersByTimeAsync(29_999);
    expect(test.isActive).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(order).toEqual(["told while active"]);
    expect(test.isActive).toBe(false);
  });

  it("a failed start rejects with the cause and leaves nothing open", async () => {
    const denied = setup();
    denied.getUserMedia.mockRejectedValueOnce(new DOMException("Permission denied", "NotAllowedError"));
    await expect(denied.test.start("manual")).rejects.toThrow("Permission denied");
    expect(denied.test.isActive).toBe(false);

    const noWorklet = setup();
    noWorklet.audio.failModules = true;
    await expect(noWorklet.test.start("manual")).rejects.toThrow("worklet module failed");
    expect((noWorklet.track as unknown as FakeTrack).stopped).toBe(true);
    expect(noWorklet.ctx().state).toBe("closed");
    await noWorklet.test.start("ptt"); // and a later start works
    expect(noWorklet.test.isActive).toBe(true);
    await noWorklet.test.stop();
  });

  it("a stop while starting ends the test as soon as it is up", async () => {
    const { test, track } = setup();
    const starting = test.start("manual");
    expect(await test.stop()).toBeNull();
    await expect(starting).rejects.toThrow("stopped while starting");
    expect(test.isActive).toBe(false);
    expect((track as unknown as FakeTrack).stopped).toBe(true);
  });
});
