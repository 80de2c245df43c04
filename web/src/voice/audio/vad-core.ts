// The voice-activity detectors: the worklet's per-quantum core and the page's
// timer fallback. Both are plain objects so they run in Node as they run live.
import {
  FALLBACK_GATE_OFF_POLLS,
  FALLBACK_GATE_ON_POLLS,
  FALLBACK_STARTUP_GRACE_POLLS,
  VAD_WORKLET_DEFAULTS,
  type VadFromWorklet,
  type VadSettings,
} from "./gate";

const RMS_EVERY_QUANTA = 6;

const NUMBER_FIELDS = [
  "threshold",
  "gateOnFrames",
  "gateOffFrames",
  "startupGrace",
  "zcrThreshold",
  "rmsLoFactor",
  "voteMin",
  "energyWeight",
  "hissyWeight",
  "adaptiveMargin",
  "adaptiveAttackAlpha",
  "adaptiveReleaseAlpha",
] as const;

export function rms(samples: ArrayLike<number>, length = samples.length): number {
  let sum = 0;
  for (let i = 0; i < length; i++) sum += samples[i] * samples[i];
  return length > 0 ? Math.sqrt(sum / length) : 0;
}

/** Sign changes between neighbours per sample; 0 counts as non-negative. */
export function zeroCrossingRate(samples: ArrayLike<number>): number {
  const n = samples.length;
  if (n === 0) return 0;
  let crossings = 0;
  let positive = samples[0] >= 0;
  for (let i = 1; i < n; i++) {
    const p = samples[i] >= 0;
    if (p !== positive) crossings++;
    positive = p;
  }
  return crossings / n;
}

/** One detector instance: feed it render quanta, it posts "gate" and "rms". */
export class VadCore {
  private readonly settings: VadSettings = { ...VAD_WORKLET_DEFAULTS };
  private active = true;
  private gated = false;
  private graceCount = 0;
  private silenceCount = 0;
  private speechCount = 0;
  private rmsCount = 0;
  private floor = 0;
  private effective = VAD_WORKLET_DEFAULTS.threshold;
  /** Reused for every post: the port copies it, and the audio thread allocates nothing per quantum. */
  private readonly rmsMessage = { type: "rms" as const, value: 0 };

  /** `post` must copy what it keeps (a message port does). */
  constructor(private readonly post: (message: VadFromWorklet) => void) {}

  get isGated(): boolean {
    return this.gated;
  }
  get noiseFloor(): number {
    return this.floor;
  }
  /** The threshold the latest quantum was judged against. */
  get effectiveThreshold(): number {
    return this.effective;
  }
  get config(): Readonly<VadSettings> {
    return this.settings;
  }

  /** A message from the page; anything malformed is ignored field by field. */
  handleMessage(message: unknown): void {
    if (typeof message !== "object" || message === null) return;
    const m = message as Record<string, unknown>;
    if (m.type === "stop") this.active = false;
    else if (m.type === "config") this.configure(m);
  }

  private configure(m: Record<string, unknown>): void {
    for (const key of NUMBER_FIELDS) {
      const v = m[key];
      if (typeof v === "number" && Number.isFinite(v)) this.settings[key] = v;
    }
    if (typeof m.adaptive === "boolean") {
      if (m.adaptive && !this.settings.adaptive) this.floor = 0;
      this.settings.adaptive = m.adaptive;
    }
    this.silenceCount = 0;
    this.speechCount = 0;
    this.graceCount = m.skipStartup === true ? this.settings.startupGrace : 0;
    // The decision holds: opening here would let sound through that the new threshold may still reject.
    if (typeof m.gated === "boolean" && m.gated !== this.gated) {
      this.gated = m.gated;
      this.post({ type: "gate", gated: m.gated });
    }
  }

  /** One quantum of the first input channel; false once stopped, so the node can go. */
  process(samples: Float32Array | undefined): boolean {
    if (!this.active) return false;
    if (!samples || samples.length === 0) return true;
    const s = this.settings;
    const level = rms(samples);
    const zcr = zeroCrossingRate(samples);

    if (this.graceCount < s.startupGrace) {
      this.graceCount++;
      return true;
    }

    let threshold = s.threshold;
    if (s.adaptive) {
      const above = level > this.floor;
      const factor = this.gated
        ? above
          ? s.adaptiveAttackAlpha
          : s.adaptiveReleaseAlpha
        : above
          ? 0
          : s.adaptiveReleaseAlpha;
      this.floor += factor * (level - this.floor);
      if (this.floor * s.adaptiveMargin > threshold) threshold = this.floor * s.adaptiveMargin;
    }
    this.effective = threshold;

    let votes = 0;
    if (level >= threshold) votes += s.energyWeight;
    if (level < threshold * s.rmsLoFactor && zcr >= s.zcrThreshold) votes -= s.hissyWeight;
    const voice = votes >= s.voteMin;

    if (++this.rmsCount >= RMS_EVERY_QUANTA) {
      this.rmsCount = 0;
      this.rmsMessage.value = level;
      this.post(this.rmsMessage);
    }

    if (!voice) {
      this.speechCount = 0;
      this.silenceCount++;
      if (!this.gated && this.silenceCount >= s.gateOnFrames) {
        this.gated = true;
        this.post({ type: "gate", gated: true });
      }
    } else {
      this.silenceCount = 0;
      this.speechCount++;
      if (this.gated && this.speechCount >= s.gateOffFrames) {
        this.gated = false;
        this.post({ type: "gate", gated: false });
      }
    }
    return true;
  }
}

export interface FallbackStep {
  /** The gate state changed to this value at this poll. */
  gated?: boolean;
  /** This poll's RMS should be published (every third poll). */
  publishRms: boolean;
}

/** The page's timer detector: one RMS per 16 ms poll, no adaptive floor, no hiss test. */
export class FallbackVadCore {
  private polls = 0;
  private silence = 0;
  private speech = 0;
  /** `gated`: a previous detector's decision, held through the grace. */
  constructor(
    private readonly threshold: number,
    private gated = false,
    skipGrace = false,
  ) {
    if (skipGrace) this.polls = FALLBACK_STARTUP_GRACE_POLLS;
  }

  get isGated(): boolean {
    return this.gated;
  }

  poll(level: number): FallbackStep {
    this.polls++;
    const publishRms = this.polls % 3 === 0;
    if (this.polls <= FALLBACK_STARTUP_GRACE_POLLS) return { publishRms };
    if (level < this.threshold) {
      this.speech = 0;
      this.silence++;
      if (!this.gated && this.silence >= FALLBACK_GATE_ON_POLLS) {
        this.gated = true;
        return { publishRms, gated: true };
      }
    } else {
      this.silence = 0;
      this.speech++;
      if (this.gated && this.speech >= FALLBACK_GATE_OFF_POLLS) {
        this.gated = false;
        return { publishRms, gated: false };
      }
    }
    return { publishRms };
  }
}
