import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PREF_KEY_PREFIX } from "../../presentation/prefs";
import {
  AutoCalibration,
  needsAutoCalibration,
  percentile,
  thresholdToSensitivity,
  VoiceCalibrator,
} from "./calibrator";
import { flushStorageEvents, silenceConsole } from "../../testing/fake-web-audio";

const stored = (name: string) => JSON.parse(localStorage.getItem(PREF_KEY_PREFIX + name) ?? "null") as unknown;

/** Feeds one sample every 50 ms from t = 0 while `level(t)` gives a value; returns the first result and its time. */
function run(calibrator: VoiceCalibrator, level: (t: number) => number, untilMs = 70_000) {
  for (let t = 0; t <= untilMs; t += 50) {
    const result = calibrator.feed(level(t), t);
    if (result) return { result, t };
  }
  return null;
}

beforeEach(silenceConsole);

describe("VoiceCalibrator", () => {
  it("quiet 0.002 then speech 0.05: the twelfth speech sample settles at 89 and margin 2.25", () => {
    const calibrator = new VoiceCalibrator();
    let speechSamples = 0;
    const outcome = run(calibrator, (t) => {
      if (t <= 4000) return 0.002;
      speechSamples++;
      return 0.05;
    });
    expect(speechSamples).toBe(12);
    expect(outcome!.result).toEqual({
      sensitivity: 89,
      adaptiveMargin: expect.closeTo(2.25, 9),
      noiseFloor: 0.003,
      speechLevel: 0.05,
      usedSpeech: true,
    });
    expect(calibrator.isDone).toBe(true);
    expect(calibrator.feed(0.9, 99_999)).toBe(outcome!.result);
  });

  it("without speech for 60 s it settles at 90 and says no speech was used", () => {
    const outcome = run(new VoiceCalibrator(), () => 0.004);
    expect(outcome!.t).toBe(60_000);
    expect(outcome!.result).toMatchObject({ sensitivity: 90, usedSpeech: false, speechLevel: 0 });
  });

  it("speech that never stands out from the noise ends at the limit with a threshold from the speech level", () => {
    // Loud noise bursts in the quiet phase make every batch bad.
    const outcome = run(new VoiceCalibrator(), (t) => (t <= 4000 ? 0.01 : t % 100 === 0 ? 0.014 : 0.012));
    expect(outcome!.t).toBe(60_000);
    expect(outcome!.result.usedSpeech).toBe(true);
    // max(0.01 × 1.15, min(0.01 × 1.5, 0.014 × 0.6)) = 0.0115
    expect(outcome!.result.sensitivity).toBe(thresholdToSensitivity(0.0115));
  });

  it("noise-only on silence: floor 0.003, threshold 0.0042, sensitivity 90, margin 2.5", () => {
    const calibrator = new VoiceCalibrator({ noiseOnly: true });
    const outcome = run(calibrator, () => 0);
    expect(outcome!.t).toBe(4050);
    expect(outcome!.result).toEqual({
      sensitivity: 90,
      adaptiveMargin: 2.5,
      noiseFloor: 0.003,
      speechLevel: 0,
      usedSpeech: false,
    });
  });

  it("leaves speech-like quiet-phase samples out of the noise estimate", () => {
    const calibrator = new VoiceCalibrator({ noiseOnly: true });
    for (let t = 0; t <= 4000; t += 50) {
      const speechLike = t % 200 === 0;
      calibrator.feed(speechLike ? 0.2 : 0.004, t, speechLike ? 0.5 : 0.05, speechLike ? 1000 : 5000);
    }
    // threshold 0.004 × 1.4 = 0.0056
    expect(calibrator.feed(0.004, 4050)!.sensitivity).toBe(86);
  });

  it("counts the quiet phase down 4, 3, 2, 1 and the speaking phase up from 1", () => {
    const progress: string[] = [];
    const calibrator = new VoiceCalibrator({ onProgress: (phase, s) => progress.push(`${phase} ${s}`) });
    for (const t of [0, 999, 1000, 2500, 3999, 4000, 4001, 5000, 5001, 6500]) calibrator.feed(0.001, t);
    expect(progress).toEqual([
      "quiet 4",
      "quiet 4",
      "quiet 3",
      "quiet 2",
      "quiet 1",
      "quiet 1",
      "speak 1",
      "speak 1",
      "speak 2",
      "speak 3",
    ]);
  });

  it("percentiles and the sensitivity rule at their edges", () => {
    expect(percentile([], 0.5)).toBe(0);
    expect(percentile([5, 1, 3], 0.5)).toBe(3);
    expect(percentile([1, 2, 3, 4], 1)).toBe(4);
    expect(thresholdToSensitivity(0)).toBe(99);
    expect(thresholdToSensitivity(0.04)).toBe(20);
    expect(thresholdToSensitivity(0.0042)).toBe(90);
  });
});

describe("first-join auto-calibration", () => {
  afterEach(() => vi.useRealTimers());

  function start(level: number, measuring = { isDetecting: true, isHardMuted: false }) {
    const source = { lastVadRms: level, ...measuring };
    vi.useFakeTimers();
    const applied: number[] = [];
    const onApplied = vi.fn();
    const run = new AutoCalibration(source, {
      applySensitivity: (s) => {
        applied.push(s);
        localStorage.setItem(PREF_KEY_PREFIX + "voiceSensitivity", JSON.stringify(s));
      },
      onApplied,
      now: () => Date.now(),
    });
    return { run, applied, onApplied };
  }

  it("runs only for a user who never set a sensitivity nor was calibrated", () => {
    expect(needsAutoCalibration()).toBe(true);
    localStorage.setItem(PREF_KEY_PREFIX + "voiceSensitivity", "88");
    expect(needsAutoCalibration()).toBe(false);
    localStorage.clear();
    localStorage.setItem(PREF_KEY_PREFIX + "voiceAutoCalibrated", "true");
    expect(needsAutoCalibration()).toBe(false);
  });

  it.each([
    ["the detector's readings", 0.004, 86, 1.4], // 0.004 × 1.4 = 0.0056
    ["a silent room", 0, 90, 2.5],
  ])("from %s stores its result after the quiet phase", async (_, level, sensitivity, margin) => {
    const { run, applied, onApplied } = start(level);
    await vi.advanceTimersByTimeAsync(4100);
    expect(run.isRunning).toBe(false);
    expect(applied).toEqual([sensitivity]);
    expect(stored("adaptiveVoiceMargin")).toBeCloseTo(margin, 9);
    expect(onApplied).toHaveBeenCalledWith(expect.objectContaining({ sensitivity }));
    await flushStorageEvents();
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ["no detector (push-to-talk, joined muted, left)", { isDetecting: false, isHardMuted: false }],
    ["muted", { isDetecting: true, isHardMuted: true }],
  ])("with %s it reads nothing, keeps the default and says nothing", async (_, measuring) => {
    const { run, applied, onApplied } = start(0, measuring);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(run.isRunning).toBe(false);
    expect(applied).toEqual([]);
    expect(onApplied).not.toHaveBeenCalled();
    expect(stored("adaptiveVoiceMargin")).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("counts the user as calibrated from its start, so a stopped run is not repeated", async () => {
    const { run, applied } = start(0.004);
    expect(stored("voiceAutoCalibrated")).toBe(true);
    expect(needsAutoCalibration()).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    run.stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(applied).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
