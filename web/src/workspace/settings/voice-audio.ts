// The Voice & Audio pane: devices and volumes, the level meter with its
// threshold handle and calibration, the push-to-talk key and mode, the
// microphone test with playback, stream quality, the camera preview and the
// capture processing switches. Every control stores its preference at once and
// applies it to the running voice session through `VoiceSettings`.
import type { CleanupScope } from "../../base/cleanup";
import { appendChildren, createEl, setText } from "../../base/dom";
import { createLogger } from "../../base/logger";
import { getPttVk, isPttMode, vkName } from "../../controls";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { createToggle, getPref, PREF_DEFAULTS, setPref, STREAM_QUALITIES } from "../../presentation/prefs";
import { createPane, createSwitchRow } from "../../presentation/setting-rows";
import {
  type AudioEnvironment,
  type AudioOutput,
  browserAudio,
  CALIBRATION_FFT_SIZE,
  createAudioOutput,
  MAX_RMS_THRESHOLD,
  MicTest,
  type MicTestMode,
  quietly,
  VoiceCalibrator,
} from "../../voice";
import { listenForPttKey, type KeyControls } from "./key-controls";
import { errorText } from "../../base/error-text";

const log = createLogger("mic-test-ui");

/** What the pane changes on a running voice session; without one, the preferences alone carry it. */
export interface VoiceSettings {
  setInputVolume(percent: number): void;
  setOutputVolume(percent: number): void;
  setVoiceSensitivity(value: number): void;
  setAdaptiveSensitivity(enabled: boolean): void;
  switchInputDevice(deviceId: string): Promise<void> | void;
  switchOutputDevice(deviceId: string): Promise<void> | void;
  reapplyAudioProcessing(): Promise<void> | void;
  setMicTestActive(active: boolean): void;
}

export interface VoiceAudioPaneDeps {
  voice: VoiceSettings;
  controls: KeyControls;
  media?: Pick<MediaDevices, "getUserMedia" | "enumerateDevices">;
  audio?: AudioEnvironment;
  createMicTest?: (events: ConstructorParameters<typeof MicTest>[0]) => MicTest;
}

const RELEASE = 0.82;
const BIN_HZ = 48_000 / CALIBRATION_FFT_SIZE;
const GREEN = "#43b581";
const ORANGE = "#faa61a";

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

