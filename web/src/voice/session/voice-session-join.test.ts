// Joining, switching and reconnecting a voice session, the microphone at join and
// the first-join calibration.
import { describe, expect, it, vi } from "vitest";
import type { VoiceStatePayload } from "../../link/protocol";
import {
  setCurrentVoiceChannel,
  setLocalMuted,
  setVoiceConnectStatus,
  upsertVoiceUser,
  voiceStore,
  type VoiceConfig,
} from "../../link/stores/voice";
import { expectGraphOnEverySender } from "../../testing/mic-invariant";
import { getPref } from "../../presentation/prefs";
import { namedError, ScriptedBackend } from "../../testing/scripted-room";
import {
  aborts,
  flush,
  h,
  joinConnected,
  messages,
  setPref,
  types,
  useVoiceSessionHarness,
} from "../../testing/voice-session-harness";
import {
  AUTO_RECONNECT_DELAY_MS,
  CONNECT_RETRY_DELAY_MS,
  hostPart,
  TOKEN_REFRESH_MS,
  VOICE_TEXTS,
  VoiceSession,
} from "./voice-session";
import { SAVED_INPUT_UNAVAILABLE } from "./microphone";

useVoiceSessionHarness();

describe("URL resolution", () => {
  it.each([
    ["no service host: passthrough", null, "/lk", "ws://d/", "/lk", []],
    ["loopback host with a direct URL", "localhost:8443", "/lk", "ws://127.0.0.1:7880/", "ws://127.0.0.1:7880/", []],
    ["IPv6 loopback in brackets", "[::1]:8443", "/lk", "ws://d/", "ws://d/", []],
    [
      "loopback without a direct URL takes the relay",
      "127.0.0.1:8443",
      "/lk",
      null,
      "ws://127.0.0.1:40001/lk",
      ["127.0.0.1:8443"],
    ],
    [
      "host without a port: relay to :443",
      "chat.example.com",
      "/lk/rtc",
      null,
      "ws://127.0.0.1:40001/lk/rtc",
      ["chat.example.com:443"],
    ],
    [
      "absolute url: unchanged",
      "chat.example.com:8443",
      "wss://media.example.com",
      "ws://d/",
      "wss://media.example.com",
      [],
    ],
  ])("%s", async (_name, host, url, direct, expected, relay) => {
    h.session.setServerHost(host);
    expect(await h.session.resolveLiveKitUrl(url, direct)).toBe(expected);
    expect(h.relayCalls).toEqual(relay);
  });

  it("asks the relay on every join, so a restarted relay's new port is dialled", async () => {
    h.session.setServerHost("chat.example.com");
    expect(await h.session.resolveLiveKitUrl("/lk", null)).toBe("ws://127.0.0.1:40001/lk");
    expect(await h.session.resolveLiveKitUrl("/lk", null)).toBe("ws://127.0.0.1:40002/lk");
    expect(h.session.relayPort).toBe(40002);
  });

  it("takes the host part of host[:port]", () => {
    expect(["localhost:8443", "chat.example.com", "[::1]:443", "::1"].map(hostPart)).toEqual([
      "localhost",
      "chat.example.com",
      "::1",
      "::1",
    ]);
  });

  it("a relay that cannot start fails the join with the connection text", async () => {
    const backend = new ScriptedBackend();
    const errors: string[] = [];
    const session = new VoiceSession({
      backend,
      startRelay: () => Promise.reject(new Error("no trusted certificate fingerprint")),
      stopRelay: async () => undefined,
      sounds: { voiceConnectError: () => undefined, voiceLeave: () => undefined },
    });
    session.setServerHost("chat.example.com");
    session.setOnError((t) => errors.push(t));
    await session.handleVoiceToken("tok", "/lk", 3);
    expect(errors).toEqual([VOICE_TEXTS.joinFailed]);
    expect(backend.last.connects).toHaveLength(0);
    expect(voiceStore.getState().voiceConnectStatus).toBe("idle");
  });
});

