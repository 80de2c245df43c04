// The input level meter with its draggable threshold handle, the meter's own
// capture and the calibration that sets the threshold from a short recording.
import type { CleanupScope } from "../../../base/cleanup";
import { createEl, setText } from "../../../base/dom";
import { createLogger } from "../../../base/logger";
import { translate } from "../../../presentation/i18n";
import { getPref, setPref } from "../../../presentation/prefs";
import {
  type AudioEnvironment,
  CALIBRATION_FFT_SIZE,
  MAX_RMS_THRESHOLD,
  quietly,
  VoiceCalibrator,
} from "../../../voice";
import type { KeyControls } from "../key-controls";
import { actionButton } from "../../../presentation/setting-rows";
import { clamp } from "../../../base/numbers";
import type { VoiceSettings } from "./shared";

const log = createLogger("mic-test-ui");

const RELEASE = 0.82;
const BIN_HZ = 48_000 / CALIBRATION_FFT_SIZE;
const GREEN = "#43b581";
const ORANGE = "#faa61a";

export interface LevelMeterDeps {
  voice: VoiceSettings;
  controls: KeyControls;
  media: Pick<MediaDevices, "getUserMedia">;
  audio: AudioEnvironment;
  /** While a microphone test runs, its gate colours the meter and calibration waits. */
  micTest: { active(): boolean; gateOpen(): boolean };
  /** Settles once the saved input points at this run's device. */
  devicesReady?: Promise<void>;
}

export interface LevelMeter {
  meter: HTMLElement;
  calibrateRow: HTMLElement;
  paintThreshold(): void;
  /** Disables calibration while a test runs (and while one calibration is under way). */
  setTestRunning(on: boolean): void;
}

interface Threshold {
  wrap: HTMLElement;
  level: HTMLElement;
  sensitivity(): number;
  apply(v: number): void;
  paint(): void;
}

const STEPS: Record<string, (s: number) => number> = {
  ArrowLeft: (s) => s + 1,
  ArrowUp: (s) => s + 1,
  ArrowRight: (s) => s - 1,
  ArrowDown: (s) => s - 1,
  PageUp: (s) => s + 10,
  PageDown: (s) => s - 10,
  Home: () => 100,
  End: () => 0,
};

function createThreshold(voice: VoiceSettings, controls: KeyControls, scope: CleanupScope): Threshold {
  let sensitivity = getPref("voiceSensitivity");
  const wrap = createEl("div", { class: "mic-meter-wrap" });
  const bar = createEl("div", { class: "mic-meter-bar", "data-testid": "mic-meter-bar" });
  const level = createEl("div", { class: "mic-meter-level" });
  const handle = createEl("div", {
    class: "mic-meter-threshold",
    role: "slider",
    tabindex: "0",
    "aria-valuemin": "0",
    "aria-valuemax": "100",
    "aria-label": translate("settings.voice.input_sensitivity"),
    "data-testid": "mic-meter-threshold",
  });
  const value = createEl("span", { class: "mic-meter-value", "data-testid": "mic-meter-value" });
  bar.append(level, handle);
  wrap.append(bar, value);
  const paint = (): void => {
    const ptt = controls.ptt.inEffect;
    const shown = ptt ? 100 : sensitivity;
    handle.style.left = `${100 - shown}%`;
    handle.setAttribute("aria-valuenow", String(shown));
    setText(value, `${shown}%`);
    bar.style.opacity = ptt ? "0.4" : "";
    bar.style.pointerEvents = ptt ? "none" : "";
    handle.tabIndex = ptt ? -1 : 0;
  };
  const apply = (v: number): void => {
    sensitivity = clamp(Math.round(v), 0, 100);
    setPref("voiceSensitivity", sensitivity);
    voice.setVoiceSensitivity(sensitivity);
    paint();
  };
  paint();
  const fromPointer = (e: PointerEvent): void => {
    const r = bar.getBoundingClientRect();
    const f = r.width > 0 ? clamp((e.clientX - r.left) / r.width, 0, 1) : 0;
    apply((1 - f) * 100);
  };
  let dragging = false;
  scope.onEvent(bar, "pointerdown", (e) => {
    const p = e as PointerEvent;
    dragging = true;
    quietly(() => handle.setPointerCapture(p.pointerId));
    fromPointer(p);
  });
  scope.onEvent(handle, "pointermove", (e) => {
    if (dragging) fromPointer(e as PointerEvent);
  });
  for (const end of ["pointerup", "pointercancel", "lostpointercapture"])
    scope.onEvent(handle, end, () => (dragging = false));
  scope.onEvent(handle, "keydown", (e) => {
    const step = STEPS[(e as KeyboardEvent).key];
    if (!step) return;
    e.preventDefault();
    apply(step(sensitivity));
  });
  return { wrap, level, sensitivity: () => sensitivity, apply, paint };
}

/** Spectral flux and centroid of one frame, against the frame before. */
class SpectrumFeatures {
  private previous: Float64Array | null = null;

  reset(): void {
    this.previous = null;
  }

  measure(spectrum: Float32Array): { flux?: number; centroid?: number } {
    const mags = new Float64Array(spectrum.length);
    let total = 0;
    let weighted = 0;
    for (let i = 0; i < spectrum.length; i++) {
      const db = Number.isFinite(spectrum[i]) ? spectrum[i] : -200;
      mags[i] = 10 ** (db / 20);
      total += mags[i];
      weighted += mags[i] * i;
    }
    let flux: number | undefined;
    let centroid: number | undefined;
    if (total > 1e-9) {
      let rise = 0;
      const previous = this.previous;
      if (previous) for (let i = 0; i < mags.length; i++) rise += Math.max(0, mags[i] - previous[i]);
      flux = previous ? rise / total : 0;
      centroid = (weighted / total) * BIN_HZ;
    }
    this.previous = mags;
    return { flux, centroid };
  }
}

