// The browser's audio objects the engine makes, behind one seam so tests can
// hand in fakes and the real client uses the engine's own.
import { SAMPLE_RATE } from "./gate";
import { loadBytes } from "./load-bytes";

export interface AudioEnvironment {
  /** A new audio context at 48 kHz. */
  createContext(): AudioContext;
  createWorkletNode(context: BaseAudioContext, name: string, options?: AudioWorkletNodeOptions): AudioWorkletNode;
  createMediaStream(tracks: MediaStreamTrack[]): MediaStream;
  /** Whether audio worklets can be used at all; never throws. */
  workletSupported(): boolean;
  loadBytes(url: string): Promise<ArrayBuffer>;
}

export const browserAudio: AudioEnvironment = {
  createContext: () => new AudioContext({ sampleRate: SAMPLE_RATE }),
  createWorkletNode: (context, name, options) => new AudioWorkletNode(context, name, options),
  createMediaStream: (tracks) => new MediaStream(tracks),
  workletSupported() {
    try {
      return (
        typeof AudioWorkletNode !== "undefined" &&
        typeof AudioContext !== "undefined" &&
        "audioWorklet" in AudioContext.prototype
      );
    } catch {
      return false;
    }
  },
  loadBytes,
};

/** Runs `f`, ignoring what it throws: for disconnects and closes on the way out. */
export function quietly(f: () => unknown): void {
  try {
    const r = f();
    if (r instanceof Promise) r.catch(() => undefined);
  } catch {
    // Already gone.
  }
}