describe("join", () => {
  // "Reconnecting..." would claim a connection that never was.
  it("retries twice 2 s apart, connecting until the first connection", async () => {
    const join = h.session.handleVoiceToken("tok", "wss://m/", 7);
    await flush();
    h.backend.last.settle(new Error("refused"));
    await flush();
    expect(voiceStore.getState().voiceConnectStatus).toBe("connecting");
    await vi.advanceTimersByTimeAsync(CONNECT_RETRY_DELAY_MS);
    h.backend.last.settle(new Error("refused"));
    await vi.advanceTimersByTimeAsync(CONNECT_RETRY_DELAY_MS);
    expect(h.backend.rooms).toHaveLength(3);
    h.backend.last.settle();
    await join;
    expect(h.statuses).toEqual(["connecting", "connected"]);
    expect(h.backend.rooms.slice(0, 2).every((r) => r.listener === null)).toBe(true);
    expect(h.sounds).toEqual(["voiceJoin"]);
    expect(h.session.getRoom()).toBe(h.backend.last);
  });

  it("three refusals report the connection text, leave the channel and tell the service", async () => {
    setCurrentVoiceChannel(7); // the voice actions set it at voice_join
    upsertVoiceUser({ channel_id: 7, user_id: 1, username: "me" } as VoiceStatePayload);
    const join = h.session.handleVoiceToken("tok", "wss://m/", 7);
    for (let i = 0; i < 3; i++) {
      await flush();
      h.backend.last.settle(new Error("refused"));
      await vi.advanceTimersByTimeAsync(CONNECT_RETRY_DELAY_MS);
    }
    await join;
    expect(h.errors).toEqual([VOICE_TEXTS.joinFailed]);
    expect(h.sounds).toEqual(["voiceConnectError"]);
    expect(types()).toEqual(["voice_leave"]);
    const s = voiceStore.getState();
    expect([s.voiceConnectStatus, s.currentChannelId, s.voiceUsers.get(7)?.has(1) ?? false]).toEqual([
      "idle",
      null,
      false,
    ]);
    expect(h.session.getRoom()).toBeNull();
  });

  it("tokens for A, B, C while A connects: A gives up, B is superseded, C joins", async () => {
    const a = h.session.handleVoiceToken("ta", "wss://m/", 1);
    await flush();
    void h.session.handleVoiceToken("tb", "wss://m/", 2);
    void h.session.handleVoiceToken("tc", "wss://m/", 3);
    expect(h.logs.find((l) => l.message === "voice_switch_superseded")?.data).toEqual({ from: 2, to: 3 });
    h.backend.rooms[0].settle();
    await a;
    expect(aborts()).toEqual(["stale_after_connect"]);
    expect(h.backend.rooms[0].disconnects).toBe(1);
    await flush();
    expect(h.backend.rooms).toHaveLength(2);
    expect(h.backend.last.connects[0].token).toBe("tc");
    h.backend.last.settle();
    await flush();
    expect(voiceStore.getState().voiceConnectStatus).toBe("connected");
    expect(h.backend.rooms).toHaveLength(2);
  });

  it("a second token for the channel being joined is dropped once connected", async () => {
    const a = h.session.handleVoiceToken("t1", "wss://m/", 5);
    await flush();
    void h.session.handleVoiceToken("t2", "wss://m/", 5);
    h.backend.last.settle();
    await a;
    await flush();
    expect(messages()).toContain("voice_switch_dedup");
    expect(h.backend.rooms).toHaveLength(1);
  });

  it("a token for the connected channel only refreshes it and restarts the 23-hour timer", async () => {
    await joinConnected(7);
    await vi.advanceTimersByTimeAsync(TOKEN_REFRESH_MS - 1000);
    await h.session.handleVoiceToken("newer", "wss://m/", 7);
    expect(h.backend.rooms).toHaveLength(1);
    expect(h.backend.last.state).toBe("connected");
    await vi.advanceTimersByTimeAsync(TOKEN_REFRESH_MS - 1);
    expect(types()).not.toContain("voice_token_refresh");
    await vi.advanceTimersByTimeAsync(1);
    expect(types()).toEqual(["voice_token_refresh"]);
  });

  it("joining the channel whose room is still connected (the service restarted) shows it connected again", async () => {
    await joinConnected(7);
    setVoiceConnectStatus("connecting"); // as the voice actions do on a join
    await h.session.handleVoiceToken("after-restart", "wss://m/", 7);
    expect(voiceStore.getState().voiceConnectStatus).toBe("connected");
    expect(h.backend.rooms).toHaveLength(1);
  });

  it.each([
    ["connected in it: the room goes and the user is told", "connected", 7, 1, [VOICE_TEXTS.lostDisconnected]],
    ["reconnecting to it: the reconnect stops too", "reconnecting", 7, 1, [VOICE_TEXTS.lostDisconnected]],
    ["connected in another channel: nothing", "connected", 8, 0, []],
  ] as const)("the service ending the call's channel, %s", async (_what, phase, channelId, disconnects, errors) => {
    await joinConnected(7);
    const room = h.backend.last;
    if (phase === "reconnecting") room.listener!.disconnected("SIGNAL_CLOSE", false);
    h.session.endedByService(channelId);
    await vi.advanceTimersByTimeAsync(AUTO_RECONNECT_DELAY_MS * 3);
    expect(h.backend.rooms).toHaveLength(1);
    expect(room.disconnects).toBe(disconnects);
    expect(h.errors).toEqual(errors);
    expect(types()).toEqual([]); // the service already has the user out
    expect(voiceStore.getState().voiceConnectStatus).toBe(errors.length ? "idle" : "connected");
  });

  it("a token for another channel leaves the connected room without voice_leave", async () => {
    await joinConnected(7);
    void h.session.handleVoiceToken("t2", "wss://m/", 8);
    await flush();
    expect(h.backend.rooms[0].disconnects).toBe(1);
    expect(h.sounds).toEqual(["voiceJoin", "voiceLeave"]);
    expect(types()).toEqual([]);
    h.backend.last.settle();
    await flush();
  });
});

