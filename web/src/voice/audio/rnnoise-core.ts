import { errorText } from "../../base/error-text";
import { RENDER_QUANTUM } from "./gate";
// RNNoise over WebAssembly, shared by the "rnnoise-processor" worklet and the
// page's script-processor fallback: instantiating the module, one denoiser
// state, and the frame ring that turns 128-sample quanta into 480-sample frames.
// No DOM here, and nothing in the per-sample paths allocates.

export const FRAME_SIZE = 480;
export const WASM_MEMORY_INITIAL_PAGES = 256;
export const OUTPUT_RING_CAPACITY = 50;
export const RN_NOISE_INT16_SCALE = 32768;

export const RNNOISE_WORKLET_URL = "/rnnoise-worklet.js";
export const RNNOISE_WASM_URL = "/rnnoise.wasm";
export const RNNOISE_PROCESSOR_NAME = "rnnoise-processor";

export const REQUIRED_EXPORTS = [
  "rnnoise_create",
  "rnnoise_destroy",
  "rnnoise_process_frame",
  "malloc",
  "free",
] as const;
export const MISSING_EXPORTS = "WASM module missing required RNNoise exports";
export const INIT_FAILED_PREFIX = "WASM initialization failed: ";
export const HEAP_BOUNDS_EXCEEDED = "WASM heap bounds exceeded";

const FRAME_BYTES = FRAME_SIZE * 4;

/** The five functions of the module and a view of its memory as floats. */
export interface RnnoiseApi {
  rnnoise_create(): number;
  rnnoise_destroy(state: number): void;
  rnnoise_process_frame(state: number, output: number, input: number): number;
  malloc(bytes: number): number;
  free(pointer: number): void;
  readonly heapF32: Float32Array;
}

type WasmFunction = (...args: number[]) => number | void;

/** An instantiated module: its functions, and views that follow memory growth. */
class RnnoiseRuntime implements RnnoiseApi {
  private memory!: WebAssembly.Memory;
  private f32 = new Float32Array(0);
  private u8 = new Uint8Array(0);
  private fns!: Record<(typeof REQUIRED_EXPORTS)[number], WasmFunction>;

  attach(instance: WebAssembly.Instance, imported: WebAssembly.Memory | null): void {
    const exports = instance.exports as Record<string, unknown>;
    const memory = exports.memory instanceof WebAssembly.Memory ? exports.memory : imported;
    if (!memory) throw new Error("WASM module has no memory");
    this.memory = memory;
    this.fns = Object.fromEntries(REQUIRED_EXPORTS.map((n) => [n, exports[n] as WasmFunction])) as typeof this.fns;
    this.refresh();
    const ctors = exports.__wasm_call_ctors;
    if (typeof ctors === "function") (ctors as () => void)();
  }

  setMemory(memory: WebAssembly.Memory): void {
    this.memory = memory;
  }

  refresh(): void {
    this.f32 = new Float32Array(this.memory.buffer);
    this.u8 = new Uint8Array(this.memory.buffer);
  }

  /** A grown memory detaches the old buffer, whose views then read as empty. */
  get heapF32(): Float32Array {
    if (this.f32.byteLength === 0 || this.f32.buffer !== this.memory.buffer) this.refresh();
    return this.f32;
  }

  get heapU8(): Uint8Array {
    if (this.u8.byteLength === 0 || this.u8.buffer !== this.memory.buffer) this.refresh();
    return this.u8;
  }

  grow(bytes: number): number {
    const current = this.memory.buffer.byteLength;
    if (bytes <= current) return 1;
    try {
      this.memory.grow(Math.ceil((bytes - current) / 65536));
      this.refresh();
      return 1;
    } catch {
      return 0;
    }
  }

  rnnoise_create(): number {
    return this.fns.rnnoise_create() as number;
  }
  rnnoise_destroy(state: number): void {
    this.fns.rnnoise_destroy(state);
  }
  rnnoise_process_frame(state: number, output: number, input: number): number {
    return this.fns.rnnoise_process_frame(state, output, input) as number;
  }
  malloc(bytes: number): number {
    return this.fns.malloc(bytes) as number;
  }
  free(pointer: number): void {
    this.fns.free(pointer);
  }
}

export function hasRnnoiseExports(module: WebAssembly.Module): boolean {
  const names = new Set(WebAssembly.Module.exports(module).map((e) => e.name));
  return REQUIRED_EXPORTS.every((n) => names.has(n));
}

/**
 * Compiles (when given bytes) and instantiates the module. It may import its
 * memory from env or export its own; the few runtime helpers it asks for are
 * supplied, and any other import fails the instantiation with its name.
 */
