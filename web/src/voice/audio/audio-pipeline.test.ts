import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearLogBuffer, getLogBuffer } from "../../base/logger";
import { PREF_KEY_PREFIX } from "../../presentation/prefs";
import { AudioPipeline } from "./audio-pipeline";
import type { AudioRoom, AudioTrackProcessor, MicrophoneTrack } from "./audio-room";
import {
  FakeAudioEnvironment,
  fakeTrack,
  silenceConsole,
  type FakeAnalyser,
  type FakeNode,
  type FakeParam,
  type FakeWorkletNode,
} from "../../testing/fake-web-audio";
import { vadStartConfig } from "./gate";

const store = (name: string, value: unknown) => localStorage.setItem(PREF_KEY_PREFIX + name, JSON.stringify(value));
const stored = (name: string) => JSON.parse(localStorage.getItem(PREF_KEY_PREFIX + name) ?? "null") as unknown;
const messages = () => getLogBuffer().map((e) => e.message);

class FakeMic implements MicrophoneTrack {
  mediaStreamTrack = fakeTrack("mic");
  readonly sent: (MediaStreamTrack | null)[] = [];
  readonly sender = { replaceTrack: vi.fn(async (t: MediaStreamTrack | null) => void this.sent.push(t)) };
  processor: AudioTrackProcessor | undefined;
  processorsAttached = 0;
  readonly restartTrack = vi.fn(async () => undefined);
  getProcessor() {
    return this.processor;
  }
  async setProcessor(p: AudioTrackProcessor) {
    this.processorsAttached++;
    await p.init({ track: this.mediaStreamTrack });
    this.processor = p;
  }
  async stopProcessor() {
    await this.processor?.destroy();
    this.processor = undefined;
  }
}

const fakeSuppressor = (): AudioTrackProcessor => {
  let track: MediaStreamTrack | undefined;
  return {
    name: "rnnoise",
    init: async () => {
      await Promise.resolve();
      track = fakeTrack("processed");
    },
    restart: async () => undefined,
    destroy: async () => {
      track = undefined;
    },
    get processedTrack() {
      return track;
    },
  };
};

function setup() {
  const audio = new FakeAudioEnvironment();
  const mic = new FakeMic();
  const replaced = new Set<() => void>();
  const room = {
    microphoneTrack: () => mic,
    onMicrophoneReplaced: (listener: () => void) => {
      replaced.add(listener);
      return () => replaced.delete(listener);
    },
  } as unknown as AudioRoom;
  /** What the media library does when it restarts the microphone by itself. */
  const libraryRestartsMic = async () => {
    mic.mediaStreamTrack = fakeTrack("restarted");
    await mic.sender.replaceTrack(mic.mediaStreamTrack);
    for (const listener of replaced) listener();
    await vi.waitFor(() => expect(mic.sent.at(-1)).not.toBe(mic.mediaStreamTrack));
  };
  const pipeline = new AudioPipeline({ audio, createSuppressor: fakeSuppressor });
  const changes: boolean[] = [];
  pipeline.onVadStateChange = (active) => changes.push(active);
  pipeline.setRoom(room);
  const ctx = () => audio.lastContext;
  const gain = () => ctx().byKind<FakeNode & { gain: FakeParam }>("gain")[0].gain;
  const vad = (): FakeWorkletNode => audio.workletNodes[audio.workletNodes.length - 1];
  return { audio, mic, room, pipeline, changes, ctx, gain, vad, libraryRestartsMic, replaced };
}

beforeEach(silenceConsole);
afterEach(() => {
  clearLogBuffer();
  vi.useRealTimers();
});

