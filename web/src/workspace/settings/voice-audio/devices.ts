// The input, output and camera lists, and the two volume sliders.
import type { CleanupScope } from "../../../base/cleanup";
import { createEl, setText } from "../../../base/dom";
import { translate, type TranslationKey } from "../../../presentation/i18n";
import { getPref, setPref } from "../../../presentation/prefs";
import {
  isRealDevice,
  readChoice,
  rebindChoice,
  storeChoice,
  type ChoiceKind,
  type DeviceChoice,
} from "../../../voice";
import type { VoiceSettings } from "./shared";

export interface DeviceSelects {
  input: HTMLSelectElement;
  output: HTMLSelectElement;
  video: HTMLSelectElement;
  /** Settles once the lists are filled and the saved choices point at this run's devices. */
  ready: Promise<void>;
}

function select(testid: string): HTMLSelectElement {
  const s = createEl("select", { class: "form-input", "data-testid": testid });
  s.style.maxWidth = "360px";
  s.appendChild(createEl("option", { value: "" }, translate("settings.voice.default")));
  return s;
}

type DeviceMedia = Pick<MediaDevices, "enumerateDevices" | "getUserMedia">;

const unnamed = (devices: MediaDeviceInfo[], kind: ChoiceKind): boolean =>
  devices.some((d) => d.kind === kind && (d.label === "" || d.deviceId === ""));

/**
 * This run's devices with their names. The engine names them only once the page
 * has been granted the microphone (the cameras: the camera): without names, a
 * short capture grants it, or the user could pick none of them.
 */
async function namedDevices(media: DeviceMedia): Promise<MediaDeviceInfo[]> {
  let devices = await media.enumerateDevices();
  const grants: MediaStreamConstraints[] = [];
  if (unnamed(devices, "audioinput")) grants.push({ audio: true, video: false });
  if (unnamed(devices, "videoinput")) grants.push({ audio: false, video: true });
  for (const constraints of grants) {
    try {
      const stream = await media.getUserMedia(constraints);
      for (const t of stream.getTracks()) t.stop();
    } catch {
      continue;
    }
    devices = await media.enumerateDevices();
  }
  return devices;
}

function absentOption(s: HTMLSelectElement, choice: DeviceChoice, unnamed: TranslationKey): void {
  const name = choice.label || translate(unnamed, { suffix: choice.id.slice(0, 8) });
  const option = createEl(
    "option",
    { value: choice.id, disabled: "", "data-testid": "voice-device-absent" },
    translate("settings.voice.device_absent", { name }),
  );
  s.appendChild(option);
}

/** Builds the three lists, fills them once the devices are known, and stores the chosen devices. */
export function createDeviceSelects(
  media: DeviceMedia,
  voice: VoiceSettings,
  onOutputDevice: (deviceId: string) => void,
  scope: CleanupScope,
): DeviceSelects {
  const input = select("voice-input-device");
  const output = select("voice-output-device");
  const video = select("voice-video-device");
  const lists: [ChoiceKind, HTMLSelectElement, TranslationKey][] = [
    ["audioinput", input, "settings.voice.device.mic_unnamed"],
    ["audiooutput", output, "settings.voice.device.speaker_unnamed"],
    ["videoinput", video, "settings.voice.device.camera_unnamed"],
  ];
  const listed = new Map<string, MediaDeviceInfo>();
  const chosen = (kind: ChoiceKind): string => readChoice(kind).id;
  for (const [kind, s] of lists) s.value = chosen(kind);
  const ready = namedDevices(media).then(
    (devices) => {
      if (scope.isDestroyed) return;
      for (const [kind, s, unnamed] of lists) {
        const state = rebindChoice(kind, devices);
        for (const d of devices.filter((x) => x.kind === kind && isRealDevice(x))) {
          const label = d.label || translate(unnamed, { suffix: d.deviceId.slice(0, 8) });
          listed.set(`${kind}:${d.deviceId}`, d);
          s.appendChild(createEl("option", { value: d.deviceId }, label));
        }
        // A chosen device that is not there is said so, and stays chosen for when it comes back.
        if (state.kind === "absent") absentOption(s, state.choice, unnamed);
        s.value = chosen(kind);
        if (s.selectedIndex < 0) s.value = "";
      }
    },
    () => {
      if (scope.isDestroyed) return;
      const failed = createEl("option", { disabled: "" }, translate("settings.voice.devices_error"));
      input.appendChild(failed);
    },
  );
  const store = (kind: ChoiceKind, id: string): void => storeChoice(kind, listed.get(`${kind}:${id}`) ?? null);
  scope.onEvent(input, "change", () => {
    store("audioinput", input.value);
    void voice.switchInputDevice(input.value);
  });
  scope.onEvent(output, "change", () => {
    store("audiooutput", output.value);
    void voice.switchOutputDevice(output.value);
    onOutputDevice(output.value);
  });
  // Before the preview's own listener, which opens the chosen camera.
  scope.onEvent(video, "change", () => store("videoinput", video.value));
  return { input, output, video, ready };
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
