// One capture graph: source -> analyser, source -> gain -> destination, with
// every node and the context released by the graph's scope. On a processor's
// output the graph lives in the processor's context and reads its node.
import type { CleanupScope } from "../../base/cleanup";
import type { ProcessorOutput } from "./audio-room";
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

/** A track, read through a new context of the graph's own, or a processor's output node, read in its context. */
export type CaptureInput = MediaStreamTrack | ProcessorOutput;

const isProcessorOutput = (input: CaptureInput): input is ProcessorOutput => "node" in input && "context" in input;

/** Builds the graph on `input`, its gain at `initialGain` from the first sample. */
export function buildCaptureGraph(
  audio: AudioEnvironment,
  input: CaptureInput,
  scope: CleanupScope,
  initialGain: number,
): Graph {
  const borrowed = isProcessorOutput(input);
  let ctx: AudioContext;
  let source: AudioNode;
  if (borrowed) {
    // The processor's context and node stay its own: only our connections go.
    ctx = input.context;
    source = input.node;
  } else {
    ctx = audio.createContext();
    scope.addCleanup(() => quietly(() => ctx.close()));
    quietly(() => ctx.resume());
    source = ctx.createMediaStreamSource(audio.createMediaStream([input]));
  }
  const analyser = ctx.createAnalyser();
  analyser.fftSize = ANALYSER_FFT_SIZE;
  analyser.smoothingTimeConstant = ANALYSER_SMOOTHING;
  const gain = ctx.createGain();
  const destination = ctx.createMediaStreamDestination();
  scope.addCleanup(() => {
    if (borrowed) {
      quietly(() => source.disconnect(analyser));
      quietly(() => source.disconnect(gain));
    } else quietly(() => source.disconnect());
    for (const node of [gain, analyser, destination]) quietly(() => node.disconnect());
  });
  source.connect(analyser);
  source.connect(gain);
  gain.connect(destination);
  // Through `.value`: the gate's first cancelScheduledValues runs at this same
  // currentTime and would drop a setValueAtTime, leaving the default gain of 1.
  gain.gain.value = initialGain;
  return { scope, ctx, analyser, gain, destination };
}
