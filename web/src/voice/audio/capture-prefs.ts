// The capture and gate preferences the pipeline reads whenever it (re)starts.
import { getPref, PREF_DEFAULTS } from "../../presentation/prefs";

/** The capture-processing preferences the microphone is (re)started with. */
export function captureProcessingPrefs() {
  return {
    echoCancellation: getPref("echoCancellation", PREF_DEFAULTS.echoCancellation),
    noiseSuppression: getPref("noiseSuppression", PREF_DEFAULTS.noiseSuppression),
    autoGainControl: getPref("autoGainControl", PREF_DEFAULTS.autoGainControl),
  };
}

export const storedSensitivity = (): number => getPref("voiceSensitivity", PREF_DEFAULTS.voiceSensitivity);
export const storedMargin = (): number => getPref("adaptiveVoiceMargin", PREF_DEFAULTS.adaptiveVoiceMargin);
export const storedAdaptive = (): boolean =>
  getPref("adaptiveVoiceSensitivity", PREF_DEFAULTS.adaptiveVoiceSensitivity);
