// Small pieces the Voice & Audio parts share.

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

// Also through the style: the sheet gives some of these elements a display of their own.
export function show(el: HTMLElement, shown: boolean): void {
  el.hidden = !shown;
  el.style.display = shown ? "" : "none";
}
