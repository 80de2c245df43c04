import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { PREF_KEY_PREFIX } from "../../presentation/prefs";
import type { AudioRoom, RemoteAudioParticipant, RemoteAudioPublication, RemoteAudioTrack } from "./audio-room";
import {
  FakeAudioContext,
  FakeStream,
  fakeTrack,
  silenceConsole,
  type FakeNode,
  type FakeParam,
} from "../../testing/fake-web-audio";
import { AudioElements } from "./remote-audio";

const store = (name: string, value: unknown) => localStorage.setItem(PREF_KEY_PREFIX + name, JSON.stringify(value));
const stored = (name: string) => JSON.parse(localStorage.getItem(PREF_KEY_PREFIX + name) ?? "null") as unknown;

class FakeRemoteTrack implements RemoteAudioTrack {
  readonly elements: HTMLMediaElement[] = [];
  readonly mediaStreamTrack = fakeTrack("remote");
  constructor(
    readonly sid: string,
    readonly source: string,
  ) {}
  attach(el: HTMLMediaElement) {
    this.elements.push(el);
    return el;
  }
  detach() {
    return this.elements.splice(0);
  }
}

class FakeParticipant implements RemoteAudioParticipant {
  readonly audioTrackPublications = new Map<string, RemoteAudioPublication & { subscribed: boolean }>();
  constructor(readonly identity: string) {}
  publish(sid: string, source: string) {
    const pub = {
      source,
      subscribed: true,
      setSubscribed(s: boolean) {
        this.subscribed = s;
      },
    };
    this.audioTrackPublications.set(sid, pub);
    return pub;
  }
}

type Gain = FakeNode & { gain: FakeParam };
type Source = FakeNode & { stream: FakeStream };

function setup(participants: FakeParticipant[] = []) {
  const contexts: FakeAudioContext[] = [];
  const elements = new AudioElements({
    createContext: () => {
      const ctx = new FakeAudioContext();
      contexts.push(ctx);
      return ctx as unknown as AudioContext;
    },
    mediaStream: (tracks) => new FakeStream(tracks) as unknown as MediaStream,
  });
  let playback: ((canPlay: boolean) => void) | null = null;
  const room = {
    remoteParticipants: () => participants.values(),
    onAudioPlaybackChanged: (l: (canPlay: boolean) => void) => {
      playback = l;
      return () => (playback = null);
    },
  } as unknown as AudioRoom;
  elements.setRoom(room);
  const subscribe = (p: FakeParticipant, sid: string, source = "microphone") => {
    const track = new FakeRemoteTrack(sid, source);
    elements.handleTrackSubscribedAudio(track, { trackSid: sid, source }, p);
    return track;
  };
  const ctx = () => contexts[contexts.length - 1];
  /** The gain that carries this track into the mix. */
  const gainOf = (track: FakeRemoteTrack): Gain => {
    const source = ctx()
      .byKind<Source>("source")
      .find((s) => s.stream.tracks[0] === track.mediaStreamTrack)!;
    return [...source.outputs][0] as Gain;
  };
  return {
    elements,
    contexts,
    ctx,
    subscribe,
    gainOf,
    playback: (c: boolean) => playback?.(c),
    hasListener: () => playback !== null,
  };
}

const audios = () => Array.from(document.body.querySelectorAll("audio"));
/** The elements that make sound by themselves. */
const audible = () => audios().filter((a) => !a.muted && a.volume > 0);

let sinks: [HTMLMediaElement, string][] = [];
beforeEach(() => {
  silenceConsole();
  sinks = [];
  // This engine: elements choose their output device, audio contexts cannot.
  Object.defineProperty(HTMLMediaElement.prototype, "setSinkId", {
    configurable: true,
    value(this: HTMLMediaElement, id: string) {
      sinks.push([this, id]);
      return Promise.resolve();
    },
  });
});
afterEach(() => {
  delete (HTMLMediaElement.prototype as { setSinkId?: unknown }).setSinkId;
  for (const a of audios()) a.remove();
});

