import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { PREF_KEY_PREFIX } from "../../presentation/prefs";
import type { AudioRoom, RemoteAudioParticipant, RemoteAudioPublication, RemoteAudioTrack } from "./audio-room";
import { silenceConsole } from "../../testing/fake-web-audio";
import { AudioElements } from "./remote-audio";

const store = (name: string, value: unknown) => localStorage.setItem(PREF_KEY_PREFIX + name, JSON.stringify(value));
const stored = (name: string) => JSON.parse(localStorage.getItem(PREF_KEY_PREFIX + name) ?? "null") as unknown;

/** As the library's track: attach adds an element, detach takes them all off. */
class FakeRemoteTrack implements RemoteAudioTrack {
  readonly elements: HTMLMediaElement[] = [];
  readonly mediaStreamTrack = { kind: "audio", id: "remote" } as unknown as MediaStreamTrack;
  constructor(
    readonly sid: string,
    readonly source: string,
  ) {}
  attach(el: HTMLMediaElement) {
    el.srcObject = { id: this.sid } as unknown as MediaStream;
    this.elements.push(el);
    return el;
  }
  detach() {
    return this.elements.splice(0);
  }
  /** What the engine plays the track at. */
  get level(): number {
    return this.elements.reduce((sum, el) => sum + (el.muted ? 0 : el.volume), 0);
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

function setup(participants: FakeParticipant[] = []) {
  const elements = new AudioElements();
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
  return { elements, subscribe, playback: (c: boolean) => playback?.(c), hasListener: () => playback !== null };
}

const audios = () => Array.from(document.body.querySelectorAll("audio"));

let sinks: [HTMLMediaElement, string][] = [];
let plays: HTMLMediaElement[] = [];
beforeEach(() => {
  silenceConsole();
  sinks = [];
  plays = [];
  Object.defineProperty(HTMLMediaElement.prototype, "setSinkId", {
    configurable: true,
    value(this: HTMLMediaElement, id: string) {
      sinks.push([this, id]);
      return Promise.resolve();
    },
  });
  Object.defineProperty(HTMLMediaElement.prototype, "play", {
    configurable: true,
    value(this: HTMLMediaElement) {
      plays.push(this);
      return Promise.resolve();
    },
  });
});
afterEach(() => {
  delete (HTMLMediaElement.prototype as { setSinkId?: unknown }).setSinkId;
  delete (HTMLMediaElement.prototype as { play?: unknown }).play;
  for (const a of audios()) a.remove();
});

describe("remote microphones", () => {
  it.each([
    // The engine's element stops at 1, and so do the volumes: a stored 150 % (older sliders) counts as 100 %.
    ["150 % master × 200 % user", 1, 150, 200, false],
    ["50 % master × 150 % user", 0.5, 50, 150, false],
    ["80 % master × 50 % user", 0.4, 80, 50, false],
    ["a locally muted user", 0, 150, 200, true],
    ["the defaults", 1, undefined, undefined, false],
  ])("%s plays at %d, through the track's own hidden elements", (_, expected, master, user, muted) => {
    if (master !== undefined) store("outputVolume", master);
    if (user !== undefined) store("userVolume_7", user);
    if (muted) store("userMuted_7", true);
    const alice = new FakeParticipant("user-7");
    const { subscribe } = setup([alice]);
    const track = subscribe(alice, "TR_a");
    expect(track.level).toBeCloseTo(expected);
    expect(audios()).toEqual(track.elements);
    expect(audios().every((a) => a.style.display === "none" && a.autoplay)).toBe(true);
  });

  it("one route per track: a new subscription replaces it, unsubscribing removes it", () => {
    const alice = new FakeParticipant("user-7");
    const { elements, subscribe } = setup([alice]);
    const first = subscribe(alice, "TR_a");
    const [replaced] = first.elements;
    const again = subscribe(alice, "TR_a");
    expect([replaced.isConnected, replaced.srcObject]).toEqual([false, null]);
    expect(audios()).toEqual(again.elements);
    expect(again.level).toBe(1);
    elements.handleTrackUnsubscribedAudio(again, { trackSid: "TR_a", source: "microphone" }, alice);
    expect(audios()).toEqual([]);
    expect(again.elements).toEqual([]);
  });

  it("per-user volume and mute are stored and applied; a participant that is no user plays at the master volume", () => {
    const alice = new FakeParticipant("user-7");
    const bot = new FakeParticipant("recorder");
    const { elements, subscribe } = setup([alice, bot]);
    const a = subscribe(alice, "TR_a");
    const b = subscribe(bot, "TR_b");
    elements.setOutputVolume(50);
    expect([a.level, b.level]).toEqual([0.5, 0.5]);
    elements.setUserVolume(7, 250);
    expect(stored("userVolume_7")).toBe(100);
    expect(a.level).toBe(0.5);
    elements.setUserVolume(7, 20);
    expect(a.level).toBe(0.1);
    elements.setUserMuted(7, true);
    expect([a.level, a.elements.length]).toEqual([0, 1]);
    elements.setUserVolume(7, 100); // stored, still muted
    expect([a.level, elements.getUserVolume(7)]).toEqual([0, 100]);
    elements.setUserMuted(7, false);
    expect(a.level).toBe(0.5);
    expect(audios()).toEqual([...a.elements, ...b.elements]);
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

  it("starts its elements and re-applies volumes when the room may play audio, and drops its listener with the room", () => {
    const alice = new FakeParticipant("user-7");
    const { elements, playback, hasListener, subscribe } = setup([alice]);
    const track = subscribe(alice, "TR_a");
    playback(false);
    expect(plays).toEqual([]);
    playback(true);
    expect(plays).toEqual(track.elements);
    expect(track.level).toBe(1);
    elements.setRoom(null);
    expect(hasListener()).toBe(false);
  });
});

describe("screen-share audio", () => {
  it("follows the master volume, not the user's volume or mute; its mute holds until the clean-up", () => {
    store("outputVolume", 80);
    store("userVolume_7", 50);
    store("userMuted_7", true);
    const alice = new FakeParticipant("user-7");
    const { elements, subscribe } = setup([alice]);
    const s1 = subscribe(alice, "TR_s1", "screen_share_audio");
    const s2 = subscribe(alice, "TR_s2", "screen_share_audio");
    expect([s1.level, s2.level]).toEqual([0.8, 0.8]);

    elements.muteScreenshareAudio(7, true);
    expect([s1.level, s2.level]).toEqual([0, 0]);
    elements.setOutputVolume(100);
    expect([s1.level, s2.level]).toEqual([0, 0]);
    expect(subscribe(alice, "TR_s3", "screen_share_audio").level).toBe(0); // holds for later shares

    elements.cleanupAllAudioElements();
    expect(audios()).toEqual([]);
    // Out of the document and stopped, or they would play on.
    expect(s1.elements.map((el) => [el.isConnected, el.srcObject])).toEqual([[false, null]]);
    // The mute choice went with the clean-up.
    expect(subscribe(alice, "TR_s4", "screen_share_audio").level).toBe(1);
  });
});

describe("the output device", () => {
  it("the saved device, and a later choice, take every remote voice and screen share there", () => {
    store("audioOutputDevice", "headset");
    const alice = new FakeParticipant("user-7");
    const { elements, subscribe } = setup([alice]);
    elements.setOutputDevice("speakers"); // nothing plays yet: the saved device is read when something does
    const mic = subscribe(alice, "TR_a");
    const share = subscribe(alice, "TR_s", "screen_share_audio");
    const all = [...mic.elements, ...share.elements];
    expect(sinks).toEqual(all.map((el) => [el, "headset"]));
    sinks = [];
    elements.setOutputDevice("speakers");
    expect(sinks).toEqual(all.map((el) => [el, "speakers"]));
    elements.cleanupAllAudioElements();
    store("audioOutputDevice", "");
    sinks = [];
    subscribe(alice, "TR_b");
    expect(sinks).toEqual([]); // the default, chosen since
  });
});
