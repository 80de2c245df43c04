import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createRateLimiters } from "../link/rate-limiter";
import { authStore } from "../link/stores/auth";
import {
  setCurrentVoiceChannel,
  setLocalCamera,
  setLocalDeafened,
  setLocalMuted,
  setVoiceConnectStatus,
  upsertVoiceUser,
  voiceStore,
} from "../link/stores/voice";
import {
  createVoiceControls,
  createVoiceJoinHandlers,
  VOICE_JOIN_DEBOUNCE_MS,
  VOICE_JOIN_WATCHDOG_MS,
  VOICE_STATE_RESEND_MS,
  VoiceTimers,
  type VoiceSessionOps,
} from "./voice-actions";

let sent: { type: string; payload: unknown }[];
let calls: string[];
let ops: VoiceSessionOps;
let timers: VoiceTimers;
const ws = { send: (m: { type: string; payload: unknown }) => (sent.push(m), "id") };

beforeEach(() => {
  vi.useFakeTimers();
  sent = [];
  calls = [];
  timers = new VoiceTimers();
  authStore.setState((s) => ({ ...s, user: { id: 1, username: "me" } as never }));
  ops = {
    leaveVoice: (sendLeave = true) => {
      calls.push(`leave(${sendLeave})`);
      if (sendLeave) ws.send({ type: "voice_leave", payload: {} });
      setVoiceConnectStatus("idle");
    },
    setMuted: (m) => {
      calls.push(`mute(${m})`);
      setLocalMuted(m);
    },
    setDeafened: (d) => {
      calls.push(`deafen(${d})`);
      setLocalDeafened(d);
    },
    enableCamera: async () => {
      calls.push("camera on");
      setLocalCamera(true);
    },
    disableCamera: async () => void calls.push("camera off"),
    enableScreenshare: async () => void calls.push("screen on"),
    disableScreenshare: async () => void calls.push("screen off"),
  };
});

afterEach(() => {
  createVoiceControls(ws, createRateLimiters(), timers, ops).onDisconnect();
});

const types = (): string[] => sent.map((m) => m.type);

describe("join and leave", () => {
  it("three joins within 200 ms send one voice_join for the last, each shown as current at once", () => {
    const { onVoiceJoin } = createVoiceJoinHandlers(ws, timers, ops);
    const shown: (number | null)[] = [];
    for (const id of [1, 2, 3]) {
      onVoiceJoin(id);
      shown.push(voiceStore.getState().currentChannelId);
      vi.advanceTimersByTime(50);
    }
    expect(shown).toEqual([1, 2, 3]);
    vi.advanceTimersByTime(VOICE_JOIN_DEBOUNCE_MS);
    expect(sent).toEqual([{ type: "voice_join", payload: { channel_id: 3 } }]);
    expect(voiceStore.getState().voiceConnectStatus).toBe("connecting");
    timers.clearWatchdog();
  });

  it("no token within 8 s: voice_leave, own entry dropped, idle", () => {
    const { onVoiceJoin } = createVoiceJoinHandlers(ws, timers, ops);
    onVoiceJoin(4);
    upsertVoiceUser({ channel_id: 4, user_id: 1, username: "me" });
    vi.advanceTimersByTime(VOICE_JOIN_DEBOUNCE_MS + VOICE_JOIN_WATCHDOG_MS - 1);
    expect(types()).toEqual(["voice_join"]);
    vi.advanceTimersByTime(1);
    expect(types()).toEqual(["voice_join", "voice_leave"]);
    const s = voiceStore.getState();
    expect([s.currentChannelId, s.voiceUsers.get(4)?.has(1) ?? false, s.voiceConnectStatus]).toEqual([
      null,
      false,
      "idle",
    ]);
  });

  it.each([
    ["the token stopped it", () => timers.clearWatchdog()],
    ["the join finished", () => setVoiceConnectStatus("connected")],
    ["the user chose another channel", () => setCurrentVoiceChannel(9)],
  ])("the watchdog stays quiet when %s", (_name, change) => {
    createVoiceJoinHandlers(ws, timers, ops).onVoiceJoin(4);
    vi.advanceTimersByTime(VOICE_JOIN_DEBOUNCE_MS);
    change();
    vi.advanceTimersByTime(VOICE_JOIN_WATCHDOG_MS);
    expect(types()).toEqual(["voice_join"]);
  });

  it("leaving while a join is still debounced sends no voice_join and one voice_leave", () => {
    const { onVoiceJoin, onVoiceLeave } = createVoiceJoinHandlers(ws, timers, ops);
    onVoiceJoin(4);
    onVoiceLeave();
    vi.advanceTimersByTime(VOICE_JOIN_DEBOUNCE_MS + VOICE_JOIN_WATCHDOG_MS);
    expect(types()).toEqual(["voice_leave"]);
    expect(calls).toEqual(["leave(false)"]);
    expect(voiceStore.getState().currentChannelId).toBeNull();
  });

  it("the widget's disconnect outside a channel sends nothing", () => {
    createVoiceControls(ws, createRateLimiters(), timers, ops).onDisconnect();
    expect(sent).toEqual([]);
    expect(calls).toEqual([]);
  });
});

describe("mute and deafen", () => {
  it.each([
    // [muted, deafened] before, the key, [muted, deafened] after
    [[false, false], "mute", [true, false]],
    [[true, false], "mute", [false, false]],
    [[true, true], "mute", [false, false]],
    [[false, false], "deafen", [true, true]],
    [[true, false], "deafen", [true, true]],
    [[true, true], "deafen", [false, false]],
  ] as const)("%j then %s gives %j", (before, key, after) => {
    setLocalMuted(before[0]);
    setLocalDeafened(before[1]);
    const controls = createVoiceControls(ws, createRateLimiters(), timers, ops);
    if (key === "mute") controls.onMuteToggle();
    else controls.onDeafenToggle();
    const s = voiceStore.getState();
    expect([s.localMuted, s.localDeafened]).toEqual(after);
  });

  it("two toggles within 600 ms send one pair with the final state, and none outside a channel", () => {
    const controls = createVoiceControls(ws, createRateLimiters(), timers, ops);
    controls.onMuteToggle();
    vi.advanceTimersByTime(VOICE_STATE_RESEND_MS);
    expect(sent).toEqual([]);
    setCurrentVoiceChannel(4);
    controls.onMuteToggle();
    vi.advanceTimersByTime(300);
    controls.onDeafenToggle();
    vi.advanceTimersByTime(VOICE_STATE_RESEND_MS - 1);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([
      { type: "voice_mute", payload: { muted: true } },
      { type: "voice_deafen", payload: { deafened: true } },
    ]);
  });
});

describe("camera and screen share", () => {
  it("toggles by the store's flag, and presses beyond the limiter are ignored", async () => {
    const controls = createVoiceControls(
      ws,
      createRateLimiters(() => Date.now()),
      timers,
      ops,
    );
    controls.onCameraToggle();
    controls.onCameraToggle();
    controls.onCameraToggle();
    controls.onScreenshareToggle();
    await Promise.resolve();
    expect(calls).toEqual(["camera on", "camera off"]);
    vi.advanceTimersByTime(1000);
    controls.onScreenshareToggle();
    expect(calls).toEqual(["camera on", "camera off", "screen on"]);
  });
});
