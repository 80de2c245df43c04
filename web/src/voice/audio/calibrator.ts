// Voice calibration: a quiet phase measures the background, a speaking phase
// the voice, and the two give a sensitivity and an adaptive margin. The
// noise-only variant (first join) stops after the quiet phase.
import { CleanupScope } from "../../base/cleanup";
import { createLogger } from "../../base/logger";
import { PREF_KEY_PREFIX, getPref, setPref } from "../../presentation/prefs";
import { clamp } from "../../base/numbers";
import { MAX_RMS_THRESHOLD } from "./gate";

const log = createLogger("micTest");
const sessionLog = createLogger("livekitSession");

export const CALIBRATION_FFT_SIZE = 128;
const SETTLE_MS = 1000;
const QUIET_END_MS = 4000;
const LIMIT_MS = 60_000;
const BATCH_SIZE = 6;
const GOOD_BATCHES = 2;
const NOISE_WINDOW = 10;
const VOICE_DETECT_FACTOR = 1.3;
const MIN_VOICE_DETECT = 0.008;
const MIN_NOISE_FLOOR = 0.003;
const MIN_NOISE_AVG = MIN_NOISE_FLOOR / 2;
const NOISE_LOUD_PERCENTILE = 0.8;
const SPEECH_PERCENTILE = 0.15;
const GOOD_BATCH_FACTOR = 1.3;
const MIN_THRESHOLD_FACTOR = 1.15;
const MAX_THRESHOLD_FACTOR = 1.5;
const SPEECH_THRESHOLD_FRACTION = 0.6;
const NO_SPEECH_SENSITIVITY = 90;
const NOISE_ONLY_FACTOR = 1.4;
const MAX_MARGIN = 2.5;
const MIN_MARGIN = MIN_THRESHOLD_FACTOR;
const SPEECHLIKE_FLUX = 0.2;
const SPEECHLIKE_CENTROID_LOW = 300;
const SPEECHLIKE_CENTROID_HIGH = 3500;

export type CalibrationPhase = "quiet" | "speak";

export interface CalibrationResult {
  sensitivity: number;
  adaptiveMargin: number;
  noiseFloor: number;
  speechLevel: number;
  usedSpeech: boolean;
}

export interface CalibratorOptions {
  noiseOnly?: boolean;
  onProgress?: (phase: CalibrationPhase, seconds: number) => void;
}

/** Element at min(n - 1, floor(n × q)) of the sorted list; 0 for none. */
export function percentile(values: readonly number[], q: number): number {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
}

// Halves go up; the small nudge keeps 89.4999… (from 0.0042 / 0.04) from rounding down.
const roundHalfUp = (x: number): number => Math.floor(x + 0.5 + 1e-9);

/** The inverse of the sensitivity-to-threshold rule, within 20..99. */
export function thresholdToSensitivity(threshold: number): number {
  return roundHalfUp(clamp(100 - (threshold / MAX_RMS_THRESHOLD) * 100, 20, 99));
}

export class VoiceCalibrator {
  private startMs = -1;
  private result: CalibrationResult | null = null;
  private converging = false;
  private bootstrapRms: number[] = [];
  private noiseFloor = 0;
  private noiseAvg = 0;
  private voiceDetect = 0;
  private noiseWindow: number[] = [];
  private voiceSamples: number[] = [];
  private voiceInBatch = 0;
  private goodStreak = 0;
  private lockedThreshold = 0;
  private readonly noiseOnly: boolean;
  private readonly onProgress?: (phase: CalibrationPhase, seconds: number) => void;

  constructor(options: CalibratorOptions = {}) {
    this.noiseOnly = options.noiseOnly ?? false;
    this.onProgress = options.onProgress;
  }

  get isDone(): boolean {
    return this.result !== null;
  }

  /** How many quiet-phase samples the noise estimate rests on. */
  get bootstrapSize(): number {
    return this.bootstrapRms.length;
  }

