// The audio pipeline over the fake audio environment, on a scripted room whose
// microphone behaves as the media library's, for the pipeline's tests.
import { afterEach, expect, vi } from "vitest";
import { getLogBuffer } from "../base/logger";
import { PREF_KEY_PREFIX } from "../presentation/prefs";
import { AudioPipeline } from "../voice/audio/audio-pipeline";
import type { AudioTrackProcessor } from "../voice/audio/audio-room";
import { captureProcessingPrefs } from "../voice/audio/capture-prefs";
import type { RoomOptions } from "../voice/session/media-room";
import type { LibrarySender } from "./library-microphone";
import { ScriptedRoom } from "./scripted-room";
import { FakeAudioEnvironment, fakeTrack, type FakeNode, type FakeParam, type FakeWorkletNode } from "./fake-web-audio";

export const store = (name: string, value: unknown) =>
  localStorage.setItem(PREF_KEY_PREFIX + name, JSON.stringify(value));
export const stored = (name: string) => JSON.parse(localStorage.getItem(PREF_KEY_PREFIX + name) ?? "null") as unknown;
export const messages = () => getLogBuffer().map((e) => e.message);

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

/** The room options a call starts with: the capture defaults from the preferences. */
export const pipelineRoomOptions = (): RoomOptions =>
  ({ audioCaptureDefaults: captureProcessingPrefs() }) as unknown as RoomOptions;

/**
 * A pipeline on a room whose microphone is published live by the library
 * (before the pipeline follows the room, so nothing is built until a test asks).
 * `suppressor`: makes the noise suppressor the pipeline attaches, in the pipeline's audio environment.
 */
// Every pipeline the harness made ends with the test, as a leave would end it.
const pipelines: AudioPipeline[] = [];
afterEach(() => {
  for (const pipeline of pipelines.splice(0)) pipeline.teardownAudioPipeline();
});

export async function setupPipeline(
  options: { suppressor?: (audio: FakeAudioEnvironment) => AudioTrackProcessor } = {},
) {
  const audio = new FakeAudioEnvironment();
  const room = new ScriptedRoom(pipelineRoomOptions());
  await room.setMicrophoneEnabled(true);
  const mic = room.mic!;
  /** The microphone's current sender. */
  const sender = (): LibrarySender => mic.sender!;
  const createSuppressor = options.suppressor ? () => options.suppressor!(audio) : fakeSuppressor;
  const pipeline = new AudioPipeline({ audio, createSuppressor });
  pipelines.push(pipeline);
  const changes: boolean[] = [];
  pipeline.onVadStateChange = (active) => changes.push(active);
  pipeline.setRoom(room);
  /** The library restarts the capture by itself (restartTrack without options); the pipeline follows. */
  const libraryRestartsMic = async () => {
    const before = pipeline.outputTrack;
    await mic.restart();
    await vi.waitFor(() => expect(pipeline.outputTrack).not.toBe(before));
    await vi.waitFor(() => expect(sender().track).toBe(pipeline.outputTrack));
  };
  const ctx = () => audio.lastContext;
  const gain = () => ctx().byKind<FakeNode & { gain: FakeParam }>("gain")[0].gain;
  const vad = (): FakeWorkletNode => audio.workletNodes[audio.workletNodes.length - 1];
  return { audio, mic, room, sender, pipeline, changes, ctx, gain, vad, libraryRestartsMic };
}

/** A call's pipeline: it follows the room first, then the library publishes the microphone live. */
export async function setupCall() {
  const audio = new FakeAudioEnvironment();
  const room = new ScriptedRoom(pipelineRoomOptions());
  const pipeline = new AudioPipeline({ audio, createSuppressor: fakeSuppressor });
  pipelines.push(pipeline);
  const errors: string[] = [];
  pipeline.onError = (text) => errors.push(text);
  pipeline.setRoom(room);
  await room.setMicrophoneEnabled(true);
  /** What the newest graph reads. */
  const input = () =>
    audio.lastContext.byKind<FakeNode & { stream: { tracks: MediaStreamTrack[] } }>("source").at(-1)?.stream.tracks[0];
  return { audio, room, mic: () => room.mic!, pipeline, errors, input };
}

/** Lets the library's and the pipeline's promises and queued rebuilds run out. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}
