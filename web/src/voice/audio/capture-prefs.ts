// The capture and gate preferences the pipeline reads whenever it (re)starts.
import { getPref } from "../../presentation/prefs";

/** The capture-processing preferences the microphone is (re)started with. */
export function captureProcessingPrefs() {
  return {
    echoCancellation: getPref("echoCancellation"),
    noiseSuppression: getPref("noiseSuppression"),
    autoGainControl: getPref("autoGainControl"),
  };
}

export const storedSensitivity = (): number => getPref("voiceSensitivity");
export const storedMargin = (): number => getPref("adaptiveVoiceMargin");
export const storedAdaptive = (): boolean => getPref("adaptiveVoiceSensitivity");
