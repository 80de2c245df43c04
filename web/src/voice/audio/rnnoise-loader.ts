// The page-side loader of the RNNoise module for the script-processor fallback:
// the five functions with a leading underscore, the heap as HEAPF32, a `ready`
// promise and a `locateFile` hook. One instance serves the whole page.
import { loadBytes } from "./load-bytes";
import { instantiateRnnoise, RNNOISE_WASM_URL, type RnnoiseApi } from "./rnnoise-core";

export interface RnnoiseModule {
  readonly ready: Promise<RnnoiseModule>;
  _rnnoise_create(): number;
  _rnnoise_destroy(state: number): void;
  _rnnoise_process_frame(state: number, output: number, input: number): number;
  _malloc(bytes: number): number;
  _free(pointer: number): void;
  readonly HEAPF32: Float32Array;
}

export interface LoaderOptions {
  /** Maps a file name the loader wants to the URL it is read from. */
  locateFile?: (name: string) => string;
  load?: (url: string) => Promise<ArrayBuffer>;
}

export const locateRnnoiseFile = (name: string): string => (name.endsWith(".wasm") ? RNNOISE_WASM_URL : name);

export function createRnnoiseModule(options: LoaderOptions = {}): RnnoiseModule {
  const locate = options.locateFile ?? locateRnnoiseFile;
  const load = options.load ?? loadBytes;
  let api: RnnoiseApi | null = null;
  const need = (): RnnoiseApi => {
    if (!api) throw new Error("RNNoise module is not ready");
    return api;
  };
  let ready!: Promise<RnnoiseModule>;
  const module: RnnoiseModule = {
    get ready() {
      return ready;
    },
    _rnnoise_create: () => need().rnnoise_create(),
    _rnnoise_destroy: (state) => need().rnnoise_destroy(state),
    _rnnoise_process_frame: (state, output, input) => need().rnnoise_process_frame(state, output, input),
    _malloc: (bytes) => need().malloc(bytes),
    _free: (pointer) => need().free(pointer),
    get HEAPF32() {
      return need().heapF32;
    },
  };
  ready = load(locate("rnnoise.wasm"))
    .then(instantiateRnnoise)
    .then((loaded) => {
      api = loaded;
      return module;
    });
  return module;
}

/** The module's plain functions over the loader's underscored ones. */
export function apiOfModule(module: RnnoiseModule): RnnoiseApi {
  return {
    rnnoise_create: () => module._rnnoise_create(),
    rnnoise_destroy: (state) => module._rnnoise_destroy(state),
    rnnoise_process_frame: (state, output, input) => module._rnnoise_process_frame(state, output, input),
    malloc: (bytes) => module._malloc(bytes),
    free: (pointer) => module._free(pointer),
    get heapF32() {
      return module.HEAPF32;
    },
  };
}

let shared: Promise<RnnoiseModule> | null = null;

/** The page's one loaded module; a failed load is not kept, so a later call tries again. */
export function loadSharedRnnoiseModule(options?: LoaderOptions): Promise<RnnoiseModule> {
  if (!shared) {
    shared = createRnnoiseModule(options).ready;
    shared.catch(() => {
      shared = null;
    });
  }
  return shared;
}
