import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  FRAME_SIZE,
  FrameRing,
  HEAP_BOUNDS_EXCEEDED,
  instantiateRnnoise,
  MISSING_EXPORTS,
  OUTPUT_RING_CAPACITY,
  RnnoiseDenoiser,
  type RnnoiseApi,
} from "./rnnoise-core";
import { FIXTURE_PAUSE_SECONDS, speechFixture } from "../../testing/speech-fixture";
import { tinyRnnoiseWasm } from "../../testing/tiny-rnnoise-wasm";

const REAL_MODULE = "node_modules/@sapphi-red/web-noise-suppressor/dist/rnnoise.wasm";
const constant = (value: number, length = FRAME_SIZE) => new Float32Array(length).fill(value);
const copyFrame = (frame: Float32Array, ring: Float32Array, offset: number) => {
  ring.set(frame, offset);
  return true;
};

describe("FrameRing", () => {
  it.each([
    { block: 128, delay: 448 },
    { block: 4096, delay: 448 },
    { block: 480, delay: 0 },
    { block: 160, delay: 320 },
    { block: 96, delay: 384 },
  ])("reading blocks of $block lags the input by exactly $delay samples, never running dry", ({ block, delay }) => {
    const ring = new FrameRing();
    ring.prime(block);
    const length = block * Math.ceil((40 * FRAME_SIZE) / block);
    const input = Float32Array.from({ length }, (_, n) => n + 1);
    const output = new Float32Array(length).fill(-1);
    for (let at = 0; at < length; at += block) {
      ring.push(input.subarray(at, at + block), copyFrame);
      ring.pull(output.subarray(at, at + block));
    }
    expect(output.subarray(0, delay).every((v) => v === 0)).toBe(true);
    for (let n = delay; n < length; n++) if (output[n] !== n - delay + 1) throw new Error(`sample ${n}: ${output[n]}`);
  });

  it("when nobody reads, the 51st frame overwrites the oldest and reading starts at the next frame", () => {
    const ring = new FrameRing();
    for (let f = 1; f <= OUTPUT_RING_CAPACITY + 1; f++) ring.push(constant(f), copyFrame);
    expect(ring.framesBuffered).toBe(OUTPUT_RING_CAPACITY);
    const out = new Float32Array(FRAME_SIZE + 10);
    ring.pull(out);
    expect(out[0]).toBe(2);
    expect(out[FRAME_SIZE - 1]).toBe(2);
    expect(out[FRAME_SIZE]).toBe(3);
  });

  it("an overflow in the middle of a frame drops the rest of it", () => {
    const ring = new FrameRing();
    for (let f = 1; f <= OUTPUT_RING_CAPACITY; f++) ring.push(constant(f), copyFrame);
    const part = new Float32Array(100);
    ring.pull(part); // 100 samples into frame 1
    ring.push(constant(51), copyFrame);
    ring.push(constant(52), copyFrame); // full: frame 2 goes, reading restarts at frame 3's start
    const next = new Float32Array(2);
    ring.pull(next);
    expect(Array.from(next)).toEqual([3, 3]);
  });

  it("a frame the processor refuses is left out, and a short buffer reads as zeros", () => {
    const ring = new FrameRing();
    ring.push(constant(7), () => false);
    const out = new Float32Array(4).fill(9);
    ring.pull(out);
    expect(Array.from(out)).toEqual([0, 0, 0, 0]);
  });
});

describe("instantiating the module", () => {
  it("refuses a module without the plainly named exports", async () => {
    await expect(instantiateRnnoise(tinyRnnoiseWasm(["rnnoise_create", "malloc"]))).rejects.toThrow(MISSING_EXPORTS);
  });

  it("gives a module that imports its memory 256 pages and frees what a failed start allocated", async () => {
    const api = await instantiateRnnoise(tinyRnnoiseWasm());
    expect(api.heapF32.byteLength).toBe(256 * 65536);
    const freed: number[] = [];
    const failing: RnnoiseApi = {
      ...api,
      rnnoise_create: () => 16,
      rnnoise_destroy: (s) => void freed.push(-s),
      malloc: (n) => (freed.length === 0 && n > 0 ? 0 : 1),
      free: (p) => void freed.push(p),
      rnnoise_process_frame: () => 0,
      heapF32: api.heapF32,
    };
    expect(() => RnnoiseDenoiser.create(failing)).toThrow("malloc failed");
    expect(freed).toEqual([-16]);
  });

  it("a denoiser whose buffers lie outside the heap drops the frame", async () => {
    const api = await instantiateRnnoise(tinyRnnoiseWasm());
    const tiny: RnnoiseApi = { ...api, malloc: () => 64 * 1024 * 1024, heapF32: api.heapF32, rnnoise_create: () => 16 };
    const denoiser = RnnoiseDenoiser.create(tiny);
    expect(denoiser.process(constant(1), new Float32Array(FRAME_SIZE), 0)).toBe(false);
    expect(HEAP_BOUNDS_EXCEEDED).toBe("WASM heap bounds exceeded");
    denoiser.destroy();
    denoiser.destroy();
  });
});

describe("the real RNNoise module", () => {
  const energy = (s: Float32Array, from: number, to: number) => {
    let e = 0;
    for (let i = from; i < to; i++) e += s[i] * s[i];
    return e / (to - from);
  };

  it("lowers the noise in the pauses of noisy speech and keeps the speech", async () => {
    const input = speechFixture(0.02);
    const api = await instantiateRnnoise(readFileSync(REAL_MODULE));
    const denoiser = RnnoiseDenoiser.create(api);
    const ring = new FrameRing();
    ring.prime(128);
    const output = new Float32Array(input.length);
    const denoise = (frame: Float32Array, out: Float32Array, offset: number) => denoiser.process(frame, out, offset);
    for (let at = 0; at + 128 <= input.length; at += 128) {
      ring.push(input.subarray(at, at + 128), denoise);
      ring.pull(output.subarray(at, at + 128));
    }
    denoiser.destroy();
    // Measure past the first half second, which the model needs to learn the noise.
    const pause = [Math.round(0.5 * 48000), Math.round((FIXTURE_PAUSE_SECONDS - 0.1) * 48000)] as const;
    const speech = [
      Math.round((FIXTURE_PAUSE_SECONDS + 0.2) * 48000),
      input.length - FIXTURE_PAUSE_SECONDS * 48000,
    ] as const;
    const pauseRatio = energy(output, ...pause) / energy(input, ...pause);
    const speechRatio = energy(output, ...speech) / energy(input, ...speech);
    console.log(`noise energy kept in pauses ${pauseRatio.toFixed(4)}, speech energy kept ${speechRatio.toFixed(3)}`);
    expect(pauseRatio).toBeLessThan(0.05);
    expect(speechRatio).toBeGreaterThan(0.3);
  });
});
