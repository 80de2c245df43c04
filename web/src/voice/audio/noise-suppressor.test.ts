import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearLogBuffer, getLogBuffer } from "../../base/logger";
import {
  FakeAudioContext,
  FakeAudioEnvironment,
  fakeTrack,
  silenceConsole,
  type FakeNode,
  type FakeWorkletNode,
} from "../../testing/fake-web-audio";
import { NoiseSuppressor, WORKLET_READY_TIMEOUT_MS } from "./noise-suppressor";
import { INIT_FAILED_PREFIX, MISSING_EXPORTS } from "./rnnoise-core";
import { createRnnoiseModule } from "./rnnoise-loader";
import { tinyRnnoiseWasm } from "../../testing/tiny-rnnoise-wasm";

const tinyModule = () => createRnnoiseModule({ load: async () => tinyRnnoiseWasm().slice().buffer }).ready;
const messages = () => getLogBuffer().map((e) => e.message);

/** An environment whose rnnoise worklet answers "init" the given way ("ready", an error text, or nothing). */
function environment(answer: "ready" | "silent" | string) {
  const audio = new FakeAudioEnvironment();
  audio.onWorkletNode = (node) => {
    node.port.onPost = (m) => {
      if ((m as { type: string }).type !== "init" || answer === "silent") return;
      queueMicrotask(() =>
        node.port.deliver(answer === "ready" ? { type: "ready" } : { type: "error", message: answer }),
      );
    };
  };
  return audio;
}

beforeEach(silenceConsole);
afterEach(() => {
  clearLogBuffer();
  vi.useRealTimers();
});

describe("noise suppressor", () => {
  it("runs in the worklet once it is ready, with the module's bytes transferred to it", async () => {
    const audio = environment("ready");
    const suppressor = new NoiseSuppressor({ audio, loadModule: tinyModule });
    const track = fakeTrack("mic");
    await suppressor.init({ track });

    expect(suppressor.name).toBe("rnnoise");
    expect(suppressor.path).toBe("worklet");
    const ctx = audio.lastContext;
    expect(ctx.modules).toEqual(["/rnnoise-worklet.js"]);
    expect(audio.loads).toEqual(["/rnnoise.wasm"]);
    const node = audio.workletNodes[0];
    expect(node.name).toBe("rnnoise-processor");
    expect(node.options).toEqual({ numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
    expect(node.port.posted[0]).toMatchObject({ type: "init" });
    expect(node.port.transfers[0]).toEqual([(node.port.posted[0] as { wasmBytes: ArrayBuffer }).wasmBytes]);
    const [source] = ctx.byKind<FakeNode & { stream: { tracks: unknown[] } }>("source");
    const [destination] = ctx.byKind<FakeNode & { stream: { tracks: MediaStreamTrack[] } }>("destination");
    expect(source.stream.tracks).toEqual([track]);
    expect([...source.outputs]).toEqual([node]);
    expect([...node.outputs]).toEqual([destination]);
    expect(suppressor.processedTrack).toBe(destination.stream.tracks[0]);
    expect(messages()).toContain("RNNoise AudioWorklet processing active");

    await suppressor.destroy();
    expect(node.port.posted.at(-1)).toEqual({ type: "destroy" });
    expect(node.disconnected && source.disconnected).toBe(true);
    expect(ctx.state).toBe("closed"); // a context it made itself
    expect(suppressor.processedTrack).toBeUndefined();
  });

  it.each([
    ["the worklet refused the module", INIT_FAILED_PREFIX + MISSING_EXPORTS, 0],
    ["a worklet that never answers", "silent", WORKLET_READY_TIMEOUT_MS],
  ])("falls back to the script processor after %s", async (_, answer, waitMs) => {
    vi.useFakeTimers();
    const audio = environment(answer);
    const suppressor = new NoiseSuppressor({ audio, loadModule: tinyModule });
    const started = suppressor.init({ track: fakeTrack() });
    await vi.advanceTimersByTimeAsync(waitMs);
    await started;
    expect(suppressor.path).toBe("script-processor");
    const node: FakeWorkletNode = audio.workletNodes[0];
    expect(node.port.posted.at(-1)).toEqual({ type: "destroy" });
    expect(messages()).toContain("AudioWorklet failed, falling back to ScriptProcessorNode");

    // The fallback denoises 4096-sample blocks 448 samples late, without gaps.
    const [processor] = audio.lastContext.byKind<
      FakeNode & { onaudioprocess: (e: unknown) => void; bufferSize: number }
    >("script-processor");
    expect(processor.bufferSize).toBe(4096);
    const input = Float32Array.from({ length: 8192 }, (_, i) => (i + 1) / 10000);
    const output = new Float32Array(8192);
    for (const at of [0, 4096]) {
      const inBlock = input.subarray(at, at + 4096);
      const outBlock = output.subarray(at, at + 4096);
      processor.onaudioprocess({
        inputBuffer: { getChannelData: () => inBlock },
        outputBuffer: { getChannelData: () => outBlock },
      });
    }
    const delay = 448;
    expect(output.subarray(0, delay).every((v) => v === 0)).toBe(true);
    for (let n = delay; n < output.length; n++) expect(output[n]).toBeCloseTo(0.5 * input[n - delay], 5);

    await suppressor.destroy();
    expect(processor.onaudioprocess).toBeNull();
    expect(messages()).toContain("RNNoise ScriptProcessor pipeline destroyed");
  });

  it("uses the script processor at once without worklets, and fails when the module cannot be loaded", async () => {
    const audio = environment("ready");
    audio.supported = false;
    const working = new NoiseSuppressor({ audio, loadModule: tinyModule });
    await working.init({ track: fakeTrack() });
    expect(working.path).toBe("script-processor");
    expect(audio.workletNodes).toEqual([]);

    const broken = new NoiseSuppressor({
      audio,
      loadModule: () => Promise.reject(new Error("Failed to load /rnnoise.wasm")),
    });
    await expect(broken.init({ track: fakeTrack() })).rejects.toThrow("Failed to load /rnnoise.wasm");
    expect(broken.processedTrack).toBeUndefined();
  });

  it("runs in the room's context when it is at 48 kHz, and in its own otherwise", async () => {
    const audio = environment("ready");
    const roomCtx = new FakeAudioContext(48_000);
    const suppressor = new NoiseSuppressor({ audio, loadModule: tinyModule });
    await suppressor.init({ track: fakeTrack(), audioContext: roomCtx as unknown as AudioContext });
    expect(audio.contexts).toEqual([]);
    expect(roomCtx.modules).toEqual(["/rnnoise-worklet.js"]);
    await suppressor.restart({ track: fakeTrack() }); // the remembered context serves the restart
    expect(audio.contexts).toEqual([]);
    await suppressor.destroy();
    expect(roomCtx.state).toBe("running"); // not ours to close

    const slow = new NoiseSuppressor({ audio, loadModule: tinyModule });
    await slow.init({ track: fakeTrack(), audioContext: new FakeAudioContext(44_100) as unknown as AudioContext });
    expect(audio.contexts).toHaveLength(1);
    expect(audio.lastContext.sampleRate).toBe(48_000);
  });

  it("a destroy while starting leaves nothing running", async () => {
    const audio = environment("ready");
    const suppressor = new NoiseSuppressor({ audio, loadModule: tinyModule });
    const started = suppressor.init({ track: fakeTrack() });
    await suppressor.destroy();
    await started;
    expect(suppressor.processedTrack).toBeUndefined();
    expect(audio.workletNodes[0].port.posted.at(-1)).toEqual({ type: "destroy" });
  });
});
