// The input, output and camera lists, and the two volume sliders.
import type { CleanupScope } from "../../../base/cleanup";
import { createEl, setText } from "../../../base/dom";
import { translate, type TranslationKey } from "../../../presentation/i18n";
import { getPref, setPref } from "../../../presentation/prefs";
import type { VoiceSettings } from "./shared";

type Kind = "audioinput" | "audiooutput" | "videoinput";
type DevicePref = "audioInputDevice" | "audioOutputDevice" | "videoInputDevice";

export interface DeviceSelects {
  input: HTMLSelectElement;
  output: HTMLSelectElement;
  video: HTMLSelectElement;
}

function select(testid: string): HTMLSelectElement {
  const s = createEl("select", { class: "form-input", "data-testid": testid });
  s.style.maxWidth = "360px";
  s.appendChild(createEl("option", { value: "" }, translate("settings.voice.default")));
  return s;
}

/** Builds the three lists, fills them once the devices are known, and stores the chosen audio devices. */
export function createDeviceSelects(
  media: Pick<MediaDevices, "enumerateDevices">,
  voice: VoiceSettings,
  onOutputDevice: (deviceId: string) => void,
  scope: CleanupScope,
): DeviceSelects {
  const selects = {
    input: select("voice-input-device"),
    output: select("voice-output-device"),
    video: select("voice-video-device"),
  };
  const lists: [Kind, HTMLSelectElement, DevicePref, TranslationKey][] = [
    ["audioinput", selects.input, "audioInputDevice", "settings.voice.device.mic_unnamed"],
    ["audiooutput", selects.output, "audioOutputDevice", "settings.voice.device.speaker_unnamed"],
    ["videoinput", selects.video, "videoInputDevice", "settings.voice.device.camera_unnamed"],
  ];
  for (const [, s, pref] of lists) s.value = getPref(pref);
  media.enumerateDevices().then(
    (devices) => {
      if (scope.isDestroyed) return;
      for (const [kind, s, pref, unnamed] of lists) {
        for (const d of devices.filter((x) => x.kind === kind && x.deviceId !== "" && x.deviceId !== "default")) {
          const label = d.label || translate(unnamed, { suffix: d.deviceId.slice(0, 8) });
          s.appendChild(createEl("option", { value: d.deviceId }, label));
        }
        s.value = getPref(pref);
        if (s.selectedIndex < 0) s.value = "";
      }
    },
    () => {
      if (scope.isDestroyed) return;
      const failed = createEl("option", { disabled: "" }, translate("settings.voice.devices_error"));
      selects.input.appendChild(failed);
    },
  );
  scope.onEvent(selects.input, "change", () => {
    setPref("audioInputDevice", selects.input.value);
    void voice.switchInputDevice(selects.input.value);
  });
  scope.onEvent(selects.output, "change", () => {
    setPref("audioOutputDevice", selects.output.value);
    void voice.switchOutputDevice(selects.output.value);
    onOutputDevice(selects.output.value);
  });
  return selects;
}

/** A volume slider from 0 to `max` % that stores its preference and applies it at once. */
export function volumeSlider(
  pref: "inputVolume" | "outputVolume",
  testid: string,
  apply: (v: number) => void,
  scope: CleanupScope,
  max: number,
): HTMLDivElement {
  const row = createEl("div", { class: "mic-meter-wrap" });
  const input = createEl("input", {
    type: "range",
    class: "settings-slider",
    min: "0",
    max: String(max),
    step: "1",
    "data-testid": testid,
  });
  const value = createEl("span", { class: "mic-meter-value" });
  const paint = (): void => setText(value, `${input.value}%`);
  input.value = String(Math.min(max, getPref(pref)));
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