describe("building the graph", () => {
  it("sends the gained microphone and measures it with the detector", async () => {
    const { audio, mic, pipeline, ctx, gain, vad } = setup();
    expect(await pipeline.setupAudioPipeline()).toBe(true);

    const [source] = ctx().byKind<FakeNode & { stream: { tracks: unknown[] } }>("source");
    const [analyser] = ctx().byKind<FakeAnalyser>("analyser");
    const [gainNode] = ctx().byKind("gain");
    const [destination] = ctx().byKind("destination");
    expect(source.stream.tracks).toEqual([mic.mediaStreamTrack]);
    expect(source.outputs).toEqual(new Set([analyser, gainNode]));
    expect([...gainNode.outputs]).toEqual([destination]);
    expect([analyser.fftSize, analyser.smoothingTimeConstant]).toEqual([2048, 0.3]);
    expect(gain().value).toBe(2.25);
    expect(mic.sent).toEqual([pipeline.outputTrack]);

    expect(ctx().modules).toEqual(["/vad-worklet.js"]);
    expect(vad().name).toBe("vad-processor");
    expect([...analyser.outputs]).toContain(vad());
    expect(vad().outputs.size).toBe(0);
    expect(vad().port.posted).toEqual([vadStartConfig(0.0048, false, 2)]);
    expect(pipeline.vadUsingWorklet).toBe(true);
    expect([pipeline.isActive, pipeline.ctxState]).toEqual([true, "running"]);
    expect(audio.contexts).toHaveLength(1);
    expect(messages()).toEqual(expect.arrayContaining(["Audio pipeline created", "VAD AudioWorklet started"]));
  });

  it("builds nothing without a microphone, and reports a failed build", async () => {
    const audio = new FakeAudioEnvironment();
    const pipeline = new AudioPipeline({ audio });
    pipeline.setRoom({
      microphoneTrack: () => null,
      onMicrophoneReplaced: () => () => undefined,
    } as unknown as AudioRoom);
    expect(await pipeline.setupAudioPipeline()).toBe(true);
    expect(audio.contexts).toEqual([]);

    const mic = new FakeMic();
    pipeline.setRoom({
      microphoneTrack: () => mic,
      onMicrophoneReplaced: () => () => undefined,
    } as unknown as AudioRoom);
    audio.createContext = () => {
      throw new Error("no audio device");
    };
    expect(await pipeline.setupAudioPipeline()).toBe(false);
    expect(pipeline.isActive).toBe(false);
    expect(mic.sent).toEqual([]); // sent as captured
    expect(messages()).toContain("Failed to set up audio pipeline");
  });

  it("tearing down gives the sender the microphone back and closes the context", async () => {
    const { mic, pipeline, ctx, vad } = setup();
    await pipeline.setupAudioPipeline();
    pipeline.teardownAudioPipeline();
    expect(mic.sent.at(-1)).toBe(mic.mediaStreamTrack);
    expect(ctx().state).toBe("closed");
    expect(vad().port.posted.at(-1)).toEqual({ type: "stop" });
    expect(vad().disconnected).toBe(true);
    expect([pipeline.isActive, pipeline.gainValue, pipeline.ctxState]).toEqual([false, null, null]);
  });

  it("a graph torn down while it is being built starts no detector", async () => {
    const { audio, pipeline } = setup();
    const building = pipeline.setupAudioPipeline();
    pipeline.teardownAudioPipeline();
    await building;
    expect(audio.workletNodes).toEqual([]);
  });
});

