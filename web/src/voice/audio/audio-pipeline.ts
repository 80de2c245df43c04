// The capture graph between the microphone and the media server: input volume
// and the gate (mute, push-to-talk, voice activity) applied on the audio thread.
//   source -> analyser (-> "vad-processor")
//   source -> gain -> destination, whose track the sender carries
// With noise suppression running, the source is the suppressor's output node,
// in the suppressor's context.
import { CleanupScope } from "../../base/cleanup";
import { createLogger } from "../../base/logger";
import { getPref, PREF_DEFAULTS, setPref } from "../../presentation/prefs";
import type { AudioRoom, AudioTrackProcessor, MicrophoneTrack } from "./audio-room";
import {
  clamp,
  gateClosed,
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
import { captureProcessingPrefs, storedAdaptive, storedMargin, storedSensitivity } from "./capture-prefs";
import { runFallbackDetector, startWorkletDetector } from "./detectors";
import { browserAudio, quietly, type AudioEnvironment } from "./web-audio";

export { captureProcessingPrefs } from "./capture-prefs";

const log = createLogger("audioPipeline");

export { ANALYSER_FFT_SIZE, ANALYSER_SMOOTHING } from "./capture-graph";
export const AUDIO_SETTINGS_FAILED = "Failed to update audio settings";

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
  private suppressorQueue: Promise<unknown> = Promise.resolve();
  /** The senders whose replaceTrack goes through the graph while one runs. */
  private readonly guardedSenders = new WeakSet<object>();
  private unwatchMicrophone: (() => void) | null = null;
  private rebuildQueued = false;
  /** The next detector follows one over the same capture: no start-up grace. */
  private sameCapture = false;
  private readonly audio: AudioEnvironment;
  private readonly createSuppressor: () => AudioTrackProcessor;

  /** Told of every opening (true) and closing (false) of the gate. */
  onVadStateChange: ((active: boolean) => void) | null = null;

  constructor(deps: AudioPipelineDeps = {}) {
    this.audio = deps.audio ?? browserAudio;
    this.createSuppressor = deps.createSuppressor ?? (() => createNoiseSuppressor({ audio: this.audio }));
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

  setRoom(room: AudioRoom | null): void {
    this.unwatchMicrophone?.();
    this.unwatchMicrophone = null;
    this.room = room;
    if (room) this.unwatchMicrophone = room.onMicrophoneReplaced(() => this.rebuildAfterReplacement(room));
  }

  // The library sends the raw capture after its own track changes: put the graph
  // (with mute and the push-to-talk state it keeps) back in front of it.
  private rebuildAfterReplacement(room: AudioRoom): void {
    if (this.rebuildQueued) return;
    this.rebuildQueued = true;
    queueMicrotask(() => {
      this.rebuildQueued = false;
      if (room !== this.room || !this.graph) return;
      log.info("Microphone track replaced, rebuilding audio pipeline");
      void this.setupAudioPipeline();
    });
  }

  /**
   * Builds the graph for the current microphone, replacing any graph. A rebuild
   * keeps mute and the push-to-talk key as they are. False when building failed
   * (the microphone then goes out as captured); true otherwise, also when there
   * is no microphone to build for.
   */
  async setupAudioPipeline(): Promise<boolean> {
    const previous = this.graph;
    this.closeGraph(false);
    const mic = this.room?.microphoneTrack() ?? null;
    if (!mic) return true;
    const processor = mic.getProcessor();
    const input = processor?.output ?? processor?.processedTrack ?? mic.mediaStreamTrack;
    let graph: Graph;
    const scope = new CleanupScope();
    try {
      graph = this.buildGraph(input, scope);
    } catch (e) {
      log.error("Failed to set up audio pipeline", e);
      scope.destroy();
      previous?.restore?.();
      return false;
    }
    this.graph = graph;
    graph.capture = mic.mediaStreamTrack;
    if (mic.sender) this.guardSender(mic.sender);
    graph.restore = () => {
      // The microphone as it is now: the library may have replaced it meanwhile.
      const own = mic.getProcessor()?.processedTrack ?? mic.mediaStreamTrack;
      mic.sender?.replaceTrack(own).catch((e: unknown) => log.debug("Failed to restore sender track", e));
    };

    try {
      if (!mic.sender) throw new Error("the microphone has no sender");
      await mic.sender.replaceTrack(this.outputTrack);
    } catch (e) {
      log.warn("Failed to replace sender track with pipeline output", e);
    }
    // A teardown or another build may have run meanwhile.
    if (this.graph !== graph) return true;
    log.info("Audio pipeline created", { inputGain: this.currentInputGain });
    this.sameCapture = previous?.capture === mic.mediaStreamTrack;
    const detector = this.startVadPolling();
    this.updatePipelineGain();
    await detector;
    return true;
  }

  /**
   * While a graph runs, whatever the library puts on the microphone's sender
   * (its capture after a resumed upstream, a restart, a new processor) goes out
   * through the graph's gate instead, whatever the order of its events and its
   * own replaceTrack; the rebuild that follows puts a graph on the new capture.
   * With no graph (a teardown) the library's track passes.
   */
  private guardSender(sender: NonNullable<MicrophoneTrack["sender"]>): void {
    if (this.guardedSenders.has(sender)) return;
    this.guardedSenders.add(sender);
    const replace = sender.replaceTrack.bind(sender);
    sender.replaceTrack = (track) => replace(track && this.graph ? (this.outputTrack ?? track) : track);
  }

  private buildGraph(input: CaptureInput, scope: CleanupScope): Graph {
    this.currentInputGain = inputGainFromPercent(getPref("inputVolume"));
    // Closed from the first sample when the gate is closed: the sender gets this track before the gate rule runs.
    return buildCaptureGraph(this.audio, input, scope, this.gateIsClosed() ? 0 : this.currentInputGain);
  }

  /** Ends the graph (leave, lost connection): the sender gets the microphone back, gate state resets. */
  teardownAudioPipeline(): void {
    this.closeGraph(true);
    this.hardMuted = false;
    this.pttHeld = false;
    this._lastVadActive = true;
  }

  /**
   * A rebuild replaces the sender's track at once, so only a teardown restores it;
   * a rebuild also keeps the detector's decision, so the new graph starts as the old one was.
   */
  private closeGraph(restoreSender: boolean): void {
    this.stopDetector(!restoreSender);
    const graph = this.graph;
    this.graph = null;
    if (restoreSender) {
      this.vadGated = false;
      graph?.restore?.();
    }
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
  async reapplyAudioProcessing(onError?: (text: string) => void): Promise<void> {
    const mic = this.room?.microphoneTrack();
    if (!mic) {
      log.info(`Skipping audio processing reapply — ${this.room ? "no mic track" : "no active voice session"}`);
      return;
    }
    try {
      await mic.restartTrack(captureProcessingPrefs());
      log.info("Audio processing reapplied via restartTrack");
      await this.setupAudioPipeline();
      if (getPref("enhancedNoiseSuppression")) await this.applyNoiseSuppressor();
      else await this.removeNoiseSuppressor();
    } catch (e) {
      log.error("Failed to reapply audio processing", e);
      onError?.(AUDIO_SETTINGS_FAILED);
    }
  }

  /** Attaches the noise suppressor to the microphone (once) and rebuilds on its output. */
  applyNoiseSuppressor(): Promise<void> {
    return this.queueSuppressorChange(async () => {
      const mic = this.room?.microphoneTrack();
      if (!mic || mic.getProcessor()) return;
      await mic.setProcessor(this.createSuppressor());
      log.info("RNNoise processor attached to mic track");
      await this.setupAudioPipeline();
    });
  }

  removeNoiseSuppressor(): Promise<void> {
    return this.queueSuppressorChange(async () => {
      const mic = this.room?.microphoneTrack();
      if (!mic?.getProcessor()) return;
      await mic.stopProcessor();
      log.info("RNNoise processor removed from mic track");
      await this.setupAudioPipeline();
    });
  }

  // One change at a time, so enabling twice cannot attach two processors.
  private queueSuppressorChange(change: () => Promise<void>): Promise<void> {
    const run = this.suppressorQueue.then(change, change);
    this.suppressorQueue = run.catch(() => undefined);
    return run;
  }

  /** Starts the detector for the current graph, unless push-to-talk or sensitivity 100 rule it out. */
  async startVadPolling(): Promise<void> {
    // The new detector starts from the old one's decision: a closed gate stays closed through its grace.
    this.stopDetector(true);
    const skipGrace = this.sameCapture;
    this.sameCapture = false;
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

  private gateIsClosed(): boolean {
    return gateClosed({
      hardMuted: this.hardMuted,
      pttMode: this.pttMode,
      pttHeld: this.pttHeld,
      vadGated: this.vadGated,
    });
  }

  /** Applies the gate rule to the gain and reports a change of the open state. */
  private updatePipelineGain(): void {
    const graph = this.graph;
    if (!graph) return;
    const open = !this.gateIsClosed();
    glideGate(graph.gain.gain, graph.ctx.currentTime, open, this.currentInputGain);
    if (open === this._lastVadActive) return;
    this._lastVadActive = open;
    try {
      this.onVadStateChange?.(open);
    } catch (e) {
      log.error("Gate listener failed", e);
    }
  }
}