export async function instantiateRnnoise(source: BufferSource | WebAssembly.Module): Promise<RnnoiseApi> {
  const module = source instanceof WebAssembly.Module ? source : await WebAssembly.compile(source);
  if (!hasRnnoiseExports(module)) throw new Error(MISSING_EXPORTS);
  const runtime = new RnnoiseRuntime();
  let imported: WebAssembly.Memory | null = null;
  const helpers: Record<string, Record<string, WasmFunction>> = {
    env: {
      emscripten_notify_memory_growth: () => runtime.refresh(),
      emscripten_resize_heap: (bytes) => runtime.grow(bytes >>> 0),
      emscripten_memcpy_big: (dest, src, count) => {
        runtime.heapU8.copyWithin(dest, src, src + count);
      },
      __assert_fail: () => {
        throw new Error("RNNoise assertion failed");
      },
      abort: () => {
        throw new Error("RNNoise aborted");
      },
    },
    wasi_snapshot_preview1: {
      proc_exit: () => undefined,
      fd_close: () => 0,
      fd_write: () => 0,
      fd_seek: () => 0,
    },
  };
  const imports: Record<string, Record<string, WebAssembly.ImportValue>> = {};
  for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
    let value: WebAssembly.ImportValue | undefined;
    if (from === "env" && name === "memory" && kind === "memory") {
      imported = new WebAssembly.Memory({ initial: WASM_MEMORY_INITIAL_PAGES });
      runtime.setMemory(imported);
      value = imported;
    } else if (kind === "function") {
      value = helpers[from]?.[name];
    }
    if (value === undefined) throw new Error(`unsupported import ${from}.${name}`);
    (imports[from] ??= {})[name] = value;
  }
  const instance = await WebAssembly.instantiate(module, imports);
  runtime.attach(instance, imported);
  return runtime;
}

/** One RNNoise state and its input and output frame in the module's memory. */
export class RnnoiseDenoiser {
  private destroyed = false;

  private constructor(
    private readonly api: RnnoiseApi,
    private readonly state: number,
    private readonly inputPtr: number,
    private readonly outputPtr: number,
  ) {}

  /** Frees what it allocated when a later step fails. */
  static create(api: RnnoiseApi): RnnoiseDenoiser {
    let state = 0;
    let input = 0;
    let output = 0;
    try {
      state = api.rnnoise_create();
      if (!state) throw new Error("rnnoise_create failed");
      input = api.malloc(FRAME_BYTES);
      output = api.malloc(FRAME_BYTES);
      if (!input || !output) throw new Error("malloc failed");
      return new RnnoiseDenoiser(api, state, input, output);
    } catch (e) {
      releaseQuietly(api, state, input, output);
      throw e;
    }
  }

  /**
   * Denoises one frame into `out` at `offset`. False (nothing written) when the
   * buffers no longer lie inside the memory view.
   */
  process(frame: Float32Array, out: Float32Array, offset: number): boolean {
    if (this.destroyed) return false;
    const heap = this.api.heapF32;
    const inIndex = this.inputPtr >> 2;
    const outIndex = this.outputPtr >> 2;
    if (inIndex + FRAME_SIZE > heap.length || outIndex + FRAME_SIZE > heap.length) return false;
    for (let i = 0; i < FRAME_SIZE; i++) heap[inIndex + i] = frame[i] * RN_NOISE_INT16_SCALE;
    this.api.rnnoise_process_frame(this.state, this.outputPtr, this.inputPtr);
    // The call may have grown the memory.
    const after = this.api.heapF32;
    for (let i = 0; i < FRAME_SIZE; i++) out[offset + i] = after[outIndex + i] / RN_NOISE_INT16_SCALE;
    return true;
  }

  /** Harmless to repeat. */
  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    releaseQuietly(this.api, this.state, this.inputPtr, this.outputPtr);
  }
}

function releaseQuietly(api: RnnoiseApi, state: number, input: number, output: number): void {
  const attempt = (f: () => void) => {
    try {
      f();
    } catch {
      // Freeing on the way out: nothing more to do.
    }
  };
  if (state) attempt(() => api.rnnoise_destroy(state));
  if (input) attempt(() => api.free(input));
  if (output) attempt(() => api.free(output));
}

export type FrameProcessor = (frame: Float32Array, ring: Float32Array, offset: number) => boolean;

const gcd = (a: number, b: number): number => (b === 0 ? a : gcd(b, a % b));

/**
 * The least fixed delay, in samples, at which reading blocks of `blockSize`
 * from 480-sample frames never runs dry: after n input samples the frames done
 * hold all but n mod 480 of them, and n mod 480 (n a multiple of the block) is
 * at most 480 - gcd(480, block). For 128-sample quanta that is 448, not a whole frame.
 */
export function framingDelay(blockSize: number): number {
  const block = Math.max(1, Math.floor(blockSize));
  return FRAME_SIZE - gcd(FRAME_SIZE, block);
}

/**
 * Collects input into 480-sample frames and keeps their denoised output in a
 * circular buffer of 50 frames, one preallocated block. A full buffer drops its
 * oldest frame and reading restarts at the start of the next one.
 */
export class FrameRing {
  private readonly frame = new Float32Array(FRAME_SIZE);
  private filled = 0;
  private readonly ring = new Float32Array(OUTPUT_RING_CAPACITY * FRAME_SIZE);
  private writeIndex = 0;
  private readIndex = 0;
  private count = 0;
  private offset = 0;