describe("the gate", () => {
  it("follows the detector: closes slowly, opens quickly, and reports each change", async () => {
    const { pipeline, changes, gain, vad } = setup();
    await pipeline.setupAudioPipeline();
    vad().port.deliver({ type: "gate", gated: true });
    expect(gain().lastTarget).toMatchObject({ target: 0, timeConstant: 0.04 });
    vad().port.deliver({ type: "rms", value: 0.003 });
    expect(pipeline.lastVadRms).toBe(0.003);
    vad().port.deliver({ type: "gate", gated: false });
    expect(gain().lastTarget).toMatchObject({ target: 2.25, timeConstant: 0.008 });
    expect(changes).toEqual([false, true]);
  });

  it("stays closed while muted whatever the detector says, and the speaking flag drops at once", async () => {
    const { pipeline, changes, gain, vad } = setup();
    await pipeline.setupAudioPipeline();
    pipeline.setHardMuted(true);
    expect(changes).toEqual([false]);
    vad().port.deliver({ type: "gate", gated: true });
    vad().port.deliver({ type: "gate", gated: false });
    expect(gain().lastTarget?.target).toBe(0);
    pipeline.setHardMuted(false);
    expect(changes).toEqual([false, true]);
  });

  it("in push-to-talk mode opens only while the key is held, and no detector runs", async () => {
    const { audio, pipeline, gain, vad } = setup();
    await pipeline.setupAudioPipeline();
    const detector = vad();
    pipeline.setPttMode(true);
    expect(detector.port.posted.at(-1)).toEqual({ type: "stop" });
    expect(pipeline.isDetecting).toBe(false);
    expect(gain().lastTarget?.target).toBe(0);
    pipeline.setPttHeld(true);
    expect(gain().lastTarget).toMatchObject({ target: 2.25, timeConstant: 0.008 });
    pipeline.setPttHeld(false);
    expect(gain().lastTarget).toMatchObject({ target: 0, timeConstant: 0.04 });

    // A graph built in push-to-talk mode starts closed.
    await pipeline.setupAudioPipeline();
    expect(audio.workletNodes).toHaveLength(1);
    expect(gain().lastTarget?.target).toBe(0);
    pipeline.setPttMode(false);
    await vi.waitFor(() => expect(audio.workletNodes).toHaveLength(2));
  });

  it("a rebuild keeps a held key and the mute; a teardown forgets both", async () => {
    const { pipeline, gain } = setup();
    pipeline.setPttMode(true);
    await pipeline.setupAudioPipeline();
    pipeline.setPttHeld(true);
    await pipeline.setupAudioPipeline(); // e.g. the camera starts while the key is down
    expect(pipeline.isPttHeld).toBe(true);
    expect(gain().lastTarget?.target).toBe(2.25);

    pipeline.setHardMuted(true);
    await pipeline.setupAudioPipeline(); // e.g. a device switch while muted
    expect(gain().lastTarget?.target).toBe(0);

    pipeline.teardownAudioPipeline();
    expect([pipeline.isHardMuted, pipeline.isPttHeld, pipeline.isPttMode]).toEqual([false, false, true]);
  });

  it.each([
    ["push-to-talk up", (p: AudioPipeline) => p.setPttMode(true), 0],
    ["push-to-talk held", (p: AudioPipeline) => (p.setPttMode(true), p.setPttHeld(true)), 2.25],
    ["muted", (p: AudioPipeline) => p.setHardMuted(true), 0],
    ["voice activity", () => undefined, 2.25],
  ] as const)(
    "after the library restarts the microphone (%s) the new capture goes out through a new graph",
    async (_, state, level) => {
      const { audio, mic, pipeline, ctx, gain, libraryRestartsMic } = setup();
      state(pipeline);
      await pipeline.setupAudioPipeline();
      await libraryRestartsMic();
      expect(audio.contexts).toHaveLength(2);
      expect(audio.contexts[0].state).toBe("closed");
      const [source] = ctx().byKind<FakeNode & { stream: { tracks: unknown[] } }>("source");
      expect(source.stream.tracks).toEqual([mic.mediaStreamTrack]);
      expect(mic.sent.at(-1)).toBe(pipeline.outputTrack);
      expect(gain().value).toBe(level);
    },
  );

  it("a gate the detector has closed stays closed through a rebuild: the new graph starts silent", async () => {
    const { audio, pipeline, changes, gain, vad, libraryRestartsMic } = setup();
    await pipeline.setupAudioPipeline();
    vad().port.deliver({ type: "gate", gated: true });
    await libraryRestartsMic();
    expect(audio.contexts).toHaveLength(2);
    expect(gain().value).toBe(0);
    await vi.waitFor(() => expect(audio.workletNodes).toHaveLength(2));
    expect(vad().port.posted).toEqual([vadStartConfig(0.0048, false, 2, true)]);
    expect(gain().lastTarget?.target).toBe(0);
    expect(pipeline.isVadGated).toBe(true);
    expect(changes).toEqual([false]);

    // An open gate stays open, and a teardown forgets the decision.
    vad().port.deliver({ type: "gate", gated: false });
    await pipeline.setupAudioPipeline();
    expect(vad().port.posted).toEqual([vadStartConfig(0.0048, false, 2)]);
    vad().port.deliver({ type: "gate", gated: true });
    pipeline.teardownAudioPipeline();
    expect(pipeline.isVadGated).toBe(false);
  });

  it("a gate the timer detector has closed stays closed through a rebuild", async () => {
    vi.useFakeTimers();
    const { audio, pipeline, ctx, changes, gain } = setup();
    audio.failModules = true;
    await pipeline.setupAudioPipeline();
    ctx().byKind<FakeAnalyser>("analyser")[0].level = 0.001;
    await vi.advanceTimersByTimeAsync(16 * 44);
    expect(changes).toEqual([false]);
    await pipeline.setupAudioPipeline();
    ctx().byKind<FakeAnalyser>("analyser")[0].level = 0.001;
    expect(gain().value).toBe(0);
    await vi.advanceTimersByTimeAsync(16 * 60);
    expect(changes).toEqual([false]);
    expect(gain().lastTarget?.target).toBe(0);
    pipeline.teardownAudioPipeline();
  });

  it("a restart while no graph runs builds none, and a left room is no longer followed", async () => {
    const { audio, pipeline, replaced, libraryRestartsMic } = setup();
    pipeline.setRoom(null);
    expect(replaced.size).toBe(0);
    await expect(libraryRestartsMic()).rejects.toThrow();
    expect(audio.contexts).toHaveLength(0);
  });

  it.each([
    [200, 4],
    [0, 0],
    [300, 4],
  ])("input volume %d %% stores the value and opens to a gain of %d", async (percent, expected) => {
    const { pipeline, gain } = setup();
    await pipeline.setupAudioPipeline();
    pipeline.setInputVolume(percent);
    expect(stored("inputVolume")).toBe(Math.min(200, percent));
    expect(pipeline.inputGain).toBe(expected);
    expect(gain().lastTarget?.target).toBe(expected);
  });
});

