// The capture graph between the microphone and the media server: input volume
// and the gate (mute, push-to-talk, voice activity) applied on the audio thread.
//   source -> analyser (-> "vad-processor")
//   source -> gain -> destination, whose track every microphone sender carries
// With noise suppression running, the source is the suppressor's output node,
// in the suppressor's context. The senders carry the graph's output or nothing
// (sender-guard.ts); the library's own changes rebuild it (microphone-watch.ts).
import { clamp } from "../../base/numbers";
import { CleanupScope } from "../../base/cleanup";
import { createLogger } from "../../base/logger";
import { getPref, PREF_DEFAULTS, setPref } from "../../presentation/prefs";
import type { AudioRoom, AudioTrackProcessor } from "./audio-room";
import {
  gateClosed,
  gateCloseReason,
  type GateInputs,
  glideGate,
  inputGainFromPercent,
  sensitivityToThreshold,
  VAD_WORKLET_URL,
  vadAdaptiveConfig,
  vadSensitivityConfig,
  vadStartConfig,
  type VadFromWorklet,
  type VadToWorklet,
} from "./gate";
import { buildCaptureGraph, type CaptureInput, type Graph } from "./capture-graph";
import { createNoiseSuppressor } from "./noise-suppressor";
import { storedAdaptive, storedMargin, storedSensitivity } from "./capture-prefs";
import { CaptureProcessingControl } from "./capture-processing";
import { MicrophoneWatch } from "./microphone-watch";
import { SenderGuard } from "./sender-guard";
import { runFallbackDetector, startWorkletDetector } from "./detectors";
import { browserAudio, quietly, type AudioEnvironment } from "./web-audio";

export { captureProcessingPrefs } from "./capture-prefs";

const log = createLogger("audioPipeline");

export { ANALYSER_FFT_SIZE, ANALYSER_SMOOTHING } from "./capture-graph";
export { AUDIO_SETTINGS_FAILED } from "./capture-processing";
export const PIPELINE_FAILED = "Audio pipeline error — your microphone is silent";

export interface AudioPipelineDeps {
  audio?: AudioEnvironment;
  createSuppressor?: () => AudioTrackProcessor;
}

export class AudioPipeline {
  private room: AudioRoom | null = null;
  private graph: Graph | null = null;
  /** The running detector: a worklet node or the fallback's timer, released by its scope. */
  private detector: { scope: CleanupScope; node: AudioWorkletNode | null } | null = null;
  /** Bumped by every start and stop, so a worklet load that finishes late is dropped. */
  private detectorGeneration = 0;
  private vadGated = false;
  private hardMuted = false;
  private pttHeld = false;
  private pttMode = false;
  private currentInputGain = 1;
  private _lastVadActive = true;
  private _lastVadRms = 0;
  private guard = new SenderGuard();
  private watch: MicrophoneWatch | null = null;
  /** The next detector follows another one: it starts from its decision, without the start-up grace. */
  private carryDecision = false;
  /** A failed build was reported; the next one is not until a build succeeds. */
  private failureReported = false;
  private readonly audio: AudioEnvironment;
  private readonly processing: CaptureProcessingControl;

  /** Told of every opening (true) and closing (false) of the gate. */
  onVadStateChange: ((active: boolean) => void) | null = null;
  /** Told, once per run of failures, that the graph could not be built and the microphone is silent. */
  onError: ((text: string) => void) | null = null;
  /**
   * Whether the push-to-talk key is down now. The watcher reports only changes, and
   * none reaches a graph that did not exist yet: a new graph starts from this.
   */
  pttKeyHeld: (() => boolean) | null = null;

  constructor(deps: AudioPipelineDeps = {}) {
    this.audio = deps.audio ?? browserAudio;
    this.processing = new CaptureProcessingControl({
      microphone: () => this.room?.microphoneTrack() ?? null,
      hasRoom: () => this.room !== null,
      rebuild: () => this.setupAudioPipeline(),
      createSuppressor: deps.createSuppressor ?? (() => createNoiseSuppressor({ audio: this.audio })),
    });
  }

  get isActive(): boolean {
    return this.graph !== null;
  }
  get gainValue(): number | null {
    return this.graph?.gain.gain.value ?? null;
  }
  get ctxState(): AudioContextState | null {
    return this.graph?.ctx.state ?? null;
  }
  get isVadGated(): boolean {
    return this.vadGated;
  }
  get isHardMuted(): boolean {
    return this.hardMuted;
  }
  get isPttMode(): boolean {
    return this.pttMode;
  }
  get isPttHeld(): boolean {
    return this.pttHeld;
  }
  get inputGain(): number {
    return this.currentInputGain;
  }
  get lastVadRms(): number {
    return this._lastVadRms;
  }
  get vadUsingWorklet(): boolean {
    return this.detector?.node != null;
  }
  /** A detector (worklet or timer) is measuring the microphone. */
  get isDetecting(): boolean {
    return this.detector !== null;
  }
  /** The track the graph sends, for tests and diagnostics. */
  get outputTrack(): MediaStreamTrack | null {
    return this.graph?.destination.stream.getAudioTracks()[0] ?? null;
  }

