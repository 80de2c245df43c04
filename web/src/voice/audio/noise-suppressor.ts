// Enhanced noise suppression: a track processor "rnnoise" that runs the captured
// microphone through RNNoise, in the "rnnoise-processor" worklet when it can and
// on the page in a script processor when it cannot.
import { createLogger } from "../../base/logger";
import type { AudioTrackProcessor, ProcessorOutput, TrackProcessorOptions } from "./audio-room";
import { SAMPLE_RATE } from "./gate";
import {
  FrameRing,
  HEAP_BOUNDS_EXCEEDED,
  RNNOISE_PROCESSOR_NAME,
  RNNOISE_WASM_URL,
  RNNOISE_WORKLET_URL,
  RnnoiseDenoiser,
  type FrameProcessor,
  type RnnoiseFromWorklet,
} from "./rnnoise-core";
import { apiOfModule, loadSharedRnnoiseModule, type RnnoiseModule } from "./rnnoise-loader";
import { browserAudio, quietly, type AudioEnvironment } from "./web-audio";
import { errorText } from "../../base/error-text";

const log = createLogger("noise-suppression");

export const SCRIPT_PROCESSOR_BUFFER = 4096;
/** A worklet that never answers must not hang a join or a device switch. */
export const WORKLET_READY_TIMEOUT_MS = 5000;

export interface NoiseSuppressorDeps {
  audio?: AudioEnvironment;
  loadModule?: () => Promise<RnnoiseModule>;
  readyTimeoutMs?: number;
}

interface Denoiser {
  readonly processedTrack: MediaStreamTrack;
  /** The node whose output is the denoised microphone. */
  readonly node: AudioNode;
  readonly path: "worklet" | "script-processor";
  destroy(): void;
}

export class NoiseSuppressor implements AudioTrackProcessor {
  readonly name = "rnnoise";
  private denoiser: Denoiser | null = null;
  private context: AudioContext | null = null;
  private ownsContext = false;
  /** Bumped by every init and destroy, so a start that finishes late knows it is stale. */
  private generation = 0;
  private readonly audio: AudioEnvironment;
  private readonly loadModule: () => Promise<RnnoiseModule>;
  private readonly readyTimeoutMs: number;

  constructor(deps: NoiseSuppressorDeps = {}) {
    this.audio = deps.audio ?? browserAudio;
    this.loadModule = deps.loadModule ?? (() => loadSharedRnnoiseModule());
    this.readyTimeoutMs = deps.readyTimeoutMs ?? WORKLET_READY_TIMEOUT_MS;
  }

  get processedTrack(): MediaStreamTrack | undefined {
    return this.denoiser?.processedTrack;
  }

  /** The running denoiser's node and context, for a capture graph to read directly. */
  get output(): ProcessorOutput | undefined {
    const d = this.denoiser;
    return d && this.context ? { node: d.node, context: this.context } : undefined;
  }

  /** "worklet", "script-processor", or null while none runs. */
  get path(): Denoiser["path"] | null {
    return this.denoiser?.path ?? null;
  }

  async init(options: TrackProcessorOptions): Promise<void> {
    const generation = ++this.generation;
    this.stopDenoiser();
    const supported = this.audio.workletSupported();
    log.info("RNNoise processor init", { audioWorkletSupported: supported });
    const context = this.pickContext(options.audioContext);
    let denoiser: Denoiser | null = null;
    if (supported) {
      try {
        denoiser = await startWorklet(context, options.track, this.audio, this.readyTimeoutMs);
      } catch (e) {
        log.warn("AudioWorklet failed, falling back to ScriptProcessorNode", { error: errorText(e) });
      }
    }
    if (generation !== this.generation) {
      denoiser?.destroy();
      return;
    }
    denoiser ??= await startScriptProcessor(context, options.track, this.audio, this.loadModule);
    if (generation !== this.generation) {
      denoiser.destroy();
      return;
    }
    this.denoiser = denoiser;
  }

  async restart(options: TrackProcessorOptions): Promise<void> {
    log.info("RNNoise processor restart");
    await this.init(options);
  }

  async destroy(): Promise<void> {
    this.generation++;
    this.stopDenoiser();
    if (this.context && this.ownsContext) quietly(() => this.context!.close());
    this.context = null;
    this.ownsContext = false;
    log.info("RNNoise processor destroyed");
  }

  private stopDenoiser(): void {
    const d = this.denoiser;
    this.denoiser = null;
    d?.destroy();
  }

