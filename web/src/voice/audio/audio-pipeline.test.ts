import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearLogBuffer } from "../../base/logger";
import { FakeAudioEnvironment, silenceConsole, type FakeAnalyser, type FakeNode } from "../../testing/fake-web-audio";
import { AudioPipeline, PIPELINE_FAILED } from "./audio-pipeline";
import { messages, pipelineRoomOptions, setupPipeline as setup, stored } from "../../testing/audio-pipeline-harness";
import { ScriptedRoom } from "../../testing/scripted-room";
import { vadStartConfig } from "./gate";

beforeEach(silenceConsole);
afterEach(() => {
  clearLogBuffer();
  vi.useRealTimers();
});
describe("building the graph", () => {
  it("sends the gained microphone and measures it with the detector", async () => {
    const { audio, mic, sender, pipeline, ctx, gain, vad } = await setup();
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
    expect(sender().sent).toEqual([mic.capture, pipeline.outputTrack]);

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

  it("builds nothing without a microphone; a failed build leaves the sender silent and says so once", async () => {
    const audio = new FakeAudioEnvironment();
    const pipeline = new AudioPipeline({ audio });
    const errors: string[] = [];
    pipeline.onError = (text) => errors.push(text);
    pipeline.setRoom(new ScriptedRoom(pipelineRoomOptions()));
    expect(await pipeline.setupAudioPipeline()).toBe(true);
    expect(audio.contexts).toEqual([]);

    const { sender, pipeline: failing, audio: broken } = await setup();
    failing.onError = (text) => errors.push(text);
    broken.createContext = () => {
      throw new Error("no audio device");
    };
    expect(await failing.setupAudioPipeline()).toBe(false);
    expect(await failing.setupAudioPipeline()).toBe(false);
    expect(failing.isActive).toBe(false);
    await vi.waitFor(() => expect(sender().track).toBeNull());
    expect(messages()).toContain("Failed to set up audio pipeline");
    expect(errors).toEqual([PIPELINE_FAILED]);
  });

  it("tearing down leaves the sender silent and closes the context", async () => {
    const { sender, pipeline, ctx, vad } = await setup();
    await pipeline.setupAudioPipeline();
    pipeline.teardownAudioPipeline();
    await vi.waitFor(() => expect(sender().track).toBeNull());
    expect(ctx().state).toBe("closed");
    expect(vad().port.posted.at(-1)).toEqual({ type: "stop" });
    expect(vad().disconnected).toBe(true);
    expect([pipeline.isActive, pipeline.gainValue, pipeline.ctxState]).toEqual([false, null, null]);
  });

  it("a graph torn down while it is being built starts no detector", async () => {
    const { audio, pipeline } = await setup();
    const building = pipeline.setupAudioPipeline();
    pipeline.teardownAudioPipeline();
    await building;
    expect(audio.workletNodes).toEqual([]);
  });
});

describe("the gate", () => {
  it("follows the detector: closes slowly, opens quickly, and reports each change", async () => {
    const { pipeline, changes, gain, vad } = await setup();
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
    const { pipeline, changes, gain, vad } = await setup();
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
    const { audio, pipeline, gain, vad } = await setup();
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

  // The engine drops a first value scheduled at the currentTime the gate rule
  // cancels from, before the context has rendered: the gain would start at 1.
  it.each([
    ["push-to-talk up", (p: AudioPipeline) => p.setPttMode(true), 0],
    ["muted", (p: AudioPipeline) => p.setHardMuted(true), 0],
    ["push-to-talk held", (p: AudioPipeline) => (p.setPttMode(true), p.setPttHeld(true)), 2.25],
  ] as const)("a graph built %s sends that level from its first sample", async (_, state, level) => {
    const { pipeline, ctx, gain } = await setup();
    state(pipeline);
    await pipeline.setupAudioPipeline();
    const start = ctx().currentTime;
    expect(gain().peakBetween(start, start + 0.05)).toBeCloseTo(level, 6);
    ctx().render(0.05);
    expect(gain().value).toBeCloseTo(level, 6);
  });

  it("a rebuild keeps a held key and the mute; a teardown forgets both", async () => {
    const { pipeline, gain } = await setup();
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

  // The page's reconnect tears the graph down; the watcher reports only changes.
  it.each([
    ["held through it: heard from the new graph's first sample", true, true, 2.25],
    ["released meanwhile: not heard", true, false, 0],
    ["pressed meanwhile: heard", false, true, 2.25],
  ] as const)("a graph after a teardown takes the key as it is now (%s)", async (_, before, now, level) => {
    const { pipeline, ctx, gain } = await setup();
    let key = before;
    pipeline.pttKeyHeld = () => key;
    pipeline.setPttMode(true);
    pipeline.setPttHeld(before);
    await pipeline.setupAudioPipeline();
    pipeline.teardownAudioPipeline();
    key = now;
    await pipeline.setupAudioPipeline();
    const start = ctx().currentTime;
    expect(gain().peakBetween(start, start + 0.05)).toBeCloseTo(level, 6);
    expect(pipeline.isPttHeld).toBe(now);
  });

  it.each([
    ["push-to-talk up", (p: AudioPipeline) => p.setPttMode(true), 0],
    ["push-to-talk held", (p: AudioPipeline) => (p.setPttMode(true), p.setPttHeld(true)), 2.25],
    ["muted", (p: AudioPipeline) => p.setHardMuted(true), 0],
    ["voice activity", () => undefined, 2.25],
  ] as const)(
    "after the library restarts the microphone (%s) the new capture goes out through a new graph",
    async (_, state, level) => {
      const { audio, mic, sender, pipeline, ctx, gain, libraryRestartsMic } = await setup();
      state(pipeline);
      await pipeline.setupAudioPipeline();
      await libraryRestartsMic();
      expect(audio.contexts).toHaveLength(2);
      expect(audio.contexts[0].state).toBe("closed");
      const [source] = ctx().byKind<FakeNode & { stream: { tracks: unknown[] } }>("source");
      expect(source.stream.tracks).toEqual([mic.mediaStreamTrack]);
      expect(sender().track).toBe(pipeline.outputTrack);
      expect(gain().value).toBe(level);
    },
  );

  it("a gate the detector has closed stays closed through a rebuild: the new graph starts silent", async () => {
    const { audio, pipeline, changes, gain, vad, libraryRestartsMic } = await setup();
    await pipeline.setupAudioPipeline();
    vad().port.deliver({ type: "gate", gated: true });
    await libraryRestartsMic();
    expect(audio.contexts).toHaveLength(2);
    expect(gain().value).toBe(0);
    await vi.waitFor(() => expect(audio.workletNodes).toHaveLength(2));
    expect(vad().port.posted).toEqual([vadStartConfig(0.0048, false, 2, true, true)]);
    expect(gain().lastTarget?.target).toBe(0);
    expect(pipeline.isVadGated).toBe(true);
    expect(changes).toEqual([false]);

    // An open gate stays open, and a teardown forgets the decision.
    vad().port.deliver({ type: "gate", gated: false });
    await pipeline.setupAudioPipeline();
    expect(vad().port.posted).toEqual([vadStartConfig(0.0048, false, 2, false, true)]);
    vad().port.deliver({ type: "gate", gated: true });
    pipeline.teardownAudioPipeline();
    expect(pipeline.isVadGated).toBe(false);
  });

  it("a gate the timer detector has closed stays closed through a rebuild", async () => {
    vi.useFakeTimers();
    const { audio, pipeline, ctx, changes, gain } = await setup();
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

  // A new detector decides nothing for its start-up grace: carried closed, that would cut the first half-second of speech.
  it.each([
    ["worklet", false],
    ["timer", true],
  ])(
    "a rebuild (%s detector) carries the decision and skips the start-up grace, over the same capture or a new one",
    async (_, timer) => {
      vi.useFakeTimers();
      const { audio, pipeline, ctx, vad, libraryRestartsMic } = await setup();
      audio.failModules = timer;
      await pipeline.setupAudioPipeline();
      const close = async () => {
        if (timer) {
          ctx().byKind<FakeAnalyser>("analyser")[0].level = 0.001;
          await vi.advanceTimersByTimeAsync(16 * 44);
        } else vad().port.deliver({ type: "gate", gated: true });
        expect(pipeline.isVadGated).toBe(true);
      };
      const speechOpensAtOnce = async () => {
        if (timer) {
          ctx().byKind<FakeAnalyser>("analyser")[0].level = 0.05;
          await vi.advanceTimersByTimeAsync(16 * 3);
          expect(pipeline.isVadGated).toBe(false);
        } else expect(vad().port.posted).toEqual([vadStartConfig(0.0048, false, 2, true, true)]);
      };
      await close();
      await pipeline.setupAudioPipeline(); // e.g. the camera starts
      await speechOpensAtOnce();
      await close();
      await libraryRestartsMic(); // e.g. a processing switch
      await vi.waitFor(() => expect(timer || audio.workletNodes.length === 3).toBe(true));
      await speechOpensAtOnce();
      pipeline.teardownAudioPipeline();
    },
  );

  // The library emits UpstreamResumed before its own replaceTrack; the gate must not rest on that order.
  it.each([
    ["before", true],
    ["after", false],
  ])("the library's capture put on the sender %s its event still goes out through the gate", async (_, first) => {
    const { mic, sender, pipeline } = await setup();
    pipeline.setPttMode(true);
    await pipeline.setupAudioPipeline();
    const libraryResumes = async () => {
      if (first) await mic.resumeUpstream();
      else {
        mic.changed.forEach((l) => l());
        await new Promise((r) => setTimeout(r, 5));
        await sender().replaceTrack(mic.mediaStreamTrack);
      }
      await new Promise((r) => setTimeout(r, 5));
    };
    await libraryResumes();
    expect(sender().sent.slice(1)).not.toContain(mic.capture);
    expect(sender().track).toBe(pipeline.outputTrack);
    // Torn down, the sender carries nothing, whatever the library puts on it later.
    pipeline.teardownAudioPipeline();
    await sender().replaceTrack(mic.mediaStreamTrack);
    await vi.waitFor(() => expect(sender().track).toBeNull());
  });

  it("a left room is no longer followed", async () => {
    const { audio, mic, pipeline } = await setup();
    pipeline.setRoom(null);
    await mic.restart();
    await new Promise((r) => setTimeout(r, 5));
    expect(audio.contexts).toHaveLength(0);
  });

  it.each([
    [200, 4],
    [0, 0],
    [300, 4],
  ])("input volume %d %% stores the value and opens to a gain of %d", async (percent, expected) => {
    const { pipeline, gain } = await setup();
    await pipeline.setupAudioPipeline();
    pipeline.setInputVolume(percent);
    expect(stored("inputVolume")).toBe(Math.min(200, percent));
    expect(pipeline.inputGain).toBe(expected);
    expect(gain().lastTarget?.target).toBe(expected);
  });
});