  /** Follows this room's microphone: each sender is taken over at once, each change of the library's rebuilds. */
  setRoom(room: AudioRoom | null): void {
    this.watch?.stop();
    this.watch = null;
    this.guard.release();
    this.guard = new SenderGuard();
    this.room = room;
    if (!room) return;
    const guard = this.guard;
    this.watch = new MicrophoneWatch(room, {
      sender: (sender) => guard.guard(sender),
      changed: () => {
        if (room !== this.room) return;
        log.info("Microphone changed by the media library, rebuilding audio pipeline");
        void this.setupAudioPipeline();
      },
    });
  }

  /**
   * Builds the graph for the current microphone, replacing any graph. A rebuild
   * keeps mute, the push-to-talk key and the detector's decision as they are.
   * False when building failed: the senders are then silent, and `onError` is
   * told. True otherwise, also when there is no microphone to build for.
   */
  async setupAudioPipeline(): Promise<boolean> {
    this.carryDecision = this.graph !== null || this.carryDecision;
    this.closeGraph();
    const guard = this.guard;
    const mic = this.room?.microphoneTrack() ?? null;
    if (!mic) {
      await guard.carry(null);
      return true;
    }
    const processor = mic.getProcessor();
    const input = processor?.output ?? processor?.processedTrack ?? mic.mediaStreamTrack;
    let graph: Graph;
    const scope = new CleanupScope();
    try {
      graph = this.buildGraph(input, scope);
    } catch (e) {
      log.error("Failed to set up audio pipeline", e);
      scope.destroy();
      const silenced = guard.carry(null);
      if (mic.sender) guard.guard(mic.sender);
      await silenced;
      this.reportFailure();
      return false;
    }
    this.graph = graph;
    this.failureReported = false;
    const carried = guard.carry(this.outputTrack);
    if (mic.sender) guard.guard(mic.sender); // one the library made before this room was followed
    await carried;
    // A teardown or another build may have run meanwhile.
    if (this.graph !== graph) return true;
    log.info("Audio pipeline created", { inputGain: this.currentInputGain });
    const detector = this.startVadPolling();
    this.updatePipelineGain();
    await detector;
    return true;
  }

  private reportFailure(): void {
    if (this.failureReported) return;
    this.failureReported = true;
    try {
      this.onError?.(PIPELINE_FAILED);
    } catch (e) {
      log.error("Pipeline error listener failed", e);
    }
  }

  private buildGraph(input: CaptureInput, scope: CleanupScope): Graph {
    if (this.pttMode && this.pttKeyHeld) this.pttHeld = this.pttKeyHeld();
    this.currentInputGain = inputGainFromPercent(getPref("inputVolume"));
    // Closed from the first sample when the gate is closed: the sender gets this track before the gate rule runs.
    return buildCaptureGraph(this.audio, input, scope, this.gateIsClosed() ? 0 : this.currentInputGain);
  }

  /** Ends the graph (leave, lost connection): the senders go silent, the gate state resets. */
  teardownAudioPipeline(): void {
    this.closeGraph();
    void this.guard.carry(null);
    this.carryDecision = false;
    this.vadGated = false;
    this.hardMuted = false;
    this.pttHeld = false;
    this._lastVadActive = true;
  }

  /** The detector's decision stays: a rebuild starts as the old graph was. */
  private closeGraph(): void {
    this.stopDetector(true);
    const graph = this.graph;
    this.graph = null;
    graph?.scope.destroy();
  }

  setHardMuted(muted: boolean): void {
    this.hardMuted = muted;
    this.updatePipelineGain();
  }

  setPttMode(on: boolean): void {
    this.pttMode = on;
    this.pttHeld = false;
    if (on) this.stopVadPolling();
    else if (this.graph) void this.startVadPolling();
    this.updatePipelineGain();
  }

  setPttHeld(held: boolean): void {
    this.pttHeld = held;
    this.updatePipelineGain();
  }

  setInputVolume(percent: number): void {
    const p = clamp(Number.isFinite(percent) ? percent : PREF_DEFAULTS.inputVolume, 0, 200);
    setPref("inputVolume", p);
    this.currentInputGain = inputGainFromPercent(p);
    this.updatePipelineGain();
  }

  setVoiceSensitivity(value: number): void {
    const s = clamp(Number.isFinite(value) ? value : PREF_DEFAULTS.voiceSensitivity, 0, 100);
    setPref("voiceSensitivity", s);
    if (s >= 100) this.stopVadPolling();
    else if (this.detector?.node) this.postToDetector(vadSensitivityConfig(sensitivityToThreshold(s), storedMargin()));
    else void this.startVadPolling();
    log.info("Voice sensitivity updated", { sensitivity: s });
  }

