// The audio pipeline over the fake audio environment, with a microphone the
// media library can restart, for the pipeline's tests.
import { expect, vi } from "vitest";
import { getLogBuffer } from "../base/logger";
import { PREF_KEY_PREFIX } from "../presentation/prefs";
import { AudioPipeline } from "../voice/audio/audio-pipeline";
import type { AudioRoom, AudioTrackProcessor, MicrophoneTrack } from "../voice/audio/audio-room";
import { FakeAudioEnvironment, fakeTrack, type FakeNode, type FakeParam, type FakeWorkletNode } from "./fake-web-audio";

export const store = (name: string, value: unknown) =>
  localStorage.setItem(PREF_KEY_PREFIX + name, JSON.stringify(value));
export const stored = (name: string) => JSON.parse(localStorage.getItem(PREF_KEY_PREFIX + name) ?? "null") as unknown;
export const messages = () => getLogBuffer().map((e) => e.message);

export class FakeMic implements MicrophoneTrack {
  mediaStreamTrack = fakeTrack("mic");
  readonly sent: (MediaStreamTrack | null)[] = [];
  readonly sender = { replaceTrack: vi.fn(async (t: MediaStreamTrack | null) => void this.sent.push(t)) };
  processor: AudioTrackProcessor | undefined;
  processorsAttached = 0;
  readonly restartTrack = vi.fn(async () => undefined);
  getProcessor() {
    return this.processor;
  }
  async setProcessor(p: AudioTrackProcessor) {
    this.processorsAttached++;
    await p.init({ track: this.mediaStreamTrack });
    this.processor = p;
  }
  async stopProcessor() {
    await this.processor?.destroy();
    this.processor = undefined;
  }
}

export const fakeSuppressor = (): AudioTrackProcessor => {
  let track: MediaStreamTrack | undefined;
  return {
    name: "rnnoise",
    init: async () => {
      await Promise.resolve();
      track = fakeTrack("processed");
    },
    restart: async () => undefined,
    destroy: async () => {
      track = undefined;
    },
    get processedTrack() {
      return track;
    },
  };
};

/** `suppressor`: makes the noise suppressor the pipeline attaches, in the pipeline's audio environment. */
export function setupPipeline(options: { suppressor?: (audio: FakeAudioEnvironment) => AudioTrackProcessor } = {}) {
  const audio = new FakeAudioEnvironment();
  const mic = new FakeMic();
  const replaced = new Set<() => void>();
  const room = {
    microphoneTrack: () => mic,
    onMicrophoneReplaced: (listener: () => void) => {
      replaced.add(listener);
      return () => replaced.delete(listener);
    },
  } as unknown as AudioRoom;
  /** What the media library does when it restarts the microphone by itself. */
  const libraryRestartsMic = async () => {
    mic.mediaStreamTrack = fakeTrack("restarted");
    await mic.sender.replaceTrack(mic.mediaStreamTrack);
    for (const listener of replaced) listener();
    await vi.waitFor(() => expect(mic.sent.at(-1)).not.toBe(mic.mediaStreamTrack));
  };
  const createSuppressor = options.suppressor ? () => options.suppressor!(audio) : fakeSuppressor;
  const pipeline = new AudioPipeline({ audio, createSuppressor });
  const changes: boolean[] = [];
  pipeline.onVadStateChange = (active) => changes.push(active);
  pipeline.setRoom(room);
  const ctx = () => audio.lastContext;
  const gain = () => ctx().byKind<FakeNode & { gain: FakeParam }>("gain")[0].gain;
  const vad = (): FakeWorkletNode => audio.workletNodes[audio.workletNodes.length - 1];
  return { audio, mic, room, pipeline, changes, ctx, gain, vad, libraryRestartsMic, replaced };
}
