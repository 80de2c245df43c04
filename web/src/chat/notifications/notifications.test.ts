import { afterEach, describe, expect, it, vi } from "vitest";
import type { ChatMessagePayload } from "../../link/protocol";
import { channelsStore, clearAuth, setAuthenticated, setChannels, setActiveChannel } from "../../link/stores";
import { setPref } from "../../presentation/prefs";
import {
  BEEP_REST_MS,
  beepSamples,
  createMessageNotifier,
  notificationFor,
  notifyNewMessage,
  RestingAudioContext,
  type NotifierPlatform,
} from "./notifications";

afterEach(() => {
  clearAuth();
  channelsStore.setState(() => ({ channels: new Map(), activeChannelId: null, listed: true }));
});

function signedIn(): void {
  setAuthenticated("t", { id: 1, username: "me" } as never, null, null);
  setChannels([{ id: 5, name: "general", type: "text", category: null, position: 0 } as never]);
  setActiveChannel(5);
}

const message = (fields: Partial<ChatMessagePayload> = {}): ChatMessagePayload => ({
  id: 10,
  channel_id: 6,
  user: { id: 2, username: "ann" } as never,
  content: "hello",
  reply_to: null,
  attachments: [],
  timestamp: "2024-01-01T00:00:00Z",
  ...fields,
});

describe("notificationFor", () => {
  it.each([
    ["an own message", message({ user: { id: 1, username: "me" } as never }), true, null],
    ["the active channel while focused", message({ channel_id: 5 }), true, null],
    ["the active channel in the background", message({ channel_id: 5 }), false, "ann in #general"],
    ["another channel while focused", message({ channel_id: 6 }), true, "ann in #Channel 6"],
  ])("%s", (_what, msg, focused, title) => {
    signedIn();
    expect(notificationFor(msg, focused)?.title ?? null).toBe(title);
  });

  it("holds back @everyone and @here only when asked to", () => {
    signedIn();
    for (const content of ["hi @everyone", "@here now"]) {
      expect(notificationFor(message({ content }), true)).not.toBeNull();
      setPref("suppressEveryone", true);
      expect(notificationFor(message({ content }), true)).toBeNull();
      setPref("suppressEveryone", false);
    }
  });

  it.each([
    [100, "x".repeat(100)],
    [101, "x".repeat(100) + "..."],
  ])("a %d-character message gives its body", (length, body) => {
    signedIn();
    expect(notificationFor(message({ content: "x".repeat(length) }), true)?.body).toBe(body);
  });
});