describe("remote microphones", () => {
  it.each([
    ["150 % master × 200 % user", 3, 150, 200, false],
    ["a locally muted user", 0, 150, 200, true],
    ["the defaults", 1, undefined, undefined, false],
  ])("%s plays at %d", (_, expected, master, user, muted) => {
    if (master !== undefined) store("outputVolume", master);
    if (user !== undefined) store("userVolume_7", user);
    if (muted) store("userMuted_7", true);
    const alice = new FakeParticipant("user-7");
    const { subscribe, gainOf } = setup([alice]);
    expect(gainOf(subscribe(alice, "TR_a")).gain.value).toBe(expected);
  });

  it("one route per track into the mix, whose one element plays; a new subscription replaces it, unsubscribing removes it", () => {
    const alice = new FakeParticipant("user-7");
    const { elements, ctx, subscribe } = setup([alice]);
    subscribe(alice, "TR_a");
    const again = subscribe(alice, "TR_a");
    const [output, attached] = audios();
    expect(audios()).toHaveLength(2);
    expect(again.elements).toEqual([attached]);
    expect([attached.style.display, attached.volume, attached.muted]).toEqual(["none", 0, true]);
    expect(audible()).toEqual([output]);
    expect(
      ctx()
        .byKind<Gain>("gain")
        .filter((g) => !g.disconnected),
    ).toHaveLength(1);
    elements.handleTrackUnsubscribedAudio(again, { trackSid: "TR_a", source: "microphone" }, alice);
    expect(audios()).toEqual([output]);
    expect(
      ctx()
        .byKind<Gain>("gain")
        .every((g) => g.disconnected),
    ).toBe(true);
  });

  it("per-user volume and mute are stored and applied; a participant that is no user plays at the master volume", () => {
    const alice = new FakeParticipant("user-7");
    const bot = new FakeParticipant("recorder");
    const { elements, subscribe, gainOf } = setup([alice, bot]);
    const a = gainOf(subscribe(alice, "TR_a")).gain;
    const b = gainOf(subscribe(bot, "TR_b")).gain;
    elements.setOutputVolume(50);
    expect([a.settled, b.settled]).toEqual([0.5, 0.5]);
    elements.setUserVolume(7, 250);
    expect(stored("userVolume_7")).toBe(200);
    expect(a.settled).toBe(1);
    elements.setUserMuted(7, true);
    expect(a.lastTarget).toEqual({ target: 0, time: 1, timeConstant: 0.01 });
    elements.setUserVolume(7, 100); // stored, still muted
    expect([a.settled, elements.getUserVolume(7)]).toEqual([0, 100]);
    elements.setUserMuted(7, false);
    expect(a.settled).toBe(0.5);
    expect(b.targets.map((t) => t.target)).toEqual([0.5]);
  });

  it("deafening unsubscribes every remote audio publication, undeafening subscribes them again", () => {
    const alice = new FakeParticipant("user-7");
    const mic = alice.publish("TR_mic", "microphone");
    const share = alice.publish("TR_share", "screen_share_audio");
    const { elements } = setup([alice]);
    elements.applyRemoteAudioSubscriptionState(true);
    expect([mic.subscribed, share.subscribed]).toEqual([false, false]);
    elements.applyRemoteAudioSubscriptionState(false);
    expect([mic.subscribed, share.subscribed]).toEqual([true, true]);
  });

  it("re-applies volumes when the room may play audio, and drops its listener with the room", () => {
    const alice = new FakeParticipant("user-7");
    const { elements, playback, hasListener, subscribe, gainOf } = setup([alice]);
    const gain = gainOf(subscribe(alice, "TR_a")).gain;
    playback(false);
    expect(gain.targets).toEqual([]);
    playback(true);
    expect(gain.targets.map((t) => t.target)).toEqual([1]);
    elements.setRoom(null);
    expect(hasListener()).toBe(false);
  });
});

describe("screen-share audio", () => {
  it("plays once, through its own gain: follows the master volume up to 2, not the user's volume or mute", () => {
    store("outputVolume", 200);
    store("userVolume_7", 50);
    store("userMuted_7", true);
    const alice = new FakeParticipant("user-7");
    const { elements, contexts, subscribe, gainOf } = setup([alice]);
    const s1 = subscribe(alice, "TR_s1", "screen_share_audio");
    const s2 = subscribe(alice, "TR_s2", "screen_share_audio");
    expect(contexts).toHaveLength(1);
    const gains = [gainOf(s1), gainOf(s2)];
    expect(gains.map((g) => g.gain.settled)).toEqual([2, 2]);
    expect(contexts[0].byKind("element-source")).toEqual([]);
    expect(audible()).toHaveLength(1); // the mix's element, nothing else

    elements.muteScreenshareAudio(7, true);
    expect(gains.map((g) => g.gain.lastTarget)).toEqual([
      { target: 0, time: 1, timeConstant: 0.01 },
      { target: 0, time: 1, timeConstant: 0.01 },
    ]);
    elements.setOutputVolume(100);
    expect(gains.map((g) => g.gain.settled)).toEqual([0, 0]);
    expect(gainOf(subscribe(alice, "TR_s3", "screen_share_audio")).gain.settled).toBe(0); // holds for later shares

    elements.cleanupAllAudioElements();
    expect(audios()).toEqual([]);
    expect(contexts[0].state).toBe("closed");
    expect(gains.every((g) => g.disconnected)).toBe(true);
    // The mute choice went with the clean-up.
    expect(gainOf(subscribe(alice, "TR_s4", "screen_share_audio")).gain.value).toBe(1);
  });

  it("without a context each element plays by itself, at most at volume 1", () => {
    store("outputVolume", 150);
    const alice = new FakeParticipant("user-7");
    const elements = new AudioElements({
      createContext: () => {
        throw new Error("no more contexts");
      },
    });
    elements.setRoom({
      remoteParticipants: () => [alice],
      onAudioPlaybackChanged: () => () => undefined,
    } as unknown as AudioRoom);
    const track = new FakeRemoteTrack("TR_s", "screen_share_audio");
    elements.handleTrackSubscribedAudio(track, { trackSid: "TR_s", source: "screen_share_audio" }, alice);
    expect([audios()[0].volume, audios()[0].muted]).toEqual([1, false]);
    elements.muteScreenshareAudio(7, true);
    expect([audios()[0].volume, audios()[0].muted]).toEqual([0, true]);
    elements.handleTrackUnsubscribedAudio(track, { trackSid: "TR_s", source: "screen_share_audio" }, alice);
    expect(audios()).toEqual([]);
  });
});

describe("the output device", () => {
  it("the saved device, and a later choice, take every remote voice and screen share there", () => {
    store("audioOutputDevice", "headset");
    const alice = new FakeParticipant("user-7");
    const { elements, subscribe } = setup([alice]);
    elements.setOutputDevice("speakers"); // nothing plays yet: the saved device is read when something does
    subscribe(alice, "TR_a");
    subscribe(alice, "TR_s", "screen_share_audio");
    const [output] = audible();
    expect(sinks).toEqual([[output, "headset"]]);
    elements.setOutputDevice("speakers");
    elements.setOutputDevice("");
    expect(sinks.map(([el, id]) => [el === output, id])).toEqual([
      [true, "headset"],
      [true, "speakers"],
      [true, ""],
    ]);
  });
});
