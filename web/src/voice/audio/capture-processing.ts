// The microphone's processing in a call: the capture settings (echo
// cancellation, noise suppression, gain control) and the noise suppressor.
// Each change restarts or re-processes the capture, and the graph is rebuilt on it.
import { createLogger } from "../../base/logger";
import { getPref } from "../../presentation/prefs";
import type { AudioTrackProcessor, MicrophoneTrack } from "./audio-room";
import { userCapture } from "./microphone-watch";

const log = createLogger("audioPipeline");

export const AUDIO_SETTINGS_FAILED = "Failed to update audio settings";

export interface CaptureProcessingDeps {
  microphone(): MicrophoneTrack | null;
  hasRoom(): boolean;
  rebuild(): Promise<unknown>;
  createSuppressor(): AudioTrackProcessor;
}

export class CaptureProcessingControl {
  private suppressorQueue: Promise<unknown> = Promise.resolve();

  constructor(private readonly deps: CaptureProcessingDeps) {}

  async reapply(onError?: (text: string) => void): Promise<void> {
    const mic = this.deps.microphone();
    if (!mic) {
      log.info(
        `Skipping audio processing reapply — ${this.deps.hasRoom() ? "no mic track" : "no active voice session"}`,
      );
      return;
    }
    try {
      // The device as it is: options without one would move the capture to the default.
      await mic.restartTrack(userCapture(mic.constraints.deviceId));
      log.info("Audio processing reapplied via restartTrack");
      await this.deps.rebuild();
      if (getPref("enhancedNoiseSuppression")) await this.applyNoiseSuppressor();
      else await this.removeNoiseSuppressor();
    } catch (e) {
      log.error("Failed to reapply audio processing", e);
      onError?.(AUDIO_SETTINGS_FAILED);
    }
  }

  applyNoiseSuppressor(): Promise<void> {
    return this.queueSuppressorChange(async () => {
      const mic = this.deps.microphone();
      if (!mic || mic.getProcessor()) return;
      await mic.setProcessor(this.deps.createSuppressor());
      log.info("RNNoise processor attached to mic track");
      await this.deps.rebuild();
    });
  }

  removeNoiseSuppressor(): Promise<void> {
    return this.queueSuppressorChange(async () => {
      const mic = this.deps.microphone();
      if (!mic?.getProcessor()) return;
      await mic.stopProcessor();
      log.info("RNNoise processor removed from mic track");
      await this.deps.rebuild();
    });
  }

  // One change at a time, so enabling twice cannot attach two processors.
  private queueSuppressorChange(change: () => Promise<void>): Promise<void> {
    const run = this.suppressorQueue.then(change, change);
    this.suppressorQueue = run.catch(() => undefined);
    return run;
  }
}