/** Opens the meter's capture; everything it holds is released with `scope`. */
async function startCapture(
  deps: LevelMeterDeps,
  scope: CleanupScope,
  onFrame: (rms: number, a: AnalyserNode) => void,
): Promise<AnalyserNode | null> {
  await deps.devicesReady?.catch(() => undefined);
  if (scope.isDestroyed) return null;
  const deviceId = getPref("audioInputDevice");
  const stream = await deps.media.getUserMedia({
    audio: {
      ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
      echoCancellation: getPref("echoCancellation"),
      noiseSuppression: getPref("noiseSuppression"),
      autoGainControl: getPref("autoGainControl"),
    },
    video: false,
  });
  if (scope.isDestroyed) {
    for (const t of stream.getTracks()) t.stop();
    return null;
  }
  scope.addCleanup(() => stream.getTracks().forEach((t) => t.stop()));
  const ctx = deps.audio.createContext();
  scope.addCleanup(() => quietly(() => ctx.close()));
  quietly(() => ctx.resume());
  const a = ctx.createAnalyser();
  a.fftSize = CALIBRATION_FFT_SIZE;
  a.smoothingTimeConstant = 0;
  ctx.createMediaStreamSource(stream).connect(a);
  const samples = new Float32Array(CALIBRATION_FFT_SIZE);
  const tick = (): void => {
    a.getFloatTimeDomainData(samples);
    let sum = 0;
    for (const s of samples) sum += s * s;
    onFrame(Math.sqrt(sum / samples.length), a);
    scope.onFrame(tick);
  };
  scope.onFrame(tick);
  return a;
}

export function createLevelMeter(deps: LevelMeterDeps, scope: CleanupScope): LevelMeter {
  const threshold = createThreshold(deps.voice, deps.controls, scope);
  const features = new SpectrumFeatures();
  const calibrateRow = createEl("div", { class: "calibrate-row" });
  const calibrateButton = actionButton(translate("settings.voice.calibrate_btn"), {
    "data-testid": "calibrate-button",
    class: "calibrate-btn",
  });
  const calibrateStatus = createEl("span", { class: "calibrate-status", "data-testid": "calibrate-status" });
  calibrateRow.append(calibrateButton, calibrateStatus);
  let calibrator: VoiceCalibrator | null = null;
  let spectrum: Float32Array<ArrayBuffer> | null = null;
  let shown = 0;

  const finishCalibration = (result: NonNullable<ReturnType<VoiceCalibrator["feed"]>>): void => {
    calibrator = null;
    setPref("adaptiveVoiceMargin", result.adaptiveMargin);
    threshold.apply(result.sensitivity);
    const key = result.usedSpeech ? "settings.voice.calibrate_done" : "settings.voice.calibrate_no_speech";
    setText(calibrateStatus, translate(key, { value: Math.round(result.sensitivity) }));
    setText(calibrateButton, translate("settings.voice.calibrate_btn"));
    calibrateButton.disabled = false;
  };
  const feedCalibrator = (rms: number, a: AnalyserNode): void => {
    spectrum ??= new Float32Array(a.frequencyBinCount);
    a.getFloatFrequencyData(spectrum);
    const { flux, centroid } = features.measure(spectrum);
    const result = calibrator!.feed(rms, performance.now(), flux, centroid);
    if (result) finishCalibration(result);
  };
  const onFrame = (rms: number, a: AnalyserNode): void => {
    const lvl = Math.min(rms / MAX_RMS_THRESHOLD, 1);
    shown = lvl >= shown ? lvl : shown * RELEASE + lvl * (1 - RELEASE);
    threshold.level.style.width = `${shown * 100}%`;
    const open = deps.micTest.active() ? deps.micTest.gateOpen() : lvl * 100 >= 100 - threshold.sensitivity();
    threshold.level.style.background = open ? GREEN : ORANGE;
    if (calibrator) feedCalibrator(rms, a);
  };
  const capture = startCapture(deps, scope, onFrame).catch((e: unknown) => {
    log.debug("meter unavailable", { error: e });
    return null;
  });

  scope.onEvent(calibrateButton, "click", async () => {
    if (calibrator || deps.micTest.active()) return;
    const analyser = await capture;
    if (!analyser) {
      setText(calibrateStatus, translate("settings.voice.calibrate_error"));
      return;
    }
    calibrateButton.disabled = true;
    setText(calibrateStatus, "");
    features.reset();
    calibrator = new VoiceCalibrator({
      onProgress: (phase, seconds) => {
        const quiet = phase === "quiet";
        setText(
          calibrateButton,
          translate(quiet ? "settings.voice.calibrate_quiet" : "settings.voice.calibrate_speak", { s: seconds }),
        );
        setText(
          calibrateStatus,
          translate(quiet ? "settings.voice.calibrate_quiet_hint" : "settings.voice.calibrate_speak_hint"),
        );
      },
    });
  });
  scope.addCleanup(() => (calibrator = null));

  return {
    meter: threshold.wrap,
    calibrateRow,
    paintThreshold: threshold.paint,
    setTestRunning: (on) => (calibrateButton.disabled = on || calibrator !== null),
  };
}
