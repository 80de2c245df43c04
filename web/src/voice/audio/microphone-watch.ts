// What the media library does to the microphone by itself, turned into two
// things for the pipeline: a sender to take over at once, and one rebuild per
// burst of changes. Before that rebuild, a capture the library restarted
// without the user's settings (the default device alone after the device
// ended) is restarted with them.
import { createLogger } from "../../base/logger";
import type { AudioRoom, CaptureOptions, MicrophoneSender, MicrophoneTrack } from "./audio-room";
import { captureProcessingPrefs } from "./capture-prefs";

const log = createLogger("audioPipeline");

const FILTERS = ["echoCancellation", "noiseSuppression", "autoGainControl"] as const;

const constraintValue = (c: unknown): unknown =>
  c !== null && typeof c === "object"
    ? ((c as { exact?: unknown; ideal?: unknown }).exact ?? (c as { ideal?: unknown }).ideal)
    : c;

/** The user's capture on this device (the capture's own when none is given; the library's default otherwise). */
export function userCapture(deviceId: ConstrainDOMString | undefined): CaptureOptions {
  return { ...captureProcessingPrefs(), deviceId: deviceId ?? { ideal: "default" } };
}

/** The capture runs with the user's filters. */
export function hasUserFilters(constraints: MediaTrackConstraints): boolean {
  const wanted = captureProcessingPrefs();
  return FILTERS.every((f) => constraintValue(constraints[f]) === wanted[f]);
}

export interface WatchHandlers {
  /** A new microphone sender: called at once, before it sends. */
  sender(sender: MicrophoneSender): void;
  /** The microphone changed; called once per burst. */
  changed(): void;
}

export class MicrophoneWatch {
  private queued = false;
  /** The options this watch restarted with: the library keeps them as the constraints, and they are not corrected again. */
  private readonly restartedWith = new WeakSet<object>();
  private readonly unsubscribe: (() => void)[];

  constructor(
    private readonly room: AudioRoom,
    private readonly handlers: WatchHandlers,
  ) {
    this.unsubscribe = [
      room.onMicrophoneSender((sender) => {
        handlers.sender(sender);
        this.queue();
      }),
      room.onMicrophoneReplaced(() => this.queue()),
    ];
  }

  stop(): void {
    for (const off of this.unsubscribe) off();
    this.unsubscribe.length = 0;
  }

  private queue(): void {
    if (this.queued || this.unsubscribe.length === 0) return;
    this.queued = true;
    queueMicrotask(() => {
      this.queued = false;
      if (this.unsubscribe.length === 0) return;
      void this.settle();
    });
  }

  private async settle(): Promise<void> {
    const mic = this.room.microphoneTrack();
    if (mic && !hasUserFilters(mic.constraints) && !this.restartedWith.has(mic.constraints)) {
      const options = userCapture(mic.constraints.deviceId);
      this.restartedWith.add(options);
      await keepUserFilters(mic, options);
    }
    if (this.unsubscribe.length > 0) this.handlers.changed();
  }
}

/** Restarts a capture that lost the user's filters, on the device it has. */
async function keepUserFilters(mic: MicrophoneTrack, options: CaptureOptions): Promise<void> {
  log.info("Microphone captured without the user's settings — capturing again with them", {
    constraints: mic.constraints,
  });
  try {
    await mic.restartTrack(options);
  } catch (e) {
    log.warn("Failed to restart the microphone with the user's settings", e);
  }
}
