// Stream quality and the capture processing switches.
import type { CleanupScope } from "../../../base/cleanup";
import { createEl } from "../../../base/dom";
import { translate } from "../../../presentation/i18n";
import { getPref, setPref, STREAM_QUALITIES } from "../../../presentation/prefs";
import { createSwitchRow } from "../../../presentation/setting-rows";
import type { VoiceSettings } from "./shared";

export function createQualitySelect(scope: CleanupScope): HTMLSelectElement {
  const quality = createEl("select", { class: "form-input", "data-testid": "voice-stream-quality" });
  quality.style.maxWidth = "360px";
  for (const q of STREAM_QUALITIES)
    quality.appendChild(createEl("option", { value: q }, translate(`settings.voice.quality.${q}`)));
  quality.value = getPref("streamQuality");
  scope.onEvent(quality, "change", () => setPref("streamQuality", quality.value));
  return quality;
}

const SWITCHES = [
  ["echoCancellation", "echo"],
  ["noiseSuppression", "noise"],
  ["autoGainControl", "agc"],
  ["enhancedNoiseSuppression", "enhanced_noise"],
] as const;

/** One switch per capture filter; each change reapplies them to the running capture. */
export function createProcessingSwitches(voice: VoiceSettings, scope: CleanupScope): HTMLElement[] {
  return SWITCHES.map(([key, name]) =>
    createSwitchRow(
      {
        key,
        labelKey: `settings.voice.${name}.label`,
        descKey: `settings.voice.${name}.desc`,
        sideEffect: () => void voice.reapplyAudioProcessing(),
      },
      scope,
    ),
  );
}