  setAdaptiveSensitivity(enabled: boolean): void {
    setPref("adaptiveVoiceSensitivity", enabled);
    if (this.detector?.node) {
      this.postToDetector(vadAdaptiveConfig(sensitivityToThreshold(storedSensitivity()), enabled, storedMargin()));
    }
    log.info("Adaptive voice sensitivity updated", { enabled });
  }

  /** Restarts the microphone with the capture settings, rebuilds, and re-applies noise suppression. */
  reapplyAudioProcessing(onError?: (text: string) => void): Promise<void> {
    return this.processing.reapply(onError);
  }

  /** Attaches the noise suppressor to the microphone (once) and rebuilds on its output. */
  applyNoiseSuppressor(): Promise<void> {
    return this.processing.applyNoiseSuppressor();
  }

  removeNoiseSuppressor(): Promise<void> {
    return this.processing.removeNoiseSuppressor();
  }

  /** Starts the detector for the current graph, unless push-to-talk or sensitivity 100 rule it out. */
  async startVadPolling(): Promise<void> {
    // A detector that follows another starts from its decision and decides at once: a grace
    // with a closed gate would cut the first half-second of speech after a switch.
    this.stopDetector(true);
    const skipGrace = this.carryDecision;
    this.carryDecision = false;
    const graph = this.graph;
    if (this.pttMode || !graph || storedSensitivity() >= 100) {
      this.stopVadPolling();
      return;
    }
    const generation = ++this.detectorGeneration;
    const current = () => generation === this.detectorGeneration && graph === this.graph;
    try {
      await graph.ctx.audioWorklet.addModule(VAD_WORKLET_URL);
    } catch (e) {
      if (!current()) return;
      log.warn("AudioWorklet unavailable, falling back to setTimeout VAD", e);
      this.startFallbackDetector(graph, skipGrace);
      return;
    }
    if (!current()) return;
    try {
      // Read now: the settings may have changed while the module loaded.
      const threshold = sensitivityToThreshold(storedSensitivity());
      const start = vadStartConfig(threshold, storedAdaptive(), storedMargin(), this.vadGated, skipGrace);
      this.detector = startWorkletDetector(this.audio, graph.ctx, graph.analyser, start, (m) =>
        this.onDetectorMessage(m),
      );
      log.info("VAD AudioWorklet started", { threshold });
    } catch (e) {
      log.warn("Failed to create VAD AudioWorkletNode, falling back", e);
      this.startFallbackDetector(graph, skipGrace);
    }
  }

  private onDetectorMessage(m: VadFromWorklet): void {
    if (m?.type === "gate" && typeof m.gated === "boolean") this.setVadGated(m.gated);
    else if (m?.type === "rms" && typeof m.value === "number") this._lastVadRms = m.value;
  }

  private startFallbackDetector(graph: Graph, skipGrace: boolean): void {
    const threshold = sensitivityToThreshold(storedSensitivity());
    const scope = runFallbackDetector(
      graph.analyser,
      threshold,
      {
        level: (rms) => (this._lastVadRms = rms),
        gated: (gated) => this.setVadGated(gated),
      },
      this.vadGated,
      skipGrace,
    );
    this.detector = { scope, node: null };
    log.info("VAD setTimeout fallback started", { threshold });
  }

  /** With no detector the gate follows only mute and push-to-talk, so a closed one opens. */
  stopVadPolling(): void {
    this.stopDetector(false);
  }

  private stopDetector(keepDecision: boolean): void {
    this.detectorGeneration++;
    const detector = this.detector;
    this.detector = null;
    detector?.scope.destroy();
    this._lastVadRms = 0;
    if (!keepDecision && this.vadGated) this.setVadGated(false);
  }

  private postToDetector(message: VadToWorklet): void {
    quietly(() => this.detector?.node?.port.postMessage(message));
  }

  private setVadGated(gated: boolean): void {
    if (gated === this.vadGated) return;
    this.vadGated = gated;
    this.updatePipelineGain();
  }

  private gateInputs(): GateInputs {
    return { hardMuted: this.hardMuted, pttMode: this.pttMode, pttHeld: this.pttHeld, vadGated: this.vadGated };
  }

  private gateIsClosed(): boolean {
    return gateClosed(this.gateInputs());
  }

  /** Applies the gate rule to the gain and reports a change of the open state. */
  private updatePipelineGain(): void {
    const graph = this.graph;
    if (!graph) return;
    const closing = gateCloseReason(this.gateInputs());
    const open = closing === null;
    glideGate(graph.gain.gain, graph.ctx.currentTime, closing, this.currentInputGain);
    if (open === this._lastVadActive) return;
    this._lastVadActive = open;
    try {
      this.onVadStateChange?.(open);
    } catch (e) {
      log.error("Gate listener failed", e);
    }
  }
}
