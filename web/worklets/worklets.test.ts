import { beforeAll, describe, expect, it, vi } from "vitest";
import { vadStartConfig } from "../src/voice/audio/gate";
import { MISSING_EXPORTS } from "../src/voice/audio/rnnoise-core";
import { tinyRnnoiseWasm } from "../src/testing/tiny-rnnoise-wasm";
import { installWorkletStubs, registered, type StubProcessor } from "./worklet-stubs";

beforeAll(async () => {
  installWorkletStubs();
  await import("./vad-worklet");
  await import("./rnnoise-worklet");
});

const make = (name: string): StubProcessor => new (registered.get(name)!)();
const wasmBytes = (exports?: string[]) => tinyRnnoiseWasm(exports).slice().buffer;

/** Runs `count` quanta of the ramp input[n] = (n + 1) / 100000 and returns input and output. */
function run(p: StubProcessor, count: number, start = 0) {
  const input = new Float32Array(count * 128);
  const output = new Float32Array(count * 128);
  for (let q = 0; q < count; q++) {
    const inQ = Float32Array.from({ length: 128 }, (_, i) => (start + q * 128 + i + 1) / 100000);
    const outQ = new Float32Array(128).fill(9);
    p.process([[inQ]], [[outQ]]);
    input.set(inQ, q * 128);
    output.set(outQ, q * 128);
  }
  return { input, output };
}

describe("rnnoise-processor", () => {
  it("passes the microphone through until ready, then outputs the denoised signal 448 samples late without gaps", async () => {
    const p = make("rnnoise-processor");
    const before = run(p, 2);
    expect(before.output).toEqual(before.input);
    const longer = new Float32Array(200).fill(9);
    p.process([[new Float32Array(128).fill(0.25)]], [[longer]]);
    expect(longer[127]).toBe(0.25);
    expect(longer[128]).toBe(0);

    const bytes = wasmBytes();
    p.port.send({ type: "init", wasmBytes: bytes });
    await vi.waitFor(() => expect(p.port.posted).toEqual([{ type: "ready" }]));

    const { input, output } = run(p, 40);
    // Less than a frame: the first three quanta are silent; the fourth carries the start of the first frame.
    const delay = 448;
    expect(output.subarray(0, 3 * 128).every((v) => v === 0)).toBe(true);
    expect(output[delay - 1]).toBe(0);
    expect(output[delay]).toBeCloseTo(0.5 * input[0], 6);
    for (let n = delay; n < output.length; n++) {
      if (Math.abs(output[n] - 0.5 * input[n - delay]) > 1e-6) throw new Error(`sample ${n}: ${output[n]}`);
    }
  });

  it("refuses a module without the RNNoise exports and keeps passing through", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const p = make("rnnoise-processor");
    p.port.send({ type: "init", wasmBytes: wasmBytes(["rnnoise_create", "malloc", "free"]) });
    await vi.waitFor(() => expect(p.port.posted).toHaveLength(1));
    expect(p.port.posted[0]).toEqual({ type: "error", message: `WASM initialization failed: ${MISSING_EXPORTS}` });
    expect(errors).toHaveBeenCalledWith(`RNNoise Processor: WASM initialization failed: ${MISSING_EXPORTS}`);
    const { input, output } = run(p, 1);
    expect(output).toEqual(input);
  });

  it("ends after destroy, also when destroyed twice or while still starting", async () => {
    const ready = make("rnnoise-processor");
    ready.port.send({ type: "init", wasmBytes: wasmBytes() });
    await vi.waitFor(() => expect(ready.port.posted).toHaveLength(1));
    ready.port.send({ type: "destroy" });
    ready.port.send({ type: "destroy" });
    expect(ready.process([[new Float32Array(128)]], [[new Float32Array(128)]])).toBe(false);

    const starting = make("rnnoise-processor");
    starting.port.send({ type: "init", wasmBytes: wasmBytes() });
    starting.port.send({ type: "destroy" });
    await new Promise((r) => setTimeout(r, 20));
    expect(starting.port.posted).toEqual([]);
    expect(starting.process([[new Float32Array(128)]], [[new Float32Array(128)]])).toBe(false);
  });

  it("leaves a quantum without input or output alone", () => {
    const p = make("rnnoise-processor");
    expect(p.process([], [])).toBe(true);
    expect(p.process([[]], [[new Float32Array(128)]])).toBe(true);
  });
});

describe("vad-processor", () => {
  it("answers its configuration with gate changes and ends on stop", () => {
    const p = make("vad-processor");
    p.port.send({ ...vadStartConfig(0.01, false, 2), skipStartup: true });
    const silent = [[new Float32Array(128)]];
    for (let i = 0; i < 75; i++) expect(p.process(silent, [])).toBe(true);
    expect(p.port.posted).toContainEqual({ type: "gate", gated: true });
    p.port.send({ type: "stop" });
    expect(p.process(silent, [])).toBe(false);
  });
});
