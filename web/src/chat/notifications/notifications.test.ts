import { afterEach, describe, expect, it, vi } from "vitest";
import type { ChatMessagePayload } from "../../link/protocol";
import { channelsStore, clearAuth, setAuthenticated, setChannels, setActiveChannel } from "../../link/stores";
import { setPref } from "../../presentation/prefs";
import {
  BEEP_REST_MS,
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
    const oscillator = {
      type: "",
      frequency: { setValueAtTime: vi.fn() },
      connect: vi.fn(),
      start: vi.fn(),
      stop: vi.fn(),
    };
    const gain = { gain: { setValueAtTime: vi.fn(), exponentialRampToValueAtTime: vi.fn() }, connect: vi.fn() };
    const context = {
      currentTime: 3,
      destination: {},
      state: "running" as AudioContextState,
      createOscillator: () => oscillator,
      createGain: () => gain,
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
    return { platform, sent, browserShown, oscillator, gain, context, asked };
  };

  it("notifies, flashes and beeps 800 then 600 Hz for 0.2 s", async () => {
    signedIn();
    const f = fakes();
    notifyNewMessage(message(), f.platform);
    await vi.waitFor(() => expect(f.sent).toEqual([{ title: "ann in #Channel 6", body: "hello" }]));
    expect(f.platform.requestAttention).toHaveBeenCalledTimes(1);
    expect(f.oscillator.frequency.setValueAtTime.mock.calls).toEqual([
      [800, 3],
      [600, 3.1],
    ]);
    expect(f.gain.gain.exponentialRampToValueAtTime).toHaveBeenCalledWith(0.01, 3.2);
    expect(f.oscillator.stop).toHaveBeenCalledWith(3.2);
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
      expect(f.oscillator.start).toHaveBeenCalledTimes(4);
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
    expect(f.oscillator.start).not.toHaveBeenCalled();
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