  get framesBuffered(): number {
    return this.count;
  }

  /**
   * Silence ahead of the first output, as much as reads of `blockSize` need so
   * they never overtake the 480-sample frames (`framingDelay`): the output then
   * lags the input by exactly that, without gaps. Called on an empty ring.
   */
  prime(blockSize: number): void {
    const delay = framingDelay(blockSize);
    if (delay === 0) return;
    this.ring.fill(0, this.writeIndex * FRAME_SIZE, (this.writeIndex + 1) * FRAME_SIZE);
    this.commit();
    this.offset = FRAME_SIZE - delay;
  }

  push(input: Float32Array, process: FrameProcessor): void {
    for (let i = 0; i < input.length; i++) {
      this.frame[this.filled++] = input[i];
      if (this.filled < FRAME_SIZE) continue;
      this.filled = 0;
      if (this.count === OUTPUT_RING_CAPACITY) this.dropOldest();
      if (process(this.frame, this.ring, this.writeIndex * FRAME_SIZE)) this.commit();
    }
  }

  /** Fills `output` from the buffer, zeros where it runs out. */
  pull(output: Float32Array): void {
    let o = 0;
    while (o < output.length && this.count > 0) {
      const start = this.readIndex * FRAME_SIZE + this.offset;
      const n = Math.min(FRAME_SIZE - this.offset, output.length - o);
      for (let i = 0; i < n; i++) output[o + i] = this.ring[start + i];
      o += n;
      this.offset += n;
      if (this.offset === FRAME_SIZE) {
        this.offset = 0;
        this.readIndex = (this.readIndex + 1) % OUTPUT_RING_CAPACITY;
        this.count--;
      }
    }
    if (o < output.length) output.fill(0, o);
  }

  private commit(): void {
    this.writeIndex = (this.writeIndex + 1) % OUTPUT_RING_CAPACITY;
    this.count++;
  }

  private dropOldest(): void {
    this.readIndex = (this.readIndex + 1) % OUTPUT_RING_CAPACITY;
    this.offset = 0;
    this.count--;
  }
}

export type RnnoiseToWorklet = { type: "init"; wasmBytes: ArrayBuffer } | { type: "destroy" };
export type RnnoiseFromWorklet = { type: "ready" } | { type: "error"; message: string };

/** What the "rnnoise-processor" worklet does, apart from being a worklet. */
export class RnnoiseWorkletCore {
  private denoiser: RnnoiseDenoiser | null = null;
  private starting = false;
  private ready = false;
  private destroyed = false;
  private readonly ring = new FrameRing();
  private readonly denoise: FrameProcessor = (frame, ring, offset) => {
    if (this.denoiser!.process(frame, ring, offset)) return true;
    this.report(HEAP_BOUNDS_EXCEEDED);
    return false;
  };

  constructor(
    private readonly post: (message: RnnoiseFromWorklet) => void,
    private readonly report: (text: string) => void = (text) => console.error(text),
  ) {}

  get isReady(): boolean {
    return this.ready;
  }

  async handleMessage(message: unknown): Promise<void> {
    if (typeof message !== "object" || message === null) return;
    const m = message as Record<string, unknown>;
    if (m.type === "destroy") this.destroy();
    else if (m.type === "init") await this.init(m.wasmBytes);
  }

  private async init(bytes: unknown): Promise<void> {
    if (this.starting || this.ready || this.destroyed) return;
    this.starting = true;
    let denoiser: RnnoiseDenoiser | null = null;
    try {
      if (!(bytes instanceof ArrayBuffer)) throw new Error("no module bytes");
      const api = await instantiateRnnoise(bytes);
      denoiser = RnnoiseDenoiser.create(api);
      if (this.destroyed) {
        denoiser.destroy();
        return;
      }
      this.denoiser = denoiser;
      this.ring.prime(RENDER_QUANTUM);
      this.ready = true;
      this.post({ type: "ready" });
    } catch (e) {
      denoiser?.destroy();
      const text = INIT_FAILED_PREFIX + errorText(e);
      this.post({ type: "error", message: text });
      this.report(`RNNoise Processor: ${text}`);
    } finally {
      this.starting = false;
    }
  }

  destroy(): void {
    this.destroyed = true;
    this.ready = false;
    this.denoiser?.destroy();
    this.denoiser = null;
  }

  /** One quantum; false once destroyed. */
  process(input: Float32Array | undefined, output: Float32Array | undefined): boolean {
    if (this.destroyed) return false;
    if (!input || !output || input.length === 0 || output.length === 0) return true;
    if (!this.ready) {
      const n = Math.min(input.length, output.length);
      for (let i = 0; i < n; i++) output[i] = input[i];
      if (n < output.length) output.fill(0, n);
      return true;
    }
    this.ring.push(input, this.denoise);
    this.ring.pull(output);
    return true;
  }
}