/** m:ss; "0:00" for anything but a finite non-negative number. */
export function formatDuration(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  const s = Math.floor(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// Also through the style: the sheet gives some of these elements a display of their own.
function show(el: HTMLElement, shown: boolean): void {
  el.hidden = !shown;
  el.style.display = shown ? "" : "none";
}

function heading(key: string): HTMLElement {
  return createEl("h3", { class: "settings-section-title" }, translate(key));
}
function desc(key: string): HTMLElement {
  return createEl("div", { class: "setting-desc" }, translate(key));
}
function button(key: string, testid: string, extra = ""): HTMLButtonElement {
  return createEl("button", { type: "button", class: `zv-btn ${extra}`.trim(), "data-testid": testid }, translate(key));
}

function slider(pref: "inputVolume" | "outputVolume", testid: string, apply: (v: number) => void, scope: CleanupScope) {
  const row = createEl("div", { class: "mic-meter-wrap" });
  const input = createEl("input", { type: "range", min: "0", max: "200", step: "1", "data-testid": testid });
  input.style.flex = "1";
  const value = createEl("span", { class: "mic-meter-value" });
  const paint = (): void => setText(value, `${input.value}%`);
  input.value = String(getPref(pref, PREF_DEFAULTS[pref]));
  paint();
  scope.onEvent(input, "input", () => {
    const v = Number(input.value);
    setPref(pref, v);
    apply(v);
    paint();
  });
  row.append(input, value);
  return row;
}

export function createVoiceAudioPane(deps: VoiceAudioPaneDeps, scope: CleanupScope): HTMLDivElement {
  const { voice, controls } = deps;
  const media = deps.media ?? navigator.mediaDevices;
  const audio = deps.audio ?? browserAudio;
  const pane = createPane();
  pane.setAttribute("data-testid", "voice-audio-pane");

  // Devices.
  type Kind = "audioinput" | "audiooutput" | "videoinput";
  const select = (testid: string): HTMLSelectElement => {
    const s = createEl("select", { class: "form-input", "data-testid": testid });
    s.style.maxWidth = "360px";
    s.appendChild(createEl("option", { value: "" }, translate("settings.voice.default")));
    return s;
  };
  const inputSelect = select("voice-input-device");
  const outputSelect = select("voice-output-device");
  const videoSelect = select("voice-video-device");
  const lists: [Kind, HTMLSelectElement, "audioInputDevice" | "audioOutputDevice" | "videoInputDevice", string][] = [
    ["audioinput", inputSelect, "audioInputDevice", "settings.voice.device.mic_unnamed"],
    ["audiooutput", outputSelect, "audioOutputDevice", "settings.voice.device.speaker_unnamed"],
    ["videoinput", videoSelect, "videoInputDevice", "settings.voice.device.camera_unnamed"],
  ];
  for (const [, s, pref] of lists) s.value = getPref(pref, "");
  media.enumerateDevices().then(
    (devices) => {
      if (scope.isDestroyed) return;
      for (const [kind, s, pref, unnamed] of lists) {
        for (const d of devices.filter((x) => x.kind === kind && x.deviceId !== "" && x.deviceId !== "default")) {
          const label = d.label || translate(unnamed, { suffix: d.deviceId.slice(0, 8) });
          s.appendChild(createEl("option", { value: d.deviceId }, label));
        }
        s.value = getPref(pref, "");
        if (s.selectedIndex < 0) s.value = "";
      }
    },
    () => {
      if (scope.isDestroyed) return;
      const failed = createEl("option", { disabled: "" }, translate("settings.voice.devices_error"));
      inputSelect.appendChild(failed);
    },
  );
  scope.onEvent(inputSelect, "change", () => {
    setPref("audioInputDevice", inputSelect.value);
    void voice.switchInputDevice(inputSelect.value);
  });
  scope.onEvent(outputSelect, "change", () => {
    setPref("audioOutputDevice", outputSelect.value);
    void voice.switchOutputDevice(outputSelect.value);
    playback?.output.setDevice(outputSelect.value);
  });

  // Meter and threshold.
  let sensitivity = getPref("voiceSensitivity", PREF_DEFAULTS.voiceSensitivity);
  const meterWrap = createEl("div", { class: "mic-meter-wrap" });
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
  meterWrap.append(bar, value);
  const paintThreshold = (): void => {
    const shown = controls.ptt.inEffect ? 100 : sensitivity;
    handle.style.left = `${100 - shown}%`;
    handle.setAttribute("aria-valuenow", String(shown));
    setText(value, `${shown}%`);
    const ptt = controls.ptt.inEffect;
    bar.style.opacity = ptt ? "0.4" : "";
    bar.style.pointerEvents = ptt ? "none" : "";
    handle.tabIndex = ptt ? -1 : 0;
  };
  const applySensitivity = (v: number): void => {
    sensitivity = clamp(Math.round(v), 0, 100);
    setPref("voiceSensitivity", sensitivity);
    voice.setVoiceSensitivity(sensitivity);
    paintThreshold();
  };
  paintThreshold();
  const fromPointer = (e: PointerEvent): void => {
    const r = bar.getBoundingClientRect();
    const f = r.width > 0 ? clamp((e.clientX - r.left) / r.width, 0, 1) : 0;
    applySensitivity((1 - f) * 100);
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
    const steps: Record<string, (s: number) => number> = {
      ArrowLeft: (s) => s + 1,
      ArrowUp: (s) => s + 1,
      ArrowRight: (s) => s - 1,
      ArrowDown: (s) => s - 1,
      PageUp: (s) => s + 10,
      PageDown: (s) => s - 10,
      Home: () => 100,
      End: () => 0,
    };
    const step = steps[(e as KeyboardEvent).key];
    if (!step) return;
    e.preventDefault();
    applySensitivity(step(sensitivity));
  });

  // The meter's own capture, released with the pane.
  let meterFailed = false;
  let analyser: AnalyserNode | null = null;
  let frame = 0;
  let shown = 0;
  let calibrator: VoiceCalibrator | null = null;
  let previousMagnitudes: Float64Array | null = null;
  let micTest: MicTest | null = null;
  let testGateOpen = false;
  const meterStart = (async () => {
    const deviceId = getPref("audioInputDevice", "");
    const stream = await media.getUserMedia({
      audio: {
        ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
        echoCancellation: getPref("echoCancellation", PREF_DEFAULTS.echoCancellation),
        noiseSuppression: getPref("noiseSuppression", PREF_DEFAULTS.noiseSuppression),
        autoGainControl: getPref("autoGainControl", PREF_DEFAULTS.autoGainControl),
      },
      video: false,
    });
    if (scope.isDestroyed) {
      for (const t of stream.getTracks()) t.stop();
      return;
    }
    scope.addCleanup(() => stream.getTracks().forEach((t) => t.stop()));
    const ctx = audio.createContext();
    scope.addCleanup(() => quietly(() => ctx.close()));
    quietly(() => ctx.resume());
    const a = ctx.createAnalyser();
    a.fftSize = CALIBRATION_FFT_SIZE;
    a.smoothingTimeConstant = 0;
    ctx.createMediaStreamSource(stream).connect(a);
    analyser = a;
    const samples = new Float32Array(CALIBRATION_FFT_SIZE);
    const spectrum = new Float32Array(a.frequencyBinCount);
    const tick = (): void => {
      a.getFloatTimeDomainData(samples);
      let sum = 0;
      for (const s of samples) sum += s * s;
      const rms = Math.sqrt(sum / samples.length);
      const lvl = Math.min(rms / MAX_RMS_THRESHOLD, 1);
      shown = lvl >= shown ? lvl : shown * RELEASE + lvl * (1 - RELEASE);
      level.style.width = `${shown * 100}%`;
      const open = micTest ? testGateOpen : lvl * 100 >= 100 - sensitivity;
      level.style.background = open ? GREEN : ORANGE;
      if (calibrator) feedCalibrator(rms, a, spectrum);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    scope.addCleanup(() => cancelAnimationFrame(frame));
  })().catch((e: unknown) => {
    meterFailed = true;
    log.debug("meter unavailable", { error: e });
  });

  function feedCalibrator(rms: number, a: AnalyserNode, spectrum: Float32Array<ArrayBuffer>): void {
    a.getFloatFrequencyData(spectrum);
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
      if (previousMagnitudes)
        for (let i = 0; i < mags.length; i++) rise += Math.max(0, mags[i] - previousMagnitudes[i]);
      flux = previousMagnitudes ? rise / total : 0;
      centroid = (weighted / total) * BIN_HZ;
    }
    previousMagnitudes = mags;
    const result = calibrator!.feed(rms, performance.now(), flux, centroid);
    if (!result) return;
    calibrator = null;
    setPref("adaptiveVoiceMargin", result.adaptiveMargin);
    applySensitivity(result.sensitivity);
    const s = Math.round(result.sensitivity);
    setText(
      calibrateStatus,
      translate(result.usedSpeech ? "settings.voice.calibrate_done" : "settings.voice.calibrate_no_speech", {
        value: s,
      }),
    );
    setText(calibrateButton, translate("settings.voice.calibrate_btn"));
    calibrateButton.disabled = false;
  }

  // Calibration row.
  const calibrateRow = createEl("div", { class: "calibrate-row" });
  const calibrateButton = button("settings.voice.calibrate_btn", "calibrate-button", "calibrate-btn");
  const calibrateStatus = createEl("span", { class: "calibrate-status", "data-testid": "calibrate-status" });
  calibrateRow.append(calibrateButton, calibrateStatus);
  scope.onEvent(calibrateButton, "click", async () => {
    if (calibrator || micTest) return;
    await meterStart;
    if (meterFailed || !analyser) {
      setText(calibrateStatus, translate("settings.voice.calibrate_error"));
      return;
    }
    calibrateButton.disabled = true;
    setText(calibrateStatus, "");
    previousMagnitudes = null;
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

  // Push-to-talk key and mode.
  const keyRow = createEl("div", { class: "setting-row" });
  const keyLabel = createEl("div", { class: "setting-label" }, translate("settings.voice.ptt_key_label"));
  const keyName = createEl("span", { class: "kbd kbd--static", "data-testid": "ptt-key-name" });
  const setKey = button("settings.voice.set_key", "ptt-set-key");
  const clearKey = button("settings.voice.clear", "ptt-clear-key");
  const keyControls = createEl("div", { class: "sound-row-controls" });
  keyControls.append(keyName, setKey, clearKey);
  keyRow.append(keyLabel, keyControls);
  const modeToggle = createToggle(controls.ptt.inEffect, {
    signal: scope.signal,
    onChange: (on) => {
      void controls.ptt.setModeEnabled(on).then(() => {
        if (on && !controls.ptt.inEffect) setToggle(false); // the native side refused it
        paintThreshold();
      });
      paintThreshold();
    },
  });
  modeToggle.setAttribute("data-testid", "ptt-mode-toggle");
  const setToggle = (on: boolean): void => {
    modeToggle.classList.toggle("on", on);
    modeToggle.setAttribute("aria-checked", on ? "true" : "false");
  };
  const modeRow = createEl("div", { class: "setting-row" });
  const modeText = createEl("div");
  modeText.append(
    createEl("div", { class: "setting-label" }, translate("settings.voice.ptt_mode_label")),
    desc("settings.voice.ptt_mode_desc"),
  );
  modeRow.append(modeText, modeToggle);
  const paintKey = (): void => {
    const vk = getPttVk();
    setText(keyName, vk === 0 ? translate("settings.voice.not_set") : vkName(vk));
    show(clearKey, vk !== 0);
    modeToggle.style.opacity = vk === 0 ? "0.4" : "";
    modeToggle.style.pointerEvents = vk === 0 ? "none" : "";
  };
  paintKey();
  let capturing = false;
  scope.onEvent(setKey, "click", async () => {
    if (capturing) return;
    capturing = true;
    setKey.disabled = true;
    setText(setKey, translate("settings.voice.press_any_key"));
    const code = await listenForPttKey(controls);
    capturing = false;
    if (scope.isDestroyed) return;
    setKey.disabled = false;
    setText(setKey, translate("settings.voice.set_key"));
    if (code !== 0) await controls.ptt.setKey(code);
    paintKey();
  });
  scope.onEvent(clearKey, "click", async () => {
    if (isPttMode()) {
      setToggle(false);
      await controls.ptt.setModeEnabled(false);
    }
    await controls.ptt.setKey(0);
    paintKey();
    paintThreshold();
  });

  // Microphone test.
  let testMode: MicTestMode = "manual";
  const modeGroup = createEl("div", { class: "mic-test-mode-group" });
  const modeButtons = (["manual", "dynamic", "ptt"] as const).map((mode) => {
    const b = createEl(
      "button",
      { type: "button", class: "mic-test-mode-btn", "data-mode": mode, "data-testid": `mic-test-mode-${mode}` },
      translate(`settings.voice.mic_test_mode_${mode}`),
    );
    b.classList.toggle("active", mode === testMode);
    scope.onEvent(b, "click", () => {
      if (micTest) return;
      testMode = mode;
      for (const other of modeButtons) other.classList.toggle("active", other === b);
      showIdleStatus();
    });
    modeGroup.appendChild(b);
    return b;
  });
  const record = button("settings.voice.mic_test_start", "mic-test-record");
  const status = createEl("div", { class: "mic-test-status", "data-testid": "mic-test-status" });
  const hold = button("settings.voice.mic_test_ptt_hold", "mic-test-hold", "mic-test-ptt-btn");
  show(hold, false);
  const showIdleStatus = (): void =>
    setText(status, testMode === "ptt" ? translate("settings.voice.mic_test_ptt_hint") : "");
  showIdleStatus();

  const player = createEl("div", { class: "mic-test-player", "data-testid": "mic-test-player" });
  show(player, false);
  const play = createEl("button", { type: "button", class: "mic-test-player-play", "aria-label": "Play" });
  const playIcon = createIcon("play", 16);
  const pauseIcon = createIcon("pause", 16);
  play.appendChild(playIcon);
  const time = createEl("span", { class: "mic-test-player-time", "data-testid": "mic-test-time" }, "0:00 / 0:00");
  const progress = createEl("div", { class: "mic-test-player-progress" });
  const fill = createEl("div", { class: "mic-test-player-progress-fill" });
  progress.appendChild(fill);
  player.append(play, time, progress);
  const el = createEl("audio", { "data-testid": "mic-test-audio" });
  el.controls = false;
  el.setAttribute("controlsList", "nodownload");
  let recordingUrl: string | null = null;
  let playback: { ctx: AudioContext; gain: GainNode; output: AudioOutput } | null = null;
  const paintTime = (): void => {
    setText(time, `${formatDuration(el.currentTime)} / ${formatDuration(el.duration)}`);
    fill.style.width =
      Number.isFinite(el.duration) && el.duration > 0 ? `${(el.currentTime / el.duration) * 100}%` : "0";
  };
  // A recording made in pieces reports no length until the element has sought to its end.
  let findingLength = false;
  scope.onEvent(el, "loadedmetadata", () => {
    if (Number.isFinite(el.duration)) return paintTime();
    findingLength = true;
    el.currentTime = 1e10;
  });
  scope.onEvent(el, "durationchange", () => {
    if (findingLength && Number.isFinite(el.duration)) {
      findingLength = false;
      el.currentTime = 0;
    }
    paintTime();
  });
  scope.onEvent(el, "timeupdate", paintTime);
  const showPlaying = (on: boolean): void => play.replaceChildren(on ? pauseIcon : playIcon);
  scope.onEvent(el, "play", () => showPlaying(true));
  scope.onEvent(el, "pause", () => showPlaying(false));
  scope.onEvent(el, "ended", () => showPlaying(false));
  scope.onEvent(play, "click", () => (el.paused ? void el.play().catch(() => undefined) : el.pause()));
  scope.onEvent(progress, "click", (e) => {
    if (!Number.isFinite(el.duration) || el.duration <= 0) return;
    const r = progress.getBoundingClientRect();
    el.currentTime = clamp(((e as MouseEvent).clientX - r.left) / (r.width || 1), 0, 1) * el.duration;
  });
  const outputGain = (): number => getPref("outputVolume", PREF_DEFAULTS.outputVolume) / 100;
  const routePlayback = (): void => {
    if (playback) return;
    try {
      const ctx = audio.createContext();
      const gain = ctx.createGain();
      ctx.createMediaElementSource(el).connect(gain);
      // Out through an element, the only thing that can reach the chosen speakers here.
      const output = createAudioOutput(ctx);
      gain.connect(output.input);
      gain.gain.value = outputGain();
      playback = { ctx, gain, output };
      scope.addCleanup(() => {
        output.close();
        quietly(() => ctx.close());
      });
    } catch {
      log.warn("Failed to wrap mic-test playback in GainNode; falling back to el.volume (clamped 0-100%)");
      el.volume = clamp(outputGain(), 0, 1);
    }
  };
  const forgetRecording = (): void => {
    el.pause();
    el.removeAttribute("src");
    if (recordingUrl) URL.revokeObjectURL(recordingUrl);
    recordingUrl = null;
    show(player, false);
    setText(time, "0:00 / 0:00");
    fill.style.width = "0";
  };
  scope.addCleanup(forgetRecording);

  const setTesting = (on: boolean): void => {
    setText(record, translate(on ? "settings.voice.mic_test_stop" : "settings.voice.mic_test_start"));
    for (const b of modeButtons) b.disabled = on;
    calibrateButton.disabled = on || calibrator !== null;
    show(hold, on && testMode === "ptt");
  };
  const createMicTest = deps.createMicTest ?? ((events) => new MicTest(events));
  scope.onEvent(record, "click", async () => {
    if (micTest) return stopTest();
    forgetRecording();
    const test = createMicTest({
      onGate: (gated) => (testGateOpen = !gated),
      onAutoStop: () => {
        void stopTest().then(() => setText(status, translate("settings.voice.mic_test_auto_stopped")));
      },
    });
    micTest = test;
    testGateOpen = false;
    setTesting(true);
    setText(
      status,
      translate(testMode === "ptt" ? "settings.voice.mic_test_ptt_recording" : "settings.voice.mic_test_recording"),
    );
    voice.setMicTestActive(true);
    try {
      await test.start(testMode);
    } catch (e) {
      log.warn("start failed", { error: e });
      micTest = null;
      setTesting(false);
      setText(status, translate("settings.voice.mic_test_error"));
      voice.setMicTestActive(false);
    }
  });
  async function stopTest(): Promise<void> {
    const test = micTest;
    if (!test) return;
    micTest = null;
    let blob: Blob | null = null;
    try {
      blob = await test.stop();
    } catch (e) {
      log.warn("stop failed", { error: e });
    }
    voice.setMicTestActive(false);
    if (scope.isDestroyed) return;
    setTesting(false);
    if (!blob) {
      setText(status, translate("settings.voice.mic_test_no_audio"));
      return;
    }
    recordingUrl = URL.createObjectURL(blob);
    show(player, true);
    setText(status, translate("settings.voice.mic_test_done"));
    routePlayback();
    el.src = recordingUrl;
    el.load();
    void el.play().catch(() => undefined);
  }
  scope.addCleanup(() => {
    const test = micTest;
    micTest = null;
    if (!test) return;
    void test.stop().catch(() => undefined);
    voice.setMicTestActive(false);
  });
  scope.onEvent(hold, "pointerdown", (e) => {
    quietly(() => hold.setPointerCapture((e as PointerEvent).pointerId));
    hold.classList.add("active");
    micTest?.setManualPtt(true);
  });
  for (const end of ["pointerup", "pointercancel", "lostpointercapture"])
    scope.onEvent(hold, end, () => {
      hold.classList.remove("active");
      micTest?.setManualPtt(false);
    });
  // Playback follows later changes of the output volume.
  const outputSlider = slider(
    "outputVolume",
    "voice-output-volume",
    (v) => {
      voice.setOutputVolume(v);
      if (playback) playback.gain.gain.setTargetAtTime(v / 100, playback.ctx.currentTime, 0.01);
      else el.volume = clamp(v / 100, 0, 1);
    },
    scope,
  );

  // Stream quality.
  const quality = createEl("select", { class: "form-input", "data-testid": "voice-stream-quality" });
  quality.style.maxWidth = "360px";
  for (const q of STREAM_QUALITIES)
    quality.appendChild(createEl("option", { value: q }, translate(`settings.voice.quality.${q}`)));
  quality.value = getPref("streamQuality", PREF_DEFAULTS.streamQuality);
  scope.onEvent(quality, "change", () => setPref("streamQuality", quality.value));

  // Camera preview: only the newest request may show; one that ends late is stopped.
  const preview = createEl("div", { class: "camera-preview", "data-testid": "camera-preview" });
  Object.assign(preview.style, {
    position: "relative",
    width: "100%",
    maxWidth: "320px",
    aspectRatio: "16 / 9",
    marginTop: "8px",
    borderRadius: "8px",
    overflow: "hidden",
    background: "var(--bg-tertiary)",
  });
  let previewGeneration = 0;
  let previewStream: MediaStream | null = null;
  const stopPreview = (): void => {
    previewGeneration++;
    previewStream?.getTracks().forEach((t) => t.stop());
    previewStream = null;
    preview.replaceChildren();
  };
  scope.addCleanup(stopPreview);
  async function startPreview(): Promise<void> {
    stopPreview();
    const generation = previewGeneration;
    const deviceId = getPref("videoInputDevice", "");
    try {
      const stream = await media.getUserMedia({
        audio: false,
        video: {
          width: { ideal: 320 },
          height: { ideal: 180 },
          ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
        },
      });
      if (generation !== previewGeneration || scope.isDestroyed) {
        stream.getTracks().forEach((t) => t.stop());
        return;
      }
      previewStream = stream;
      const video = createEl("video", { "data-testid": "camera-preview-video" });
      Object.assign(video, { muted: true, autoplay: true, playsInline: true, srcObject: stream });
      Object.assign(video.style, { width: "100%", height: "100%", objectFit: "cover" });
      preview.replaceChildren(video);
    } catch (e) {
      if (generation !== previewGeneration) return;
      const text = errorText(e, translate("settings.voice.camera_unavailable"));
      const note = createEl("div", { class: "setting-desc" }, text);
      Object.assign(note.style, { padding: "12px", textAlign: "center" });
      preview.replaceChildren(note);
    }
  }
  scope.onEvent(videoSelect, "change", () => {
    setPref("videoInputDevice", videoSelect.value);
    void startPreview();
  });
  if (getPref("videoInputDevice", "")) void startPreview();

  const section = (...children: (HTMLElement | string)[]): HTMLElement => {
    const s = createEl("div", { class: "settings-section" });
    appendChildren(s, ...children);
    return s;
  };
  const testRow = createEl("div", { class: "calibrate-row" });
  testRow.append(modeGroup, record);
  appendChildren(
    pane,
    section(heading("settings.voice.input_device"), inputSelect),
    section(
      heading("settings.voice.input_volume"),
      slider("inputVolume", "voice-input-volume", voice.setInputVolume, scope),
    ),
    section(heading("settings.voice.ptt_section"), keyRow, modeRow),
    section(
      heading("settings.voice.input_sensitivity"),
      meterWrap,
      calibrateRow,
      createSwitchRow(
        {
          key: "adaptiveVoiceSensitivity",
          labelKey: "settings.voice.adaptive_sensitivity_label",
          descKey: "settings.voice.adaptive_sensitivity_desc",
          fallback: PREF_DEFAULTS.adaptiveVoiceSensitivity,
          sideEffect: (on) => voice.setAdaptiveSensitivity(on),
        },
        scope,
      ),
    ),
    section(
      heading("settings.voice.mic_test"),
      desc("settings.voice.mic_test_desc"),
      testRow,
      hold,
      status,
      player,
      el,
    ),
    section(heading("settings.voice.output_device"), outputSelect),
    section(heading("settings.voice.output_volume"), outputSlider),
    section(heading("settings.voice.stream_quality"), desc("settings.voice.stream_quality_desc"), quality),
    section(heading("settings.voice.video_device"), videoSelect, preview),
    section(
      ...(
        [
          ["echoCancellation", "echo"],
          ["noiseSuppression", "noise"],
          ["autoGainControl", "agc"],
          ["enhancedNoiseSuppression", "enhanced_noise"],
        ] as const
      ).map(([key, name]) =>
        createSwitchRow(
          {
            key,
            labelKey: `settings.voice.${name}.label`,
            descKey: `settings.voice.${name}.desc`,
            fallback: PREF_DEFAULTS[key],
            sideEffect: () => void voice.reapplyAudioProcessing(),
          },
          scope,
        ),
      ),
    ),
  );
  return pane;
}