  feed(rms: number, nowMs: number, spectralFlux?: number, spectralCentroidHz?: number): CalibrationResult | null {
    if (this.result) return this.result;
    if (this.startMs < 0) this.startMs = nowMs;
    const elapsed = nowMs - this.startMs;

    if (!this.converging) {
      if (elapsed <= QUIET_END_MS) {
        if (elapsed >= SETTLE_MS && !isSpeechLike(spectralFlux, spectralCentroidHz)) this.bootstrapRms.push(rms);
        this.onProgress?.("quiet", Math.max(1, Math.ceil((QUIET_END_MS - elapsed) / 1000)));
        return null;
      }
      this.finalizeBootstrap();
      if (this.noiseOnly) {
        this.result = this.buildResult(this.noiseFloor * NOISE_ONLY_FACTOR, false, 0);
        return this.result;
      }
      this.converging = true;
    }

    this.onProgress?.("speak", Math.ceil((elapsed - QUIET_END_MS) / 1000));
    if (rms > this.voiceDetect) {
      this.voiceSamples.push(rms);
      if (++this.voiceInBatch >= BATCH_SIZE) {
        this.voiceInBatch = 0;
        this.evaluateBatch();
        if (this.result) return this.result;
      }
    } else {
      this.noiseWindow.push(rms);
      if (this.noiseWindow.length > NOISE_WINDOW) this.noiseWindow.shift();
    }

    if (elapsed >= LIMIT_MS) {
      if (this.voiceSamples.length < BATCH_SIZE) {
        this.result = this.buildNoSpeechResult();
      } else {
        const speech = percentile(this.voiceSamples, SPEECH_PERCENTILE);
        const t = this.lockedThreshold > 0 ? this.lockedThreshold : this.speechThreshold(speech);
        this.result = this.buildResult(t, true, speech);
      }
      return this.result;
    }
    return null;
  }

  private speechThreshold(speechLevel: number): number {
    return Math.max(
      this.noiseFloor * MIN_THRESHOLD_FACTOR,
      Math.min(this.noiseFloor * MAX_THRESHOLD_FACTOR, speechLevel * SPEECH_THRESHOLD_FRACTION),
    );
  }

  private evaluateBatch(): void {
    const speech = percentile(this.voiceSamples, SPEECH_PERCENTILE);
    const noise = percentile(this.noiseWindow, NOISE_LOUD_PERCENTILE);
    if (speech > noise * GOOD_BATCH_FACTOR) {
      this.goodStreak++;
      this.lockedThreshold = this.speechThreshold(speech);
      if (this.goodStreak >= GOOD_BATCHES) this.result = this.buildResult(this.lockedThreshold, true, speech);
    } else {
      this.goodStreak = 0;
    }
  }

  finalizeBootstrap(): void {
    const samples = this.bootstrapRms;
    this.noiseFloor = Math.max(percentile(samples, 0.5), MIN_NOISE_FLOOR);
    const mean = samples.length ? samples.reduce((a, b) => a + b, 0) / samples.length : this.noiseFloor;
    this.noiseAvg = Math.max(mean, MIN_NOISE_AVG);
    this.voiceDetect = Math.max(this.noiseFloor * VOICE_DETECT_FACTOR, MIN_VOICE_DETECT);
    this.noiseWindow = samples.slice(-NOISE_WINDOW);
  }

  buildResult(t: number, usedSpeech: boolean, speechLevel: number): CalibrationResult {
    const threshold = Math.max(t, this.noiseFloor * MIN_THRESHOLD_FACTOR);
    const sensitivity = thresholdToSensitivity(threshold);
    const adaptiveMargin = clamp(threshold / this.noiseAvg, MIN_MARGIN, MAX_MARGIN);
    log.info("Calibration complete", {
      noiseFloor: this.noiseFloor,
      noiseAvg: this.noiseAvg,
      voiceDetect: this.voiceDetect,
      speechLevel,
      threshold,
      sensitivity,
      adaptiveMargin,
      usedSpeech,
      noiseOnly: this.noiseOnly,
    });
    return { sensitivity, adaptiveMargin, noiseFloor: this.noiseFloor, speechLevel, usedSpeech };
  }

