// Keeps the call's audio devices usable: falls back to the default microphone
// or speakers when the saved one disappears, and switches devices on request.
import { CleanupScope } from "../../base/cleanup";
import { createLogger } from "../../base/logger";
import { getPref } from "../../presentation/prefs";
import type { AudioRoom } from "./audio-room";
import { storeChoice } from "./device-choice";

const log = createLogger("deviceManager");

export const DEVICE_CHANGE_DEBOUNCE_MS = 500;
export const INPUT_FELL_BACK = "Audio device disconnected — switched to default";
export const OUTPUT_FELL_BACK = "Audio output device disconnected — switched to default";
export const PIPELINE_ERROR_AFTER_SWITCH = "Audio pipeline error after device switch";
export const NO_INPUT_DEVICE = "No audio input device available";
export const SWITCH_MIC_FAILED = "Failed to switch microphone";

/** What the device manager asks of the audio pipeline. */
export interface PipelineControl {
  setupAudioPipeline(): Promise<boolean>;
  applyNoiseSuppressor(): Promise<void>;
  removeNoiseSuppressor(): Promise<void>;
}

/** Where remote audio is played. */
export interface OutputControl {
  setOutputDevice(deviceId: string): void;
}

export interface DeviceManagerDeps {
  /** Where "devicechange" is announced (the browser's media devices). */
  devices?: EventTarget;
}

/** The system's default input, as the engine names it. */
export const DEFAULT_INPUT_ID = "default";

/**
 * Moves the microphone to the default input, preferred rather than exact so any
 * input will do. The library's own "disable and enable" would only mute and
 * unmute the publication, which keeps the old exact device. A muted microphone
 * moves when it is unmuted.
 */
function captureDefaultInput(room: AudioRoom): Promise<unknown> {
  return room.switchActiveDevice("audioinput", DEFAULT_INPUT_ID, false);
}

export class DeviceManager {
  private room: AudioRoom | null = null;
  private audioPipeline: PipelineControl | null = null;
  private output: OutputControl | null = null;
  private onErrorCallback: ((text: string) => void) | null = null;
  private onToast: ((text: string) => void) | null = null;
  /** The device-change listener and its debounce timer. */
  private listening: CleanupScope | null = null;
  private readonly devices: EventTarget | undefined;

  constructor(deps: DeviceManagerDeps = {}) {
    this.devices = deps.devices ?? (typeof navigator !== "undefined" ? navigator.mediaDevices : undefined);
  }

  get isListening(): boolean {
    return this.listening !== null;
  }

  setRoom(room: AudioRoom | null): void {
    this.room = room;
    if (room) this.startListening();
    else this.stopListening();
  }

  setAudioPipeline(pipeline: PipelineControl | null): void {
    this.audioPipeline = pipeline;
  }

  setOutput(output: OutputControl | null): void {
    this.output = output;
  }

  setOnError(callback: ((text: string) => void) | null): void {
    this.onErrorCallback = callback;
  }

  setOnToast(callback: ((text: string) => void) | null): void {
    this.onToast = callback;
  }

  private startListening(): void {
    this.stopListening();
    if (!this.devices) return;
    const scope = new CleanupScope();
    const settled = scope.restartableTimer(() => void this.handleDeviceChange(), DEVICE_CHANGE_DEBOUNCE_MS);
    scope.onEvent(this.devices, "devicechange", () => settled.schedule());
    this.listening = scope;
    log.info("Device change listener started");
  }

  private stopListening(): void {
    this.listening?.destroy();
    this.listening = null;
  }

  private error(text: string): void {
    this.onErrorCallback?.(text);
  }

  private notice(text: string): void {
    this.onToast?.(text);
  }

  /**
   * Rebuilds the graph after the microphone changed; a failure is a notice, not the end of the call.
   * A build that answers false has silenced the microphone and said so itself.
   */
  private async rebuildPipeline(): Promise<void> {
    try {
      if ((await this.audioPipeline?.setupAudioPipeline()) === false) log.warn(PIPELINE_ERROR_AFTER_SWITCH);
    } catch (e) {
      log.warn(PIPELINE_ERROR_AFTER_SWITCH, e);
      this.notice(PIPELINE_ERROR_AFTER_SWITCH);
    }
  }

  private async handleDeviceChange(): Promise<void> {
    const room = this.room;
    if (!room) return;
    log.info("Device change detected");
    try {
      const inputs = await room.listDevices("audioinput");
      const savedInput = getPref("audioInputDevice");
      if (room !== this.room) return;
      if (savedInput && !inputs.some((d) => d.deviceId === savedInput)) {
        log.warn("Saved audio input device removed — falling back to default", { savedInput });
        storeChoice("audioinput", null);
        let switched = false;
        try {
          await captureDefaultInput(room);
          switched = true;
        } catch (e) {
          log.error(NO_INPUT_DEVICE, e);
          this.error(NO_INPUT_DEVICE);
        }
        if (switched && room === this.room) {
          await this.rebuildPipeline();
          this.notice(INPUT_FELL_BACK);
        }
      }
      if (room !== this.room) return;
      const outputs = await room.listDevices("audiooutput");
      const savedOutput = getPref("audioOutputDevice");
      if (savedOutput && !outputs.some((d) => d.deviceId === savedOutput)) {
        log.warn("Saved audio output device removed — falling back to default", { savedOutput });
        storeChoice("audiooutput", null);
        this.output?.setOutputDevice("");
        this.notice(OUTPUT_FELL_BACK);
      }
    } catch (e) {
      log.warn("Failed to enumerate devices after change", e);
    }
  }

  /** An empty id means the system default. The preference is the caller's to store. */
  async switchInputDevice(deviceId: string): Promise<void> {
    const room = this.room;
    if (!room) {
      log.info("Skipping input device switch — no active voice session");
      return;
    }
    try {
      if (deviceId) await room.switchActiveDevice("audioinput", deviceId);
      else await captureDefaultInput(room);
      await this.rebuildPipeline();
      if (getPref("enhancedNoiseSuppression")) {
        await this.audioPipeline?.applyNoiseSuppressor();
      } else {
        await this.audioPipeline?.removeNoiseSuppressor();
      }
      log.info("Switched input device", { deviceId });
    } catch (e) {
      log.error(SWITCH_MIC_FAILED, e);
      this.error(SWITCH_MIC_FAILED);
    }
  }

  /** Every remote voice and screen share moves there; the preference is the caller's to store. */
  switchOutputDevice(deviceId: string): void {
    this.output?.setOutputDevice(deviceId);
    log.info("Switched output device", { deviceId });
  }
}