describe("notifyNewMessage", () => {
  const fakes = (
    shell: { granted?: boolean; answer?: string; fails?: boolean; sendFails?: () => boolean; focused?: boolean } = {},
  ) => {
    const sent: unknown[] = [];
    const asked = vi.fn(async () => shell.granted ?? true);
    const browserShown: unknown[] = [];
    const sources: { buffer: unknown; connect: ReturnType<typeof vi.fn>; start: ReturnType<typeof vi.fn> }[] = [];
    const buffers: { rate: number; length: number; data: Float32Array }[] = [];
    const context = {
      currentTime: 3,
      sampleRate: 48000,
      destination: {},
      state: "running" as AudioContextState,
      createBuffer: vi.fn((_channels: number, length: number, rate: number) => {
        const buffer = { rate, length, data: new Float32Array(length), getChannelData: () => buffer.data };
        buffers.push(buffer);
        return buffer;
      }),
      createBufferSource: () => {
        const source = { buffer: null as unknown, connect: vi.fn(), start: vi.fn() };
        sources.push(source);
        return source;
      },
      resume: vi.fn(async () => void (context.state = "running")),
      suspend: vi.fn(async () => void (context.state = "suspended")),
    };
    const platform: NotifierPlatform = {
      shellNotifications: async () => {
        if (shell.fails) throw new Error("no shell");
        return {
          isPermissionGranted: asked,
          requestPermission: async () => shell.answer ?? "denied",
          sendNotification: async (o) => {
            if (shell.sendFails?.()) throw new Error("no notification service");
            sent.push(o);
          },
        };
      },
      requestAttention: vi.fn(async () => undefined),
      browserNotification: {
        permission: () => "granted",
        requestPermission: async () => "granted",
        show: (title, body) => void browserShown.push({ title, body }),
      },
      audioContext: () => context as unknown as AudioContext,
      hasFocus: () => shell.focused ?? false,
    };
    return { platform, sent, browserShown, sources, buffers, context, asked };
  };

  it("notifies, flashes and beeps, the one sound rendered once and played by every beep", async () => {
    signedIn();
    const f = fakes();
    notifyNewMessage(message(), f.platform);
    await vi.waitFor(() => expect(f.sent).toEqual([{ title: "ann in #Channel 6", body: "hello" }]));
    expect(f.platform.requestAttention).toHaveBeenCalledTimes(1);
    notifyNewMessage(message({ id: 2 }), f.platform);
    expect(f.context.createBuffer).toHaveBeenCalledTimes(1);
    expect(f.sources.map((s) => [s.buffer, s.connect.mock.calls, s.start.mock.calls])).toEqual([
      [f.buffers[0], [[f.context.destination]], [[3]]],
      [f.buffers[0], [[f.context.destination]], [[3]]],
    ]);
  });

  it("renders the beep as 800 Hz, then 600 Hz from 0.1 s, fading from 0.3 to 0.01 over 0.2 s", () => {
    const rate = 48000;
    const samples = beepSamples(rate);
    expect(samples.length).toBe(0.2 * rate);
    const crossings = (from: number, to: number) => {
      let n = 0;
      for (let i = from + 1; i < to; i++) if (Math.sign(samples[i]) !== Math.sign(samples[i - 1])) n++;
      return n;
    };
    // Two zero crossings a cycle: 80 cycles in the first tenth of a second, 60 in the second.
    expect(Math.round(crossings(0, 0.1 * rate) / 2)).toBe(80);
    expect(Math.round(crossings(0.1 * rate, 0.2 * rate) / 2)).toBe(60);
    const peak = (from: number) => Math.max(...samples.slice(from, from + rate / 400).map(Math.abs));
    expect(peak(0)).toBeCloseTo(0.3, 1);
    expect(peak(samples.length - rate / 400)).toBeLessThan(0.012);
  });

  it.each([
    ["in the background", false, 1],
    ["focused", true, 0],
  ])("asks for the window's attention only when it is not the active one: %s", async (_what, focused, times) => {
    signedIn();
    const f = fakes({ focused });
    notifyNewMessage(message(), f.platform);
    await vi.waitFor(() => expect(f.sent).toHaveLength(1));
    expect(f.platform.requestAttention).toHaveBeenCalledTimes(times);
  });

  it("asks the shell's grant once, and again after a send that failed", async () => {
    signedIn();
    setPref("flashTaskbar", false);
    setPref("notificationSounds", false);
    let failNext = false;
    const f = fakes({ sendFails: () => failNext && !(failNext = false) });
    const notify = createMessageNotifier(f.platform);
    for (let i = 1; i <= 3; i++) {
      notify(message({ id: i }));
      await vi.waitFor(() => expect(f.sent).toHaveLength(i));
    }
    expect(f.asked).toHaveBeenCalledTimes(1);
    failNext = true;
    notify(message({ id: 4 }));
    await vi.waitFor(() => expect(f.sent).toHaveLength(4));
    expect(f.asked).toHaveBeenCalledTimes(2);
    expect(f.browserShown).toEqual([]);
  });

  it("rests its audio context a while after the last beep of a burst, and wakes it for the next beep", async () => {
    signedIn();
    setPref("desktopNotifications", false);
    setPref("flashTaskbar", false);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const f = fakes();
      const resting = new RestingAudioContext(() => f.context as unknown as AudioContext);
      f.platform.audioContext = () => resting.take();
      for (let i = 0; i < 3; i++) {
        notifyNewMessage(message(), f.platform);
        await vi.advanceTimersByTimeAsync(BEEP_REST_MS - 1);
      }
      expect(f.context.suspend).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(f.context.state).toBe("suspended");
      notifyNewMessage(message(), f.platform);
      expect(f.context.resume).toHaveBeenCalledTimes(1);
      expect(f.sources).toHaveLength(4);
      await vi.advanceTimersByTimeAsync(BEEP_REST_MS);
      expect(f.context.suspend).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("does nothing at all with the three preferences off", async () => {
    signedIn();
    for (const key of ["desktopNotifications", "flashTaskbar", "notificationSounds"] as const) setPref(key, false);
    const f = fakes();
    notifyNewMessage(message(), f.platform);
    await new Promise((r) => setTimeout(r, 0));
    expect(f.sent).toEqual([]);
    expect(f.platform.requestAttention).not.toHaveBeenCalled();
    expect(f.sources).toEqual([]);
  });

  it("asks for permission first; a denial shows nothing and tries no fallback; a failing shell falls back", async () => {
    signedIn();
    setPref("flashTaskbar", false);
    setPref("notificationSounds", false);
    const granted = fakes({ granted: false, answer: "granted" });
    notifyNewMessage(message(), granted.platform);
    await vi.waitFor(() => expect(granted.sent).toHaveLength(1));

    const denied = fakes({ granted: false, answer: "denied" });
    notifyNewMessage(message(), denied.platform);
    await new Promise((r) => setTimeout(r, 0));
    expect(denied.sent).toEqual([]);
    expect(denied.browserShown).toEqual([]);

    const failing = fakes({ fails: true });
    notifyNewMessage(message(), failing.platform);
    await vi.waitFor(() => expect(failing.browserShown).toEqual([{ title: "ann in #Channel 6", body: "hello" }]));
  });

  it("never throws, whatever fails", () => {
    signedIn();
    const f = fakes();
    f.platform.audioContext = () => {
      throw new Error("no audio");
    };
    f.platform.requestAttention = async () => {
      throw new Error("no window");
    };
    expect(() => notifyNewMessage(message(), f.platform)).not.toThrow();
  });
});