  // RNNoise works at 48 kHz only, so a given context at another rate is not used.
  private pickContext(given?: AudioContext): AudioContext {
    if (given && given.state !== "closed" && given.sampleRate === SAMPLE_RATE) {
      this.remember(given, false);
    } else if (!this.context || this.context.state === "closed") {
      this.remember(this.audio.createContext(), true);
    }
    quietly(() => this.context!.resume());
    return this.context!;
  }

  private remember(context: AudioContext, owned: boolean): void {
    if (this.context && this.context !== context && this.ownsContext) {
      const old = this.context;
      quietly(() => old.close());
    }
    this.context = context;
    this.ownsContext = owned;
  }
}

export function createNoiseSuppressor(deps?: NoiseSuppressorDeps): NoiseSuppressor {
  return new NoiseSuppressor(deps);
}

function waitForReady(port: MessagePort, bytes: ArrayBuffer, timeoutMs: number): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      port.onmessage = null;
      reject(new Error(`no answer from the worklet within ${timeoutMs} ms`));
    }, timeoutMs);
    port.onmessage = (event: MessageEvent<RnnoiseFromWorklet>) => {
      const m = event.data;
      if (m?.type !== "ready" && m?.type !== "error") return;
      clearTimeout(timer);
      port.onmessage = null;
      if (m.type === "ready") resolve();
      else reject(new Error(m.message));
    };
    port.postMessage({ type: "init", wasmBytes: bytes }, [bytes]);
  });
}

async function startWorklet(
  context: AudioContext,
  track: MediaStreamTrack,
  audio: AudioEnvironment,
  timeoutMs: number,
): Promise<Denoiser> {
  await context.audioWorklet.addModule(RNNOISE_WORKLET_URL);
  const bytes = await audio.loadBytes(RNNOISE_WASM_URL);
  const source = context.createMediaStreamSource(audio.createMediaStream([track]));
  const node = audio.createWorkletNode(context, RNNOISE_PROCESSOR_NAME, {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [1],
  });
  const destination = context.createMediaStreamDestination();
  const teardown = () => {
    quietly(() => node.port.postMessage({ type: "destroy" }));
    node.port.onmessage = null;
    quietly(() => source.disconnect());
    quietly(() => node.disconnect());
    quietly(() => destination.disconnect());
  };
  try {
    await waitForReady(node.port, bytes, timeoutMs);
  } catch (e) {
    teardown();
    throw e;
  }
  source.connect(node);
  node.connect(destination);
  log.info("RNNoise AudioWorklet processing active");
  return {
    processedTrack: destination.stream.getAudioTracks()[0],
    node,
    path: "worklet",
    destroy() {
      teardown();
      log.info("RNNoise AudioWorklet pipeline destroyed");
    },
  };
}

async function startScriptProcessor(
  context: AudioContext,
  track: MediaStreamTrack,
  audio: AudioEnvironment,
  loadModule: () => Promise<RnnoiseModule>,
): Promise<Denoiser> {
  const started = performance.now();
  const module = await loadModule();
  log.info("RNNoise WASM loaded", { durationMs: Math.round(performance.now() - started) });
  const denoiser = RnnoiseDenoiser.create(apiOfModule(module));
  const ring = new FrameRing();
  ring.prime(SCRIPT_PROCESSOR_BUFFER);
  const denoise: FrameProcessor = (frame, out, offset) => {
    if (denoiser.process(frame, out, offset)) return true;
    log.warn(HEAP_BOUNDS_EXCEEDED);
    return false;
  };
  const source = context.createMediaStreamSource(audio.createMediaStream([track]));
  const processor = context.createScriptProcessor(SCRIPT_PROCESSOR_BUFFER, 1, 1);
  const destination = context.createMediaStreamDestination();
  processor.onaudioprocess = (event: AudioProcessingEvent) => {
    ring.push(event.inputBuffer.getChannelData(0), denoise);
    ring.pull(event.outputBuffer.getChannelData(0));
  };
  source.connect(processor);
  processor.connect(destination);
  log.info("RNNoise ScriptProcessor processing active (fallback)");
  return {
    processedTrack: destination.stream.getAudioTracks()[0],
    node: processor,
    path: "script-processor",
    destroy() {
      processor.onaudioprocess = null;
      quietly(() => source.disconnect());
      quietly(() => processor.disconnect());
      quietly(() => destination.disconnect());
      denoiser.destroy();
      log.info("RNNoise ScriptProcessor pipeline destroyed");
    },
  };
}
