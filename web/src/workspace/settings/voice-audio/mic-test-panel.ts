// The microphone test: its mode, record and hold buttons, and the player of the
// last recording, played out at the output volume to the chosen speakers.
import type { CleanupScope } from "../../../base/cleanup";
import { createEl, setText } from "../../../base/dom";
import { createLogger } from "../../../base/logger";
import { translate } from "../../../presentation/i18n";
import { createIcon } from "../../../presentation/icons";
import { getPref } from "../../../presentation/prefs";
import {
  type AudioEnvironment,
  type AudioOutput,
  createAudioOutput,
  MicTest,
  type MicTestMode,
  quietly,
} from "../../../voice";
import { actionButton } from "../../../presentation/setting-rows";
import { clamp } from "../../../base/numbers";
import { show, type VoiceSettings } from "./shared";

const log = createLogger("mic-test-ui");

/** m:ss; "0:00" for anything but a finite non-negative number. */
export function formatDuration(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  const s = Math.floor(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export interface MicTestPanelDeps {
  voice: VoiceSettings;
  audio: AudioEnvironment;
  createMicTest?: (events: ConstructorParameters<typeof MicTest>[0]) => MicTest;
  /** Told when a test starts and ends. */
  onTesting(on: boolean): void;
}

export interface MicTestPanel {
  elements: HTMLElement[];
  active(): boolean;
  gateOpen(): boolean;
  setOutputVolume(percent: number): void;
  setOutputDevice(deviceId: string): void;
}

interface Player {
  elements: HTMLElement[];
  load(blob: Blob): void;
  forget(): void;
  setVolume(percent: number): void;
  setDevice(deviceId: string): void;
}

function createPlayer(audio: AudioEnvironment, scope: CleanupScope): Player {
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
  const outputGain = (): number => getPref("outputVolume") / 100;
  const route = (): void => {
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
  const forget = (): void => {
    el.pause();
    el.removeAttribute("src");
    if (recordingUrl) URL.revokeObjectURL(recordingUrl);
    recordingUrl = null;
    show(player, false);
    setText(time, "0:00 / 0:00");
    fill.style.width = "0";
  };
  scope.addCleanup(forget);
  const load = (blob: Blob): void => {
    recordingUrl = URL.createObjectURL(blob);
    show(player, true);
    route();
    el.src = recordingUrl;
    el.load();
    void el.play().catch(() => undefined);
  };
  const setVolume = (v: number): void => {
    if (playback) playback.gain.gain.setTargetAtTime(v / 100, playback.ctx.currentTime, 0.01);
    else el.volume = clamp(v / 100, 0, 1);
  };
  return { elements: [player, el], load, forget, setVolume, setDevice: (id) => playback?.output.setDevice(id) };
}

function createModeButtons(
  scope: CleanupScope,
  canChange: () => boolean,
  onMode: (mode: MicTestMode) => void,
): { group: HTMLElement; buttons: HTMLButtonElement[] } {
  const group = createEl("div", { class: "mic-test-mode-group" });
  const buttons = (["manual", "dynamic", "ptt"] as const).map((mode) => {
    const b = createEl(
      "button",
      { type: "button", class: "mic-test-mode-btn", "data-mode": mode, "data-testid": `mic-test-mode-${mode}` },
      translate(`settings.voice.mic_test_mode_${mode}`),
    );
    b.classList.toggle("active", mode === "manual");
    scope.onEvent(b, "click", () => {
      if (!canChange()) return;
      for (const other of buttons) other.classList.toggle("active", other === b);
      onMode(mode);
    });
    group.appendChild(b);
    return b;
  });
  return { group, buttons };
}

export function createMicTestPanel(deps: MicTestPanelDeps, scope: CleanupScope): MicTestPanel {
  const { voice } = deps;
  let testMode: MicTestMode = "manual";
  let micTest: MicTest | null = null;
  let testGateOpen = false;
  const status = createEl("div", { class: "mic-test-status", "data-testid": "mic-test-status" });
  const showIdleStatus = (): void =>
    setText(status, testMode === "ptt" ? translate("settings.voice.mic_test_ptt_hint") : "");
  const modes = createModeButtons(
    scope,
    () => !micTest,
    (mode) => {
      testMode = mode;
      showIdleStatus();
    },
  );
  const record = actionButton(translate("settings.voice.mic_test_start"), { "data-testid": "mic-test-record" });
  const hold = actionButton(translate("settings.voice.mic_test_ptt_hold"), {
    "data-testid": "mic-test-hold",
    class: "mic-test-ptt-btn",
  });
  show(hold, false);
  showIdleStatus();
  const player = createPlayer(deps.audio, scope);

  const setTesting = (on: boolean): void => {
    setText(record, translate(on ? "settings.voice.mic_test_stop" : "settings.voice.mic_test_start"));
    for (const b of modes.buttons) b.disabled = on;
    deps.onTesting(on);
    show(hold, on && testMode === "ptt");
  };
  const createMicTest = deps.createMicTest ?? ((events) => new MicTest(events));
  scope.onEvent(record, "click", async () => {
    if (micTest) return stopTest();
    player.forget();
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
    setText(status, translate("settings.voice.mic_test_done"));
    player.load(blob);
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

  const testRow = createEl("div", { class: "calibrate-row" });
  testRow.append(modes.group, record);
  return {
    elements: [testRow, hold, status, ...player.elements],
    active: () => micTest !== null,
    gateOpen: () => testGateOpen,
    setOutputVolume: player.setVolume,
    setOutputDevice: player.setDevice,
  };
}
