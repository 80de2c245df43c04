// The rule the voice call keeps: every microphone sender carries the running
// graph's output or nothing, and the capture has the user's device and filters.
import { expect } from "vitest";
import type { AudioPipeline } from "../voice/audio/audio-pipeline";
import { captureProcessingPrefs } from "../voice/audio/capture-prefs";
import { getPref } from "../presentation/prefs";
import { FakeTrack } from "./fake-web-audio";
import type { ScriptedRoom } from "./scripted-room";

/** A track the fake audio engine made for a graph's destination. */
const isGraphOutput = (t: MediaStreamTrack | null): boolean =>
  t instanceof FakeTrack && (t as FakeTrack).id.startsWith("graph-out");

/** No sender of the room ever sent anything but a graph's output, or nothing. */
export function expectNothingRawSent(room: ScriptedRoom): void {
  for (const sender of room.micSenders) {
    expect(sender.sent.filter((t) => t !== null && !isGraphOutput(t))).toEqual([]);
  }
}

const unwrap = (c: unknown): unknown =>
  c !== null && typeof c === "object" ? ((c as { exact?: unknown }).exact ?? (c as { ideal?: unknown }).ideal) : c;

/**
 * The graph is on every microphone sender (the current one carries its output,
 * earlier ones nothing else), it reads the current capture, and the capture
 * has the user's device (when it is there) and filters.
 */
export function expectGraphOnEverySender(room: ScriptedRoom, pipeline: AudioPipeline, input?: MediaStreamTrack): void {
  expectNothingRawSent(room);
  const mic = room.mic!;
  expect(pipeline.isActive).toBe(true);
  expect(mic.sender?.track).toBe(pipeline.outputTrack);
  for (const sender of room.micSenders) if (!sender.closed) expect(sender.track).toBe(pipeline.outputTrack);
  if (input) expect(input).toBe(mic.processor?.processedTrack ?? mic.capture);
  const filters = captureProcessingPrefs();
  for (const f of Object.keys(filters) as (keyof typeof filters)[]) expect(unwrap(mic.constraints[f])).toBe(filters[f]);
  const chosen = getPref("audioInputDevice");
  expect(mic.deviceId).toBe(chosen && room.inputs.includes(chosen) ? chosen : "default");
}
