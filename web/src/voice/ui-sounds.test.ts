import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PREF_KEY_PREFIX } from "../presentation/prefs";
import { playUiSound, previewSound, UI_SOUND_DEFS, UI_SOUNDS } from "./ui-sounds";

type Call = [string, ...unknown[]];

// Records what the sound code asks of Web Audio, one entry per scheduled change.
class FakeParam {
  constructor(
    private readonly log: Call[],
    private readonly name: string,
  ) {}
  setValueAtTime(v: number, t: number) {
    this.log.push([`${this.name}.set`, v, t]);
  }
  linearRampToValueAtTime(v: number, t: number) {
    this.log.push([`${this.name}.linear`, v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.log.push([`${this.name}.exp`, v, t]);
  }
}

class FakeAudioContext {
  static made: FakeAudioContext[] = [];
  state: AudioContextState = "running";
  currentTime = 2;
  readonly destination = {};
  readonly log: Call[] = [];
  resume = vi.fn(() => {
    this.state = "running";
    return Promise.resolve();
  });
  suspend = vi.fn(() => {
    this.state = "suspended";
    return Promise.resolve();
  });
  constructor() {
    FakeAudioContext.made.push(this);
  }
  createOscillator() {
    const log = this.log;
    return {
      set type(value: string) {
        log.push(["osc.type", value]);
      },
      frequency: new FakeParam(log, "freq"),
      connect: () => undefined,
      start: (t: number) => log.push(["osc.start", t]),
      stop: (t: number) => log.push(["osc.stop", t]),
    };
  }
  createGain() {
    return { gain: new FakeParam(this.log, "gain"), connect: () => undefined };
  }
}

const store = (name: string, value: unknown): void =>
  localStorage.setItem(PREF_KEY_PREFIX + name, JSON.stringify(value));
const contexts = (): FakeAudioContext[] => FakeAudioContext.made;
const peaks = (context: FakeAudioContext): unknown[] =>
  context.log.filter((c) => c[0] === "gain.linear").map((c) => c[1]);

// Every sound sets the timer that suspends its context: each test runs it out.
beforeEach(() => {
  vi.useFakeTimers();
  FakeAudioContext.made = [];
  vi.stubGlobal("AudioContext", FakeAudioContext);
});
afterEach(() => {
  vi.runOnlyPendingTimers();
  vi.useRealTimers();
  for (const context of contexts()) context.state = "closed";
  vi.unstubAllGlobals();
});

describe("interface sounds", () => {
  it("lists the thirteen sounds with their translation keys", () => {
    expect(UI_SOUND_DEFS.map((d) => d.id)).toEqual(Object.keys(UI_SOUNDS));
    expect(UI_SOUND_DEFS[2]).toEqual({
      id: "voiceConnectError",
      labelKey: "settings.sounds.voiceConnectError.label",
      descKey: "settings.sounds.voiceConnectError.desc",
    });
  });

  it("shapes one tone: glide, 8 ms attack, decay and stop", () => {
    playUiSound("voiceJoin");
    const [context] = contexts();
    expect(context.log).toEqual([
      ["osc.type", "sine"],
      ["freq.set", 440, 2],
      ["freq.exp", 880, 2.16],
      ["gain.set", 0, 2],
      ["gain.linear", 0.18, 2.008],
      ["gain.exp", 0.001, 2.16],
      ["osc.start", 2],
      ["osc.stop", 2.21],
    ]);
  });

  it("gives output volume 200 and a factor 2 a gain of 4", () => {
    store("outputVolume", 200);
    store("soundVolume:voiceJoin", 2);
    playUiSound("voiceJoin");
    expect(peaks(contexts()[0])).toEqual([0.72]);
  });

  it.each([
    ["outputVolume", 500, 0.36],
    ["soundVolume:voiceJoin", 9, 0.36],
    ["outputVolume", "loud", 0.18],
  ])("clamps %s = %j", (name, value, peak) => {
    store(name, value);
    playUiSound("voiceJoin");
    expect(peaks(contexts()[0])[0]).toBeCloseTo(peak);
  });

  it("is silent, with no audio context, when switched off or at volume 0; the preview bypasses the switch", () => {
    store("uiSoundsEnabled", false);
    playUiSound("micMute");
    store("soundVolume:deafen", 0);
    previewSound("deafen");
    expect(contexts()).toHaveLength(0);
    previewSound("micMute");
    expect(peaks(contexts()[0])).toEqual([0.13]);
  });

  it("plays the second tone of a pair after its gap at the same gain", () => {
    vi.useFakeTimers();
    store("soundVolume:error", 0.5);
    playUiSound("error");
    const [context] = contexts();
    expect(peaks(context)).toEqual([0.07]);
    vi.advanceTimersByTime(89);
    expect(peaks(context)).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(peaks(context)).toEqual([0.07, 0.07]);
    expect(context.log.filter((c) => c[0] === "freq.set").map((c) => c[1])).toEqual([330, 220]);
    vi.runOnlyPendingTimers();
  });

  it("suspends the shared context once the last sound has ended, and the next sound resumes it", () => {
    vi.useFakeTimers();
    playUiSound("success"); // 90 ms
    const [context] = contexts();
    vi.advanceTimersByTime(80);
    playUiSound("error"); // a pair: 90 ms gap, then 120 ms
    vi.advanceTimersByTime(90 + 120 + 299);
    expect(context.suspend).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(context.state).toBe("suspended");
    playUiSound("success");
    expect(context.resume).toHaveBeenCalledTimes(1);
    expect(contexts()).toHaveLength(1);
    vi.runOnlyPendingTimers();
    expect(context.suspend).toHaveBeenCalledTimes(2);
  });

  it("shares one context, resumes it when suspended and replaces it once closed", () => {
    playUiSound("success");
    const [first] = contexts();
    first.state = "suspended";
    playUiSound("success");
    expect(first.resume).toHaveBeenCalledTimes(1);
    expect(contexts()).toHaveLength(1);
    first.state = "closed";
    playUiSound("success");
    expect(contexts()).toHaveLength(2);
  });

  it("skips the sound where there is no audio, or making the context fails", () => {
    vi.stubGlobal("AudioContext", undefined);
    expect(() => playUiSound("dm")).not.toThrow();
    vi.stubGlobal("AudioContext", function broken() {
      throw new Error("no device");
    });
    expect(() => playUiSound("dm")).not.toThrow();
  });
});
