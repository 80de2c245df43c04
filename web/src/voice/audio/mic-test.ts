// The microphone test: records up to 30 s through the same gate the voice
// session uses, so the user hears which words the gate clips and which noise
// it lets through.
import { CleanupScope } from "../../base/cleanup";
import { createLogger } from "../../base/logger";
import { getPref } from "../../presentation/prefs";
import { captureProcessingPrefs } from "./audio-pipeline";
import {
  glideGate,
  inputGainFromPercent,
  sensitivityToThreshold,
  VAD_PROCESSOR_NAME,
  VAD_WORKLET_URL,
  vadStartConfig,
  type GateClose,
  type VadFromWorklet,
} from "./gate";
import { browserAudio, quietly, type AudioEnvironment } from "./web-audio";

const log = createLogger("micTest");

export const MIC_TEST_MAX_MS = 30_000;
export const MIC_TEST_SLICE_MS = 250;
export const MIC_TEST_ALREADY_RUNNING = "Mic test already running";

export type MicTestMode = "manual" | "dynamic" | "ptt";

export interface MicTestEvents {
  onAutoStop?: () => void;
  onGate?: (gated: boolean) => void;
  onRms?: (value: number) => void;
}

export interface MicTestDeps {
  audio?: AudioEnvironment;
  getUserMedia?: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  createRecorder?: (stream: MediaStream) => MediaRecorder;
}

interface Running {
  /** Owns the capture, the context, the nodes, the detector and the safety timer. */
  scope: CleanupScope;
  ctx: AudioContext;
  gateGain: GainNode;
  recorder: MediaRecorder | null;
  chunks: Blob[];
}

export class MicTest {
  private running: Running | null = null;
  private starting = false;
  private stopWhileStarting = false;
  private isPttMode = false;
  private openGain = 1;
  private readonly audio: AudioEnvironment;
  private readonly getUserMedia: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  private readonly createRecorder: (stream: MediaStream) => MediaRecorder;

  constructor(
    private readonly events: MicTestEvents = {},
    deps: MicTestDeps = {},
  ) {
    this.audio = deps.audio ?? browserAudio;
    this.getUserMedia = deps.getUserMedia ?? ((c) => navigator.mediaDevices.getUserMedia(c));
    this.createRecorder = deps.createRecorder ?? ((stream) => new MediaRecorder(stream));
  }

  get isActive(): boolean {
    return this.running !== null;
  }

  async start(mode: MicTestMode): Promise<void> {
    if (this.running || this.starting) throw new Error(MIC_TEST_ALREADY_RUNNING);
    this.starting = true;
    this.stopWhileStarting = false;
    const scope = new CleanupScope();
    try {
      const processing = captureProcessingPrefs();
      const device = getPref("audioInputDevice");
      const stream = await this.getUserMedia({
        audio: { ...processing, ...(device ? { deviceId: { exact: device } } : {}) },
      });
      scope.addCleanup(() => stream.getTracks().forEach((t) => quietly(() => t.stop())));
      this.openGain = inputGainFromPercent(getPref("inputVolume"));
      this.isPttMode = mode === "ptt";

      const ctx = this.audio.createContext();
      scope.addCleanup(() => quietly(() => ctx.close()));
      quietly(() => ctx.resume());
      const source = ctx.createMediaStreamSource(stream);
      const gateGain = ctx.createGain();
      gateGain.gain.value = 0;
      const destination = ctx.createMediaStreamDestination();
      source.connect(gateGain);
      gateGain.connect(destination);
      scope.addCleanup(() => {
        quietly(() => gateGain.disconnect());
        quietly(() => destination.disconnect());
        quietly(() => source.disconnect());
      });
      const running: Running = { scope, ctx, gateGain, chunks: [], recorder: null };
      if (!this.isPttMode) {
        await this.startDetector(running, source, mode === "dynamic");
        this.glide(running, null);
      }
      if (this.stopWhileStarting) throw new Error("Mic test stopped while starting");

      const recorder = this.createRecorder(destination.stream);
      recorder.ondataavailable = (event: BlobEvent) => {
        if (event.data && event.data.size > 0) running.chunks.push(event.data);
      };
      recorder.start(MIC_TEST_SLICE_MS);
      running.recorder = recorder;

      const safety = setTimeout(() => {
        this.events.onAutoStop?.();
        this.stop().catch((e: unknown) => log.warn("auto-stop failed", e));
      }, MIC_TEST_MAX_MS);
      scope.addCleanup(() => clearTimeout(safety));
      this.running = running;
      log.info("Mic test started", { mode });
    } catch (e) {
      scope.destroy();
      throw e;
    } finally {
      this.starting = false;
    }
  }

  private async startDetector(r: Running, source: MediaStreamAudioSourceNode, adaptive: boolean): Promise<void> {
    await r.ctx.audioWorklet.addModule(VAD_WORKLET_URL);
    const node = this.audio.createWorkletNode(r.ctx, VAD_PROCESSOR_NAME);
    r.scope.addCleanup(() => {
      quietly(() => node.port.postMessage({ type: "stop" }));
      node.port.onmessage = null;
      quietly(() => source.disconnect(node));
      quietly(() => node.disconnect());
    });
    node.port.onmessage = (event: MessageEvent<VadFromWorklet>) => {
      const m = event.data;
      if (m?.type === "gate") {
        this.glide(r, m.gated ? "speech-ended" : null);
        this.events.onGate?.(m.gated);
      } else if (m?.type === "rms") {
        this.events.onRms?.(m.value);
      }
    };
    source.connect(node);
    const sensitivity = getPref("voiceSensitivity");
    const margin = getPref("adaptiveVoiceMargin");
    node.port.postMessage(vadStartConfig(sensitivityToThreshold(sensitivity), adaptive, margin));
  }

  /** Glides the test's gate open or closed (`closing` says why), as the voice gate does. */
  setGate(closing: GateClose | null): void {
    if (this.running) this.glide(this.running, closing);
  }

  private glide(r: Running, closing: GateClose | null): void {
    glideGate(r.gateGain.gain, r.ctx.currentTime, closing, this.openGain);
  }

  /** The on-screen push-to-talk button; only in "ptt" mode. */
  setManualPtt(held: boolean): void {
    if (!this.isPttMode || !this.running) return;
    this.setGate(held ? null : "key-released");
    this.events.onGate?.(!held);
  }

  /** Ends the test: the recording (silence when the gate never opened), or null when nothing was recorded. */
  async stop(): Promise<Blob | null> {
    const r = this.running;
    if (!r) {
      if (this.starting) this.stopWhileStarting = true;
      return null;
    }
    this.running = null;
    let blob: Blob | null = null;
    try {
      const recorder = r.recorder;
      if (recorder && recorder.state !== "inactive") {
        await new Promise<void>((resolve) => {
          recorder.onstop = () => resolve();
          recorder.stop();
        });
        blob = new Blob(r.chunks, { type: r.chunks[0]?.type || "audio/webm" });
      }
    } finally {
      r.chunks.length = 0;
      r.scope.destroy();
      log.info("Mic test stopped");
    }
    if (!blob || blob.size === 0) return null;
    return blob;
  }
}
