import { beforeEach, describe, expect, it, vi } from "vitest";
import { PREF_KEY_PREFIX } from "../../presentation/prefs";
import type { AudioRoom, RemoteAudioParticipant, RemoteAudioPublication, RemoteAudioTrack } from "./audio-room";
import { FakeAudioContext, silenceConsole, type FakeNode, type FakeParam } from "../../testing/fake-web-audio";
import { AudioElements } from "./remote-audio";

const store = (name: string, value: unknown) => localStorage.setItem(PREF_KEY_PREFIX + name, JSON.stringify(value));
const stored = (name: string) => JSON.parse(localStorage.getItem(PREF_KEY_PREFIX + name) ?? "null") as unknown;

class FakeRemoteTrack implements RemoteAudioTrack {
  readonly elements: HTMLMediaElement[] = [];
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
  volumes: number[] = [];
  maxVolume = Infinity;
  readonly audioTrackPublications = new Map<string, RemoteAudioPublication & { subscribed: boolean }>();
  constructor(readonly identity: string) {}
  setVolume(v: number) {
    if (v > this.maxVolume) throw new DOMException("volume out of range", "IndexSizeError");
    this.volumes.push(v);
  }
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
  get volume() {
    return this.volumes.at(-1);
  }
}

function setup(participants: FakeParticipant[] = []) {
  const contexts: FakeAudioContext[] = [];
  const elements = new AudioElements({
    createContext: () => {
      const ctx = new FakeAudioContext();
      contexts.push(ctx);
      return ctx as unknown as AudioContext;
    },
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
  return {
    elements,
    contexts,
    subscribe,
    playback: (c: boolean) => playback?.(c),
    hasListener: () => playback !== null,
  };
}

const audios = () => Array.from(document.body.querySelectorAll("audio"));

beforeEach(silenceConsole);

describe("remote microphones", () => {
  it.each([
    ["150 % master × 200 % user", 3, 150, 200, false, Infinity],
    ["a locally muted user", 0, 150, 200, true, Infinity],
    ["a volume above 1 refused", 1, 150, 200, false, 1],
    ["the defaults", 1, undefined, undefined, false, Infinity],
  ])("%s plays at %d", (_, expected, master, user, muted, maxVolume) => {
    if (master !== undefined) store("outputVolume", master);
    if (user !== undefined) store("userVolume_7", user);
    if (muted) store("userMuted_7", true);
    const alice = new FakeParticipant("user-7");
    alice.maxVolume = maxVolume;
    const { subscribe } = setup([alice]);
    subscribe(alice, "TR_a");
    expect(alice.volume).toBe(expected);
  });

  it("one hidden element per track, moved to the saved output device, removed on unsubscribe", () => {
    store("audioOutputDevice", "headset");
    const sinks: string[] = [];
    Object.defineProperty(HTMLMediaElement.prototype, "setSinkId", {
      configurable: true,
      value(this: HTMLMediaElement, id: string) {
        sinks.push(id);
        return Promise.resolve();
      },
    });
    try {
      const alice = new FakeParticipant("user-7");
      const { elements, subscribe } = setup([alice]);
      subscribe(alice, "TR_a");
      subscribe(alice, "TR_a"); // a new subscription of the same track replaces the element
      expect(audios()).toHaveLength(1);
      const again = new FakeRemoteTrack("TR_a", "microphone");
      again.attach(audios()[0]);
      elements.handleTrackSubscribedAudio(again, { trackSid: "TR_a", source: "microphone" }, alice);
      expect(audios()).toHaveLength(1);
      expect(audios()[0].style.display).toBe("none");
      expect(sinks).toEqual(["headset", "headset", "headset"]);
      elements.handleTrackUnsubscribedAudio(again, { trackSid: "TR_a", source: "microphone" }, alice);
      expect(audios()).toEqual([]);
    } finally {
      delete (HTMLMediaElement.prototype as { setSinkId?: unknown }).setSinkId;
    }
  });

  it("per-user volume and mute are stored and applied; a participant that is no user plays at the master volume", () => {
    const alice = new FakeParticipant("user-7");
    const bot = new FakeParticipant("recorder");
    const { elements } = setup([alice, bot]);
    elements.setOutputVolume(50);
    expect([alice.volume, bot.volume]).toEqual([0.5, 0.5]);
    elements.setUserVolume(7, 250);
    expect(stored("userVolume_7")).toBe(200);
    expect(alice.volume).toBe(1);
    elements.setUserMuted(7, true);
    expect(alice.volume).toBe(0);
    elements.setUserVolume(7, 100); // stored, still muted
    expect([alice.volume, elements.getUserVolume(7)]).toEqual([0, 100]);
    elements.setUserMuted(7, false);
    expect(alice.volume).toBe(0.5);
    expect(bot.volumes).toEqual([0.5]);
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
    const { elements, playback, hasListener } = setup([alice]);
    playback(false);
    expect(alice.volumes).toEqual([]);
    playback(true);
    expect(alice.volumes).toEqual([1]);
    elements.setRoom(null);
    expect(hasListener()).toBe(false);
  });
});

describe("screen-share audio", () => {
  it("goes through one shared context's gain: follows the master volume up to 2, not the user's volume or mute", () => {
    store("outputVolume", 200);
    store("userVolume_7", 50);
    store("userMuted_7", true);
    const alice = new FakeParticipant("user-7");
    const { elements, contexts, subscribe } = setup([alice]);
    subscribe(alice, "TR_s1", "screen_share_audio");
    subscribe(alice, "TR_s2", "screen_share_audio");
    expect(contexts).toHaveLength(1);
    const gains = contexts[0].byKind<FakeNode & { gain: FakeParam }>("gain");
    expect(gains.map((g) => g.gain.value)).toEqual([2, 2]);
    expect(audios().map((a) => [a.volume, a.muted])).toEqual([
      [1, false],
      [1, false],
    ]);

    elements.muteScreenshareAudio(7, true);
    expect(gains.map((g) => g.gain.lastTarget)).toEqual([
      { target: 0, time: 1, timeConstant: 0.01 },
      { target: 0, time: 1, timeConstant: 0.01 },
    ]);
    subscribe(alice, "TR_s3", "screen_share_audio"); // the choice holds for later shares
    expect(contexts[0].byKind<FakeNode & { gain: FakeParam }>("gain")[2].gain.value).toBe(0);

    elements.cleanupAllAudioElements();
    expect(audios()).toEqual([]);
    expect(contexts[0].state).toBe("closed");
    expect(gains.every((g) => g.disconnected)).toBe(true);
    subscribe(alice, "TR_s4", "screen_share_audio"); // the mute choice went with the clean-up
    expect(contexts[1].byKind<FakeNode & { gain: FakeParam }>("gain")[0].gain.value).toBe(2);
  });

  it("without a context falls back to the element's own volume, at most 1", () => {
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
    expect(audios()[0].volume).toBe(1);
    elements.muteScreenshareAudio(7, true);
    expect([audios()[0].volume, audios()[0].muted]).toEqual([0, true]);
    elements.handleTrackUnsubscribedAudio(track, { trackSid: "TR_s", source: "screen_share_audio" }, alice);
    expect(audios()).toEqual([]);
  });

  it("moves to an output device only where the context can", () => {
    const alice = new FakeParticipant("user-7");
    const { elements, contexts, subscribe } = setup([alice]);
    elements.setScreenshareOutputSink("headset"); // no context yet: nothing to move
    subscribe(alice, "TR_s", "screen_share_audio");
    elements.setScreenshareOutputSink("headset"); // this engine's contexts cannot choose
    const setSinkId = vi.fn(() => Promise.resolve());
    Object.assign(contexts[0], { setSinkId });
    elements.setScreenshareOutputSink("");
    elements.setScreenshareOutputSink("headset");
    expect(setSinkId.mock.calls).toEqual([["headset"]]);
  });
});
