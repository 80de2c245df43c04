// One capture graph: source -> analyser, source -> gain -> destination, with
// every node and the context released by the graph's scope.
import type { CleanupScope } from "../../base/cleanup";
import { quietly, type AudioEnvironment } from "./web-audio";

export const ANALYSER_FFT_SIZE = 2048;
export const ANALYSER_SMOOTHING = 0.3;

export interface Graph {
  scope: CleanupScope;
  ctx: AudioContext;
  analyser: AnalyserNode;
  gain: GainNode;
  destination: MediaStreamAudioDestinationNode;
  /** The microphone's capture the graph was built for (before any processor). */
  capture?: MediaStreamTrack;
  /** Gives the sender the microphone's own track again. */
  restore?: () => void;
}

/** Builds the graph on `input`, its gain at `initialGain` from the first sample. */
export function buildCaptureGraph(
  audio: AudioEnvironment,
  input: MediaStreamTrack,
  scope: CleanupScope,
  initialGain: number,
): Graph {
  const ctx = audio.createContext();
  scope.addCleanup(() => quietly(() => ctx.close()));
  quietly(() => ctx.resume());
  const source = ctx.createMediaStreamSource(audio.createMediaStream([input]));
  const analyser = ctx.createAnalyser();
  analyser.fftSize = ANALYSER_FFT_SIZE;
  analyser.smoothingTimeConstant = ANALYSER_SMOOTHING;
  const gain = ctx.createGain();
  const destination = ctx.createMediaStreamDestination();
  scope.addCleanup(() => {
    for (const node of [source, gain, analyser, destination]) quietly(() => node.disconnect());
  });
  source.connect(analyser);
  source.connect(gain);
  gain.connect(destination);
  // Through `.value`: the gate's first cancelScheduledValues runs at this same
  // currentTime and would drop a setValueAtTime, leaving the default gain of 1.
  gain.gain.value = initialGain;
  return { scope, ctx, analyser, gain, destination };
}