describe("microphone at join", () => {
  it.each([
    ["NotAllowedError", VOICE_TEXTS.micDenied],
    ["NotFoundError", VOICE_TEXTS.micNotFound],
    ["NotReadableError", VOICE_TEXTS.micUnavailable],
  ])("%s joins listen-only with its text", async (name, text) => {
    const join = h.session.handleVoiceToken("tok", "wss://m/", 7);
    await flush();
    h.backend.last.micError = namedError(name);
    h.backend.last.settle();
    await join;
    expect(h.errors).toEqual([text]);
    expect(voiceStore.getState().listenOnly).toBe(true);
    expect(voiceStore.getState().voiceConnectStatus).toBe("connected");
  });

  it("a muted join publishes nothing until the first unmute", async () => {
    setLocalMuted(true);
    await joinConnected(7);
    const room = h.backend.last;
    expect(room.micEnabled).toBe(false);
    expect(voiceStore.getState().listenOnly).toBe(false);
    h.session.setMuted(false);
    await flush();
    expect(room.micEnabled).toBe(true);
    expect(messages()).toContain("Mic published (first unmute)");
    h.session.setMuted(true);
    expect(room.muteCalls).toEqual([false, true]);
    expect(h.sounds).toEqual(["voiceJoin", "micUnmute", "micMute"]);
  });

  it.each([
    ["at join", false],
    ["at the first unmute", true],
  ])("the microphone's sender carries the gate's graph from its first sample (%s)", async (_, joinMuted) => {
    setLocalMuted(joinMuted);
    await joinConnected(7);
    if (joinMuted) {
      h.session.setMuted(false);
      await flush();
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(h.backend.last.mic?.live).toBe(true);
    expectGraphOnEverySender(h.backend.last, h.session.audioPipeline);
  });

  it.each([
    ["present: captured exactly", ["default", "usb-mic"], "usb-mic", false],
    ["gone before the join: the default, with a warning", ["default"], "default", true],
  ])("a saved microphone %s", async (_, inputs, captured, warned) => {
    setPref("audioInputDevice", "usb-mic");
    const join = h.session.handleVoiceToken("tok", "wss://m/", 7);
    await flush();
    h.backend.last.inputs = inputs;
    h.backend.last.settle();
    await join;
    const mic = h.backend.last.mic!;
    expect([mic.deviceId, mic.live]).toEqual([captured, true]);
    expect(messages().includes(SAVED_INPUT_UNAVAILABLE)).toBe(warned);
    expect(h.errors).toEqual([]);
    expect(voiceStore.getState().listenOnly).toBe(false);
  });

  it("a muted join gets the channel's bitrate and noise suppression at its first unmute, a reconnect keeps the bitrate", async () => {
    voiceStore.setState((s) => ({ ...s, voiceConfigs: new Map([[7, { bitrate: 96_000 } as VoiceConfig]]) }));
    setPref("enhancedNoiseSuppression", true);
    const suppress = vi.spyOn(h.session.audioPipeline, "applyNoiseSuppressor").mockResolvedValue(undefined);
    setLocalMuted(true);
    await joinConnected(7);
    expect(suppress).not.toHaveBeenCalled();
    h.session.setMuted(false);
    await flush();
    expect(h.backend.last.mic!.sender!.maxBitrate).toBe(96_000);
    expect(suppress).toHaveBeenCalledTimes(1);

    h.backend.last.listener!.disconnected("SIGNAL_CLOSE", false);
    await vi.advanceTimersByTimeAsync(AUTO_RECONNECT_DELAY_MS);
    h.backend.last.settle();
    await flush();
    expect(voiceStore.getState().voiceConnectStatus).toBe("connected");
    expect(h.backend.last.mic!.sender!.maxBitrate).toBe(96_000);
    expect(suppress).toHaveBeenCalledTimes(2);
  });

  it("retrying the microphone leaves listen-only, or says it is still unavailable", async () => {
    const join = h.session.handleVoiceToken("tok", "wss://m/", 7);
    await flush();
    h.backend.last.micError = namedError("NotAllowedError");
    h.backend.last.settle();
    await join;
    await h.session.retryMicPermission();
    expect(h.errors.at(-1)).toBe(VOICE_TEXTS.micStillUnavailable);
    h.backend.last.micError = null;
    await h.session.retryMicPermission();
    expect(voiceStore.getState().listenOnly).toBe(false);
    expect(h.backend.last.micEnabled).toBe(true);
  });
});

describe("auto-reconnect", () => {
  it("a room lost between its connect and the end of the set-up is reconnected, not shown as connected", async () => {
    const join = h.session.handleVoiceToken("tok", "wss://m/", 7);
    await flush();
    const room = h.backend.last;
    const publish = room.publishMicrophone.bind(room);
    room.publishMicrophone = async (device) => {
      room.listener!.disconnected("SIGNAL_CLOSE", false);
      return publish(device);
    };
    room.settle();
    await join;
    expect(voiceStore.getState().voiceConnectStatus).toBe("retrying");
    await vi.advanceTimersByTimeAsync(AUTO_RECONNECT_DELAY_MS);
    expect(h.backend.rooms).toHaveLength(2);
    h.backend.last.settle();
    await flush();
    expect(voiceStore.getState().voiceConnectStatus).toBe("connected");
  });

  it("waits 3 s, tries, waits 3 s, tries, then sends voice_leave and the failure text", async () => {
    await joinConnected(7);
    h.backend.last.listener!.disconnected("SIGNAL_CLOSE", false);
    expect(voiceStore.getState().voiceConnectStatus).toBe("retrying");
    expect(h.backend.rooms).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(AUTO_RECONNECT_DELAY_MS - 1);
    expect(h.backend.rooms).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.backend.rooms).toHaveLength(2);
    expect(h.backend.last.connects[0].token).toBe("tok");
    h.backend.last.settle(new Error("down"));
    await vi.advanceTimersByTimeAsync(AUTO_RECONNECT_DELAY_MS);
    expect(h.backend.rooms).toHaveLength(3);
    h.backend.last.settle(new Error("down"));
    await flush();
    expect(types()).toEqual(["voice_leave"]);
    expect(h.errors).toEqual([VOICE_TEXTS.lostReconnectFailed]);
    expect(voiceStore.getState().voiceConnectStatus).toBe("idle");
  });

  it("a success asks for a fresh token at once and plays no join sound", async () => {
    await joinConnected(7);
    h.backend.last.listener!.disconnected("SIGNAL_CLOSE", false);
    await vi.advanceTimersByTimeAsync(AUTO_RECONNECT_DELAY_MS);
    h.backend.last.settle();
    await flush();
    expect(voiceStore.getState().voiceConnectStatus).toBe("connected");
    expect(types()).toEqual(["voice_token_refresh"]);
    expect(h.sounds).toEqual(["voiceJoin"]);
  });

  it("a leave during the delay creates no room", async () => {
    await joinConnected(7);
    h.backend.last.listener!.disconnected("SIGNAL_CLOSE", false);
    h.session.leaveVoice(true);
    await vi.advanceTimersByTimeAsync(AUTO_RECONNECT_DELAY_MS * 3);
    expect(h.backend.rooms).toHaveLength(1);
    expect(types()).toEqual(["voice_leave"]);
  });

  it("a disconnect the page asked for is no loss", async () => {
    await joinConnected(7);
    h.backend.last.listener!.disconnected("CLIENT_INITIATED", true);
    expect(h.errors).toEqual([]);
    expect(voiceStore.getState().voiceConnectStatus).toBe("idle");
  });
});

describe("first-join calibration", () => {
  it("a new user is calibrated once, from the join on; leaving at once, without a detector, measures nothing", async () => {
    localStorage.clear();
    await joinConnected(7);
    expect(getPref("voiceAutoCalibrated")).toBe(true);
    h.session.leaveVoice();
    await vi.advanceTimersByTimeAsync(15_000);
    // No reading was of the microphone: the default stays, and nothing is said.
    const stored = (name: string) => localStorage.getItem(`zorvane:settings:${name}`);
    expect([stored("voiceSensitivity"), stored("adaptiveVoiceMargin")]).toEqual([null, null]);
    expect(messages()).toContain("Auto-calibration timed out — no RMS samples");
    await joinConnected(8);
    expect(messages().filter((m) => m === "First voice join for new user — running auto-calibration")).toHaveLength(1);
    h.session.cleanupAll();
    await vi.runAllTimersAsync(); // the toast and storage events
  });
});