describe("detector settings", () => {
  it("sensitivity 100 stops the detector and opens a closed gate; lowering it starts again with the grace", async () => {
    const { audio, pipeline, gain, vad } = setup();
    await pipeline.setupAudioPipeline();
    vad().port.deliver({ type: "gate", gated: true });
    pipeline.setVoiceSensitivity(100);
    expect(stored("voiceSensitivity")).toBe(100);
    expect(pipeline.isDetecting).toBe(false);
    expect(gain().lastTarget?.target).toBe(2.25);

    pipeline.setVoiceSensitivity(50);
    await vi.waitFor(() => expect(audio.workletNodes).toHaveLength(2));
    expect(vad().port.posted).toEqual([vadStartConfig(0.02, false, 2)]);

    // A running worklet is reconfigured in place, without a new grace.
    store("adaptiveVoiceMargin", 1.5);
    pipeline.setVoiceSensitivity(75);
    expect(audio.workletNodes).toHaveLength(2);
    expect(vad().port.posted.at(-1)).toEqual({
      type: "config",
      threshold: expect.closeTo(0.01, 12),
      adaptiveMargin: 1.5,
      zcrThreshold: 0.3,
      rmsLoFactor: 1,
      voteMin: 2,
      energyWeight: 2,
      hissyWeight: 2,
      skipStartup: true,
    });
  });

  it("a graph built at sensitivity 100 runs no detector", async () => {
    store("voiceSensitivity", 100);
    const { audio, pipeline } = setup();
    await pipeline.setupAudioPipeline();
    expect(audio.workletNodes).toEqual([]);
    expect(pipeline.isDetecting).toBe(false);
  });

  it("the adaptive setting reaches a running worklet at once", async () => {
    const { pipeline, vad } = setup();
    await pipeline.setupAudioPipeline();
    pipeline.setAdaptiveSensitivity(true);
    expect(stored("adaptiveVoiceSensitivity")).toBe(true);
    expect(vad().port.posted.at(-1)).toMatchObject({
      type: "config",
      threshold: expect.closeTo(0.0048, 12),
      adaptive: true,
      adaptiveAttackAlpha: expect.closeTo(0.000533191, 8),
      adaptiveReleaseAlpha: expect.closeTo(0.002663114, 8),
      adaptiveMargin: 2,
      skipStartup: true,
    });
  });

  it("falls back to a 16 ms timer when the worklet cannot load", async () => {
    vi.useFakeTimers();
    const { audio, pipeline, ctx, changes } = setup();
    audio.failModules = true;
    await pipeline.setupAudioPipeline();
    expect(pipeline.vadUsingWorklet).toBe(false);
    expect(pipeline.isDetecting).toBe(true);
    expect(messages()).toEqual(
      expect.arrayContaining([
        "AudioWorklet unavailable, falling back to setTimeout VAD",
        "VAD setTimeout fallback started",
      ]),
    );
    const [analyser] = ctx().byKind<FakeAnalyser>("analyser");
    analyser.level = 0.001;
    await vi.advanceTimersByTimeAsync(16 * 43);
    expect(changes).toEqual([]);
    expect(pipeline.lastVadRms).toBeCloseTo(0.001, 6);
    await vi.advanceTimersByTimeAsync(16);
    expect(changes).toEqual([false]);
    analyser.level = 0.05;
    await vi.advanceTimersByTimeAsync(16);
    expect(changes).toEqual([false, true]);
    pipeline.teardownAudioPipeline();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("noise suppression and capture processing", () => {
  it("attaches one processor however often it is enabled, and the graph reads its output", async () => {
    const { mic, pipeline, ctx } = setup();
    await Promise.all([pipeline.applyNoiseSuppressor(), pipeline.applyNoiseSuppressor()]);
    expect(mic.processorsAttached).toBe(1);
    const [source] = ctx().byKind<FakeNode & { stream: { tracks: MediaStreamTrack[] } }>("source");
    expect(source.stream.tracks).toEqual([mic.processor!.processedTrack]);

    await pipeline.removeNoiseSuppressor();
    await pipeline.removeNoiseSuppressor();
    expect(mic.processor).toBeUndefined();
    const [rawSource] = ctx().byKind<FakeNode & { stream: { tracks: MediaStreamTrack[] } }>("source");
    expect(rawSource.stream.tracks).toEqual([mic.mediaStreamTrack]);
    expect(messages().filter((m) => m === "RNNoise processor removed from mic track")).toHaveLength(1);
  });

  it("re-applies capture processing from the preferences, with noise suppression when it is on", async () => {
    store("echoCancellation", false);
    store("enhancedNoiseSuppression", true);
    const { mic, pipeline } = setup();
    const onError = vi.fn();
    await pipeline.reapplyAudioProcessing(onError);
    expect(mic.restartTrack).toHaveBeenCalledWith({
      echoCancellation: false,
      noiseSuppression: true,
      autoGainControl: false,
    });
    expect(mic.processor).toBeDefined();
    expect(onError).not.toHaveBeenCalled();

    mic.restartTrack.mockRejectedValueOnce(new Error("device busy"));
    await pipeline.reapplyAudioProcessing(onError);
    expect(onError).toHaveBeenCalledWith("Failed to update audio settings");

    const idle = new AudioPipeline({ audio: new FakeAudioEnvironment() });
    await idle.reapplyAudioProcessing(onError);
    expect(messages()).toContain("Skipping audio processing reapply — no active voice session");
  });
});
