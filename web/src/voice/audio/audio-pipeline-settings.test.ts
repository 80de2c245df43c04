import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearLogBuffer } from "../../base/logger";
import { FakeAudioEnvironment, silenceConsole, type FakeAnalyser, type FakeNode } from "../../testing/fake-web-audio";
import { AudioPipeline } from "./audio-pipeline";
import { NoiseSuppressor } from "./noise-suppressor";
import { messages, setupPipeline as setup, store, stored } from "../../testing/audio-pipeline-harness";
import { vadStartConfig } from "./gate";

beforeEach(silenceConsole);
afterEach(() => {
  clearLogBuffer();
  vi.useRealTimers();
});

describe("detector settings", () => {
  it("sensitivity 100 stops the detector and opens a closed gate; lowering it starts again with the grace", async () => {
    const { audio, pipeline, gain, vad } = await setup();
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
    const { audio, pipeline } = await setup();
    await pipeline.setupAudioPipeline();
    expect(audio.workletNodes).toEqual([]);
    expect(pipeline.isDetecting).toBe(false);
  });

  it("the adaptive setting reaches a running worklet at once", async () => {
    const { pipeline, vad } = await setup();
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
    const { audio, pipeline, ctx, changes } = await setup();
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
    const { mic, pipeline, ctx } = await setup();
    const attach = vi.spyOn(mic, "setProcessor");
    await Promise.all([pipeline.applyNoiseSuppressor(), pipeline.applyNoiseSuppressor()]);
    expect(attach).toHaveBeenCalledTimes(1);
    const [source] = ctx().byKind<FakeNode & { stream: { tracks: MediaStreamTrack[] } }>("source");
    expect(source.stream.tracks).toEqual([mic.processor!.processedTrack]);

    await pipeline.removeNoiseSuppressor();
    await pipeline.removeNoiseSuppressor();
    expect(mic.processor).toBeUndefined();
    const [rawSource] = ctx().byKind<FakeNode & { stream: { tracks: MediaStreamTrack[] } }>("source");
    expect(rawSource.stream.tracks).toEqual([mic.capture]);
    expect(messages().filter((m) => m === "RNNoise processor removed from mic track")).toHaveLength(1);
  });

  it("with the suppressor running, the graph lives in its context and reads its worklet node, not its track", async () => {
    const { audio, sender, pipeline } = await setup({
      suppressor: (env) => {
        env.onWorkletNode = (node) => {
          node.port.onPost = (m) => {
            if ((m as { type: string }).type === "init") queueMicrotask(() => node.port.deliver({ type: "ready" }));
          };
        };
        return new NoiseSuppressor({ audio: env, loadModule: () => Promise.reject(new Error("unused")) });
      },
    });
    await pipeline.applyNoiseSuppressor();
    // One context: no second one reading the processed track through a stream source.
    expect(audio.contexts).toHaveLength(1);
    const ctx = audio.lastContext;
    const denoiser = audio.workletNodes.find((n) => n.name === "rnnoise-processor")!;
    const [ownOutput] = ctx.byKind("destination");
    // The processor change rebuilds once more: the graph is the newest one.
    await vi.waitFor(() => expect(sender().track).toBe(pipeline.outputTrack));
    const analyser = ctx.byKind("analyser").at(-1)!;
    const gain = ctx.byKind("gain").at(-1)!;
    expect(ctx.byKind("source")).toHaveLength(1); // the microphone, into the denoiser
    expect(denoiser.outputs).toEqual(new Set([ownOutput, analyser, gain]));

    // The context and the suppressor's own output are the suppressor's: a teardown leaves them, the sender silent.
    pipeline.teardownAudioPipeline();
    expect(ctx.state).toBe("running");
    expect(denoiser.outputs).toEqual(new Set([ownOutput]));
    await vi.waitFor(() => expect(sender().track).toBeNull());
  });

  it("re-applies capture processing from the preferences on the same device, with noise suppression when it is on", async () => {
    const { room, mic, pipeline } = await setup();
    await room.switchActiveDevice("audioinput", "usb-mic");
    store("echoCancellation", false);
    store("enhancedNoiseSuppression", true);
    const onError = vi.fn();
    const restart = vi.spyOn(mic, "restartTrack");
    await pipeline.reapplyAudioProcessing(onError);
    expect(restart).toHaveBeenCalledWith({
      deviceId: { exact: "usb-mic" },
      echoCancellation: false,
      noiseSuppression: true,
      autoGainControl: false,
    });
    expect([mic.deviceId, mic.constraints.echoCancellation]).toEqual(["usb-mic", false]);
    expect(mic.processor).toBeDefined();
    expect(onError).not.toHaveBeenCalled();

    restart.mockRejectedValueOnce(new Error("device busy"));
    await pipeline.reapplyAudioProcessing(onError);
    expect(onError).toHaveBeenCalledWith("Failed to update audio settings");

    const idle = new AudioPipeline({ audio: new FakeAudioEnvironment() });
    await idle.reapplyAudioProcessing(onError);
    expect(messages()).toContain("Skipping audio processing reapply — no active voice session");
  });
});
