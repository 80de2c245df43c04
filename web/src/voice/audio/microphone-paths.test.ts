// The paths on which the media library changes the microphone by itself, and the
// rule that holds across all of them: every microphone sender carries the graph's
// output or nothing, and the capture keeps the user's device and filters.
import fc from "fast-check";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { clearLogBuffer } from "../../base/logger";
import { fakeSuppressor, settle, setupCall, store } from "../../testing/audio-pipeline-harness";
import { silenceConsole } from "../../testing/fake-web-audio";
import { expectGraphOnEverySender, expectNothingRawSent } from "../../testing/mic-invariant";
import type { ScriptedRoom } from "../../testing/scripted-room";
import type { AudioPipeline } from "./audio-pipeline";
import { propertyOptions } from "../../testing/property-runs";

beforeEach(silenceConsole);
afterEach(() => {
  clearLogBuffer();
  localStorage.clear();
});

type Call = Awaited<ReturnType<typeof setupCall>>;

/** The user's choices: a microphone of their own and their filters, not the defaults. */
async function userCall(): Promise<Call> {
  store("echoCancellation", false);
  store("noiseSuppression", false);
  store("autoGainControl", true);
  const call = await setupCall();
  store("audioInputDevice", "usb-mic");
  await call.room.switchActiveDevice("audioinput", "usb-mic");
  await settle();
  return call;
}

describe("the library's replacement paths", () => {
  it.each<[string, (c: Call) => Promise<unknown>]>([
    // LocalAudioTrack.restartTrack(options): the options replace the constraints.
    ["a restart with options (a processing switch)", (c) => c.pipeline.reapplyAudioProcessing()],
    // LocalParticipant.handleTrackEnded: restartTrack({deviceId: 'default'}) alone.
    [
      "a restart on end (the chosen microphone unplugged)",
      async (c) => {
        await c.room.unplug("usb-mic");
        store("audioInputDevice", ""); // the device manager's fallback
      },
    ],
    // handleSignalRestarted -> republishAllTracks: unpublish, restartTrack(), publish on a new sender.
    ["a republish after a full reconnect", (c) => c.room.republish()],
    // setProcessor / stopProcessor put the processed track, then the capture, on the sender.
    ["a processor change", async (c) => (await c.mic().setProcessor(fakeSuppressor()), settle())],
    ["a processor removed", async (c) => (await c.mic().setProcessor(fakeSuppressor()), c.mic().stopProcessor())],
    // resumeUpstream after the capture's mute: UpstreamResumed, then replaceTrack(mediaStreamTrack).
    ["a sender replaced (resumed upstream)", (c) => c.mic().resumeUpstream()],
  ])("%s: the graph is on every microphone sender, and the device and filters are the user's", async (_, path) => {
    const call = await userCall();
    expectGraphOnEverySender(call.room, call.pipeline, call.input());
    await path(call);
    await settle();
    expectGraphOnEverySender(call.room, call.pipeline, call.input());
    expect(call.errors).toEqual([]);
  });

  it("a republish keeps the sender silent until the graph is built on the new publication", async () => {
    const call = await userCall();
    const first = call.room.micSenders.length;
    await call.room.republish();
    const fresh = call.room.micSenders.slice(first);
    expect(fresh).toHaveLength(1);
    expect(fresh[0].sent[0]).toBeNull(); // what it had when it went live
    await settle();
    expectGraphOnEverySender(call.room, call.pipeline, call.input());
  });

  it("a graph that cannot be built on a new publication leaves it silent and says so", async () => {
    const call = await userCall();
    call.audio.createContext = () => {
      throw new Error("audio device lost");
    };
    await call.room.republish();
    await settle();
    expectNothingRawSent(call.room);
    expect(call.room.mic!.sender!.track).toBeNull();
    expect(call.errors).toEqual(["Audio pipeline error — your microphone is silent"]);
  });
});

// Sequences of what the library and the user do during a call.
type Model = { chosen: "usb-mic" | ""; echo: boolean };
type Real = { call: Call };
type Step = fc.AsyncCommand<Model, Real>;

const step = (name: string, run: (c: Call, m: Model) => Promise<unknown>, check?: (m: Model) => boolean): Step => ({
  check: (m) => check?.(m) ?? true,
  async run(m, r) {
    await run(r.call, m);
    await settle();
    expectNothingRawSent(r.call.room);
    if (r.call.mic().live) expectGraphOnEverySender(r.call.room, r.call.pipeline, r.call.input());
  },
  toString: () => name,
});

const plugIn = async (room: ScriptedRoom) => {
  if (!room.inputs.includes("usb-mic")) room.inputs = [...room.inputs, "usb-mic"];
};

const steps = [
  fc.constant(step("library restart", (c) => c.mic().restart())),
  fc.constant(step("republish", (c) => c.room.republish())),
  fc.constant(step("processor on", (c) => c.mic().setProcessor(fakeSuppressor()))),
  fc.constant(step("processor off", (c) => c.mic().stopProcessor())),
  fc.constant(step("resume upstream", (c) => c.mic().resumeUpstream())),
  fc.constant(step("camera starts (rebuild)", (c) => c.pipeline.setupAudioPipeline())),
  fc.constant(
    step("flip echo cancellation", (c, m) => {
      m.echo = !m.echo;
      store("echoCancellation", m.echo);
      return c.pipeline.reapplyAudioProcessing();
    }),
  ),
  fc.constant(
    step(
      "choose the usb microphone",
      async (c, m) => {
        m.chosen = "usb-mic";
        store("audioInputDevice", "usb-mic");
        await c.room.switchActiveDevice("audioinput", "usb-mic");
      },
      (m: Model) => m.chosen === "",
    ),
  ),
  fc.constant(
    step(
      "unplug the chosen microphone",
      async (c, m) => {
        await c.room.unplug("usb-mic");
        m.chosen = "";
        store("audioInputDevice", "");
        await plugIn(c.room);
      },
      (m) => m.chosen === "usb-mic",
    ),
  ),
  fc.constant(step("mute", (c) => c.room.localParticipant.publication("microphone")!.track!.mute())),
  fc.constant(step("unmute", (c) => c.room.localParticipant.publication("microphone")!.track!.unmute())),
  fc.constant(
    step("pipeline rebuilt twice at once", (c) => Promise.all([c.pipeline.setupAudioPipeline(), c.mic().restart()])),
  ),
];

describe("any sequence of the library's and the user's changes", () => {
  it("never puts anything but the graph's output on a microphone sender", async () => {
    await fc.assert(
      fc.asyncProperty(fc.commands(steps, { maxCommands: 12 }), async (commands) => {
        localStorage.clear();
        const call = await setupCall();
        await settle();
        const real: Real = { call };
        await fc.asyncModelRun(() => ({ model: { chosen: "" as Model["chosen"], echo: true }, real }), commands);
        call.pipeline.setRoom(null);
      }),
      propertyOptions(46, 60),
    );
  });
});
