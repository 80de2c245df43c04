// The numbers and rules of the microphone gate, shared by the capture pipeline,
// the microphone test and the "vad-processor" worklet. Nothing here touches the DOM.
import { clamp } from "../../base/numbers";

export const SAMPLE_RATE = 48_000;
export const RENDER_QUANTUM = 128;
export const FALLBACK_POLL_MS = 16;

export const DEFAULT_VOICE_SENSITIVITY = 88;
export const DEFAULT_INPUT_VOLUME = 150;
export const DEFAULT_ADAPTIVE_MARGIN = 2;
export const MAX_RMS_THRESHOLD = 0.04;
export const SPEAKING_HOLD_MS = 600;

export const GATE_ON_MS = 200;
export const GATE_OFF_MS = 15;
export const STARTUP_GRACE_MS = 500;

/** Halves go up, and a count is at least 1. */
const roundCount = (x: number): number => Math.max(1, Math.floor(x + 0.5));

/** A time in 128-sample render quanta at 48 kHz. */
export const msToQuanta = (ms: number): number => roundCount((ms * SAMPLE_RATE) / 1000 / RENDER_QUANTUM);
/** A time in polls of the timer detector. */
export const msToPolls = (ms: number): number => roundCount(ms / FALLBACK_POLL_MS);

export const VAD_GATE_ON_FRAMES = msToQuanta(GATE_ON_MS);
export const VAD_GATE_OFF_FRAMES = msToQuanta(GATE_OFF_MS);
export const VAD_STARTUP_GRACE_FRAMES = msToQuanta(STARTUP_GRACE_MS);
export const FALLBACK_GATE_ON_POLLS = msToPolls(GATE_ON_MS);
export const FALLBACK_GATE_OFF_POLLS = msToPolls(GATE_OFF_MS);
export const FALLBACK_STARTUP_GRACE_POLLS = msToPolls(STARTUP_GRACE_MS);

const QUANTUM_SECONDS = RENDER_QUANTUM / SAMPLE_RATE;
export const ADAPTIVE_ATTACK_ALPHA = 1 - Math.exp(-QUANTUM_SECONDS / 5);
export const ADAPTIVE_RELEASE_ALPHA = 1 - Math.exp(-QUANTUM_SECONDS / 1);
export const ZCR_THRESHOLD = 0.3;
export const RMS_LO_FACTOR = 1;
export const VOTE_MIN = 2;
export const ENERGY_WEIGHT = 2;
export const HISSY_WEIGHT = 2;

/** The gain glide's time constant when the gate opens: quick, so the first word is not clipped. */
export const GATE_OPEN_TIME_CONSTANT = 0.008;

/** Why the gate closes: the mute, the push-to-talk key let go, or the detector hearing speech end. */
export type GateClose = "muted" | "key-released" | "speech-ended";

/**
 * The glide's time constant for each close, each its own so that shaping one
 * (the push-to-talk release, say) leaves the others. Slower than the open, so
 * a word's tail is not cut.
 */
export const GATE_CLOSE_TIME_CONSTANTS: Readonly<Record<GateClose, number>> = {
  muted: 0.04,
  "key-released": 0.04,
  "speech-ended": 0.04,
};

export const VAD_WORKLET_URL = "/vad-worklet.js";
export const VAD_PROCESSOR_NAME = "vad-processor";

/** Sensitivity 0..100 to an RMS threshold; 100 gives 0, where the detector does not run. */
export function sensitivityToThreshold(sensitivity: number): number {
  const s = Number.isFinite(sensitivity) ? clamp(sensitivity, 0, 100) : DEFAULT_VOICE_SENSITIVITY;
  return ((100 - s) / 100) * MAX_RMS_THRESHOLD;
}

/** Input volume in percent (0..200) to the linear gain: the square, so 200 % is 4×. */
export function inputGainFromPercent(percent: number): number {
  const p = Number.isFinite(percent) ? clamp(percent, 0, 200) : DEFAULT_INPUT_VOLUME;
  return (p / 100) ** 2;
}

export interface GateInputs {
  hardMuted: boolean;
  pttMode: boolean;
  pttHeld: boolean;
  vadGated: boolean;
}

