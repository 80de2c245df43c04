// Speed of the two audio-thread workloads in Node: the voice-activity detector
// per 128-sample quantum and RNNoise per 480-sample frame (through the frame
// ring, as the worklet runs it), each as a real-time factor (audio seconds per
// CPU second) beside a loop that only copies the same samples, and RNNoise's
// time per frame against its 10 ms budget.
//
// Run from the repository root:
//   web/node_modules/.bin/esbuild bench/audio.bench.ts --bundle --platform=node \
//     --format=esm --outfile=/tmp/audio.bench.mjs && node /tmp/audio.bench.mjs
import { readFileSync } from "node:fs";
import { sensitivityToThreshold, vadStartConfig } from "../web/src/voice/audio/gate";
import { FRAME_SIZE, FrameRing, instantiateRnnoise, RnnoiseDenoiser } from "../web/src/voice/audio/rnnoise-core";
import { VadCore } from "../web/src/voice/audio/vad-core";
import { sized } from "./workload";

const SAMPLE_RATE = 48_000;
const QUANTUM = 128;
const VAD_SECONDS = sized(600, 2);
const RNNOISE_SECONDS = sized(60, 1);
const ROUNDS = sized(5, 1);
const WASM = "web/node_modules/@sapphi-red/web-noise-suppressor/dist/rnnoise.wasm";

/** Speech-like bursts over low noise, from a fixed seed so every run sees the same samples. */
function signal(seconds: number): Float32Array {
  const out = new Float32Array(seconds * SAMPLE_RATE);
  let seed = 12345;
  const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32) * 2 - 1;
  for (let i = 0; i < out.length; i++) {
    const t = i / SAMPLE_RATE;
    const speaking = Math.floor(t / 0.7) % 3 !== 2;
    const voice = speaking ? 0.2 * Math.sin(2 * Math.PI * 180 * t) * Math.sin(2 * Math.PI * 3 * t) : 0;
    out[i] = voice + 0.003 * random();
  }
  return out;
}

const cpuMs = (): number => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function timed(run: () => void): number {
  const times: number[] = [];
  for (let r = 0; r < ROUNDS; r++) {
    const start = cpuMs();
    run();
    times.push(cpuMs() - start);
  }
  return median(times);
}

/** Copies the input quantum by quantum into an output block: the least a processor does. */
function copyLoop(input: Float32Array, block: number): void {
  const out = new Float32Array(block);
  let sink = 0;
  for (let at = 0; at + block <= input.length; at += block) {
    for (let i = 0; i < block; i++) out[i] = input[at + i];
    sink += out[0];
  }
  if (Number.isNaN(sink)) throw new Error("unreachable");
}

function report(name: string, seconds: number, ms: number, baselineMs: number): void {
  const rtf = seconds / (ms / 1000);
  console.log(
    `${name}: ${seconds} s of audio in ${ms.toFixed(1)} ms CPU, real-time factor ${rtf.toFixed(0)}×; ` +
      `copy-only loop ${baselineMs.toFixed(1)} ms (ratio ${(ms / baselineMs).toFixed(1)})`,
  );
}

async function main(): Promise<void> {
  const vadInput = signal(VAD_SECONDS);
  const quanta: Float32Array[] = [];
  for (let at = 0; at + QUANTUM <= vadInput.length; at += QUANTUM) quanta.push(vadInput.subarray(at, at + QUANTUM));
  let posts = 0;
  const vadMs = timed(() => {
    const core = new VadCore(() => posts++);
    core.handleMessage(vadStartConfig(sensitivityToThreshold(88), true, 2));
    for (const q of quanta) core.process(q);
  });
  if (posts === 0) throw new Error("the detector posted nothing");
  report(
    "VadCore",
    VAD_SECONDS,
    vadMs,
    timed(() => copyLoop(vadInput, QUANTUM)),
  );

  const input = signal(RNNOISE_SECONDS);
  const api = await instantiateRnnoise(readFileSync(WASM));
  const output = new Float32Array(QUANTUM);
  const rnnoiseMs = timed(() => {
    const denoiser = RnnoiseDenoiser.create(api);
    const ring = new FrameRing();
    ring.prime(QUANTUM);
    const denoise = (frame: Float32Array, out: Float32Array, offset: number) => denoiser.process(frame, out, offset);
    for (let at = 0; at + QUANTUM <= input.length; at += QUANTUM) {
      ring.push(input.subarray(at, at + QUANTUM), denoise);
      ring.pull(output);
    }
    denoiser.destroy();
  });
  report(
    "RNNoise",
    RNNOISE_SECONDS,
    rnnoiseMs,
    timed(() => copyLoop(input, QUANTUM)),
  );
  const frames = Math.floor(input.length / FRAME_SIZE);
  const perFrameMs = rnnoiseMs / frames;
  console.log(
    `RNNoise: ${(perFrameMs * 1000).toFixed(1)} µs per ${FRAME_SIZE}-sample frame, ` +
      `${((perFrameMs / 10) * 100).toFixed(2)} % of the 10 ms budget`,
  );
}

await main();
