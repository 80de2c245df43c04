// The two voice-activity detectors on a graph's analyser: the worklet node, and
// the timer-driven fallback where worklets are unavailable. Each stops with its scope.
import { CleanupScope } from "../../base/cleanup";
import { FALLBACK_POLL_MS, VAD_PROCESSOR_NAME, type VadFromWorklet, type VadToWorklet } from "./gate";
import { FallbackVadCore, rms } from "./vad-core";
import { quietly, type AudioEnvironment } from "./web-audio";

/**
 * The timer-driven detector where worklets are unavailable: polls the analyser
 * every 16 ms; its scope stops it.
 */
export function runFallbackDetector(
  analyser: AnalyserNode,
  threshold: number,
  on: { level(rms: number): void; gated(gated: boolean): void },
  startGated = false,
  skipGrace = false,
): CleanupScope {
  const core = new FallbackVadCore(threshold, startGated, skipGrace);
  const samples = new Float32Array(analyser.fftSize);
  const scope = new CleanupScope();
  let timer: ReturnType<typeof setTimeout> | null = null;
  scope.addCleanup(() => {
    if (timer !== null) clearTimeout(timer);
  });
  const poll = () => {
    analyser.getFloatTimeDomainData(samples);
    const level = rms(samples);
    const step = core.poll(level);
    if (step.publishRms) on.level(level);
    timer = setTimeout(poll, FALLBACK_POLL_MS);
    if (step.gated !== undefined) on.gated(step.gated);
  };
  timer = setTimeout(poll, FALLBACK_POLL_MS);
  return scope;
}

/** Starts the worklet detector on the analyser with its start configuration; throws when the node cannot be made. */
export function startWorkletDetector(
  audio: AudioEnvironment,
  ctx: AudioContext,
  analyser: AnalyserNode,
  start: VadToWorklet,
  onMessage: (m: VadFromWorklet) => void,
): { scope: CleanupScope; node: AudioWorkletNode } {
  const node = audio.createWorkletNode(ctx, VAD_PROCESSOR_NAME);
  const scope = new CleanupScope();
  scope.addCleanup(() => {
    quietly(() => node.port.postMessage({ type: "stop" } satisfies VadToWorklet));
    node.port.onmessage = null;
    quietly(() => analyser.disconnect(node));
    quietly(() => node.disconnect());
  });
  node.port.onmessage = (event: MessageEvent<VadFromWorklet>) => onMessage(event.data);
  analyser.connect(node);
  node.port.postMessage(start);
  return { scope, node };
}