/** Why the microphone gate is closed, or null while open: mute wins, then the push-to-talk key, then the detector. */
export function gateCloseReason({ hardMuted, pttMode, pttHeld, vadGated }: GateInputs): GateClose | null {
  if (hardMuted) return "muted";
  if (pttMode) return pttHeld ? null : "key-released";
  return vadGated ? "speech-ended" : null;
}

export const gateClosed = (inputs: GateInputs): boolean => gateCloseReason(inputs) !== null;

/** Glides a gain open (`closing` null) or closed for the given reason, the way the voice gate does. */
export function glideGate(param: AudioParam, now: number, closing: GateClose | null, openGain: number): void {
  param.cancelScheduledValues(now);
  if (closing === null) param.setTargetAtTime(openGain, now, GATE_OPEN_TIME_CONSTANT);
  else param.setTargetAtTime(0, now, GATE_CLOSE_TIME_CONSTANTS[closing]);
}

// ---- messages between the page and the "vad-processor" worklet ----

export interface VadSettings {
  threshold: number;
  gateOnFrames: number;
  gateOffFrames: number;
  startupGrace: number;
  zcrThreshold: number;
  rmsLoFactor: number;
  voteMin: number;
  energyWeight: number;
  hissyWeight: number;
  adaptive: boolean;
  adaptiveMargin: number;
  adaptiveAttackAlpha: number;
  adaptiveReleaseAlpha: number;
}

/** `gated`: the decision a new detector starts from, so a rebuilt graph keeps the gate as it was. */
export type VadConfigMessage = { type: "config"; skipStartup?: boolean; gated?: boolean } & Partial<VadSettings>;
export type VadToWorklet = VadConfigMessage | { type: "stop" };
export type VadFromWorklet = { type: "gate"; gated: boolean } | { type: "rms"; value: number };

/** The worklet's own values before any configuration. */
export const VAD_WORKLET_DEFAULTS: Readonly<VadSettings> = {
  threshold: 0.05,
  gateOnFrames: 75,
  gateOffFrames: 5,
  startupGrace: 188,
  zcrThreshold: 0.3,
  rmsLoFactor: 1,
  voteMin: 2,
  energyWeight: 2,
  hissyWeight: 2,
  adaptive: false,
  adaptiveMargin: 2,
  adaptiveAttackAlpha: 0.00053,
  adaptiveReleaseAlpha: 0.0027,
};

const VOTE_VALUES = {
  zcrThreshold: ZCR_THRESHOLD,
  rmsLoFactor: RMS_LO_FACTOR,
  voteMin: VOTE_MIN,
  energyWeight: ENERGY_WEIGHT,
  hissyWeight: HISSY_WEIGHT,
} as const;

const ALPHAS = { adaptiveAttackAlpha: ADAPTIVE_ATTACK_ALPHA, adaptiveReleaseAlpha: ADAPTIVE_RELEASE_ALPHA } as const;

/**
 * The full configuration a detector gets when it starts; `gated` carries a
 * previous detector's decision, and `skipStartup` skips the grace of a new
 * capture when the detector follows one over the same capture.
 */
export function vadStartConfig(
  threshold: number,
  adaptive: boolean,
  adaptiveMargin: number,
  gated = false,
  skipStartup = false,
): VadConfigMessage {
  return {
    type: "config",
    ...(gated ? { gated } : {}),
    ...(skipStartup ? { skipStartup } : {}),
    threshold,
    gateOnFrames: VAD_GATE_ON_FRAMES,
    gateOffFrames: VAD_GATE_OFF_FRAMES,
    startupGrace: VAD_STARTUP_GRACE_FRAMES,
    adaptive,
    ...ALPHAS,
    adaptiveMargin,
    ...VOTE_VALUES,
  };
}

/** A live sensitivity change: the counts restart, the decision holds, and the grace is not repeated. */
export function vadSensitivityConfig(threshold: number, adaptiveMargin: number): VadConfigMessage {
  return { type: "config", threshold, adaptiveMargin, ...VOTE_VALUES, skipStartup: true };
}

/** A live change of the adaptive floor. */
export function vadAdaptiveConfig(threshold: number, adaptive: boolean, adaptiveMargin: number): VadConfigMessage {
  return { type: "config", threshold, adaptive, ...ALPHAS, adaptiveMargin, ...VOTE_VALUES, skipStartup: true };
}
