// The Voice & Audio pane: devices and volumes, the level meter with its
// threshold handle and calibration, the push-to-talk key and mode, the
// microphone test with playback, stream quality, the camera preview and the
// capture processing switches. Every control stores its preference at once and
// applies it to the running voice session through `VoiceSettings`.
import type { CleanupScope } from "../../../base/cleanup";
import { appendChildren, createEl, setText } from "../../../base/dom";
import { getPttVk, isPttMode, vkName } from "../../../controls";
import { translate } from "../../../presentation/i18n";
import { createToggle } from "../../../presentation/prefs";
import { createPane, createSwitchRow } from "../../../presentation/setting-rows";
import { type AudioEnvironment, browserAudio, MAX_PLAYBACK_VOLUME, MicTest } from "../../../voice";
import { listenForPttKey, type KeyControls } from "../key-controls";
import { createCameraPreview } from "./camera-preview";
import { createDeviceSelects, volumeSlider } from "./devices";
import { createLevelMeter } from "./level-meter";
import { createMicTestPanel, type MicTestPanel } from "./mic-test-panel";
import { createProcessingSwitches, createQualitySelect } from "./processing";
import { actionButton, sectionTitle, settingDesc } from "../../../presentation/setting-rows";
import { show, type VoiceSettings } from "./shared";

export type { VoiceSettings } from "./shared";
export { formatDuration } from "./mic-test-panel";

export interface VoiceAudioPaneDeps {
  voice: VoiceSettings;
  controls: KeyControls;
  media?: Pick<MediaDevices, "getUserMedia" | "enumerateDevices">;
  audio?: AudioEnvironment;
  createMicTest?: (events: ConstructorParameters<typeof MicTest>[0]) => MicTest;
}

/** The push-to-talk key row and mode row; `repaint` runs when either changes what the meter shows. */
function createPttRows(controls: KeyControls, repaint: () => void, scope: CleanupScope): HTMLElement[] {
  const keyRow = createEl("div", { class: "setting-row" });
  const keyLabel = createEl("div", { class: "setting-label" }, translate("settings.voice.ptt_key_label"));
  const keyName = createEl("span", { class: "kbd kbd--static", "data-testid": "ptt-key-name" });
  const setKey = actionButton(translate("settings.voice.set_key"), { "data-testid": "ptt-set-key" });
  const clearKey = actionButton(translate("settings.voice.clear"), { "data-testid": "ptt-clear-key" });
  const keyControls = createEl("div", { class: "sound-row-controls" });
  keyControls.append(keyName, setKey, clearKey);
  keyRow.append(keyLabel, keyControls);
  const modeToggle = createToggle(controls.ptt.inEffect, {
    signal: scope.signal,
    onChange: (on) => {
      void controls.ptt.setModeEnabled(on).then(() => {
        if (on && !controls.ptt.inEffect) setToggle(false); // the native side refused it
        repaint();
      });
      repaint();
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
    settingDesc(translate("settings.voice.ptt_mode_desc")),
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
    repaint();
  });
  return [keyRow, modeRow];
}

function section(...children: (HTMLElement | string)[]): HTMLElement {
  const s = createEl("div", { class: "settings-section" });
  appendChildren(s, ...children);
  return s;
}

export function createVoiceAudioPane(deps: VoiceAudioPaneDeps, scope: CleanupScope): HTMLDivElement {
  const { voice, controls } = deps;
  const media = deps.media ?? navigator.mediaDevices;
  const audio = deps.audio ?? browserAudio;
  const pane = createPane();
  pane.setAttribute("data-testid", "voice-audio-pane");

  let micTest: MicTestPanel | null = null;
  const devices = createDeviceSelects(media, voice, (id) => micTest?.setOutputDevice(id), scope.child());
  const meter = createLevelMeter(
    {
      voice,
      controls,
      media,
      audio,
      micTest: { active: () => micTest?.active() ?? false, gateOpen: () => micTest?.gateOpen() ?? false },
      devicesReady: devices.ready,
    },
    scope.child(),
  );
  const test = createMicTestPanel(
    { voice, audio, createMicTest: deps.createMicTest, onTesting: meter.setTestRunning },
    scope.child(),
  );
  micTest = test;
  // Playback follows later changes of the output volume.
  const outputSlider = volumeSlider(
    "outputVolume",
    "voice-output-volume",
    (v) => {
      voice.setOutputVolume(v);
      test.setOutputVolume(v);
    },
    scope,
    MAX_PLAYBACK_VOLUME,
  );

  appendChildren(
    pane,
    section(sectionTitle(translate("settings.voice.input_device")), devices.input),
    section(
      sectionTitle(translate("settings.voice.input_volume")),
      volumeSlider("inputVolume", "voice-input-volume", voice.setInputVolume, scope, 200),
    ),
    section(
      sectionTitle(translate("settings.voice.ptt_section")),
      ...createPttRows(controls, meter.paintThreshold, scope.child()),
    ),
    section(
      sectionTitle(translate("settings.voice.input_sensitivity")),
      meter.meter,
      meter.calibrateRow,
      createSwitchRow(
        {
          key: "adaptiveVoiceSensitivity",
          labelKey: "settings.voice.adaptive_sensitivity_label",
          descKey: "settings.voice.adaptive_sensitivity_desc",
          sideEffect: (on) => voice.setAdaptiveSensitivity(on),
        },
        scope,
      ),
    ),
    section(
      sectionTitle(translate("settings.voice.mic_test")),
      settingDesc(translate("settings.voice.mic_test_desc")),
      ...test.elements,
    ),
    section(sectionTitle(translate("settings.voice.output_device")), devices.output),
    section(sectionTitle(translate("settings.voice.output_volume")), outputSlider),
    section(
      sectionTitle(translate("settings.voice.stream_quality")),
      settingDesc(translate("settings.voice.stream_quality_desc")),
      createQualitySelect(scope),
    ),
    section(
      sectionTitle(translate("settings.voice.video_device")),
      devices.video,
      createCameraPreview(media, devices.video, devices.ready, scope.child()),
    ),
    section(...createProcessingSwitches(voice, scope)),
  );
  return pane;
}