  buildNoSpeechResult(): CalibrationResult {
    const threshold = ((100 - NO_SPEECH_SENSITIVITY) / 100) * MAX_RMS_THRESHOLD;
    const adaptiveMargin = clamp(threshold / this.noiseAvg, MIN_MARGIN, MAX_MARGIN);
    log.info("Calibration complete (no speech captured)", {
      noiseFloor: this.noiseFloor,
      noiseAvg: this.noiseAvg,
      sensitivity: NO_SPEECH_SENSITIVITY,
      adaptiveMargin,
    });
    return {
      sensitivity: NO_SPEECH_SENSITIVITY,
      adaptiveMargin,
      noiseFloor: this.noiseFloor,
      speechLevel: 0,
      usedSpeech: false,
    };
  }
}

function isSpeechLike(flux?: number, centroid?: number): boolean {
  if (flux === undefined || centroid === undefined) return false;
  return flux >= SPEECHLIKE_FLUX && centroid >= SPEECHLIKE_CENTROID_LOW && centroid <= SPEECHLIKE_CENTROID_HIGH;
}

// ---- calibration on a new user's first join ----

export const AUTO_CALIBRATION_FEED_MS = 50;
export const AUTO_CALIBRATION_TIMEOUT_MS = 15_000;

/** Where the first-join calibration reads the microphone level. */
export interface LevelSource {
  readonly lastVadRms: number;
  /** A detector measures the microphone (none in push-to-talk mode, before the first unmute, after leaving). */
  readonly isDetecting: boolean;
  /** Muted: the capture is silenced before the detector, whose readings are then of nothing. */
  readonly isHardMuted: boolean;
}

export interface AutoCalibrationOptions {
  /** Stores and applies the sensitivity (the voice session's setVoiceSensitivity). */
  applySensitivity: (sensitivity: number) => void;
  /** Told once the result is stored, e.g. to show a notice. */
  onApplied?: (result: CalibrationResult) => void;
  now?: () => number;
}

/** Only a user who never chose a sensitivity, and was never calibrated, is calibrated on joining. */
export function needsAutoCalibration(): boolean {
  if (getPref("voiceAutoCalibrated")) return false;
  try {
    return localStorage.getItem(PREF_KEY_PREFIX + "voiceSensitivity") === null;
  } catch {
    return false;
  }
}

/**
 * Feeds a noise-only calibrator from the pipeline's level every 50 ms while a
 * detector measures the live microphone: a reading without one is of nothing,
 * and silence alone would calibrate to 90. Without real readings within the
 * time limit the default stays and nothing is said. The user counts as
 * calibrated from the start, so it runs once; leaving does not stop it.
 */
export class AutoCalibration {
  private readonly scope = new CleanupScope();
  private readonly calibrator = new VoiceCalibrator({ noiseOnly: true });
  private finished = false;

  constructor(
    private readonly source: LevelSource,
    private readonly options: AutoCalibrationOptions,
  ) {
    const now = options.now ?? (() => performance.now());
    const started = now();
    setPref("voiceAutoCalibrated", true);
    sessionLog.info("First voice join for new user — running auto-calibration");
    this.scope.onInterval(() => {
      const t = now();
      if (t - started >= AUTO_CALIBRATION_TIMEOUT_MS) {
        sessionLog.info("Auto-calibration timed out — no RMS samples");
        this.stop();
        return;
      }
      if (!this.source.isDetecting || this.source.isHardMuted) return;
      const result = this.calibrator.feed(this.source.lastVadRms, t);
      if (result) this.finish(result);
    }, AUTO_CALIBRATION_FEED_MS);
  }

  get isRunning(): boolean {
    return !this.finished;
  }

  stop(): void {
    this.finished = true;
    this.scope.destroy();
  }

  private finish(result: CalibrationResult): void {
    this.stop();
    setPref("adaptiveVoiceMargin", result.adaptiveMargin);
    this.options.applySensitivity(result.sensitivity);
    sessionLog.info("Auto-calibration applied", {
      sensitivity: result.sensitivity,
      adaptiveMargin: result.adaptiveMargin,
    });
    this.options.onApplied?.(result);
  }
}
