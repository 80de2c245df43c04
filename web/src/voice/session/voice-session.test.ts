import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { subscribeLogs, type LogEntry } from "../../base/logger";
import { authStore } from "../../link/stores/auth";
import { setCurrentVoiceChannel, setLocalMuted, upsertVoiceUser, voiceStore } from "../../link/stores/voice";
import { getPref, setPref as storePref } from "../../presentation/prefs";
import {
  namedError,
  remoteParticipant,
  remotePublication,
  remoteTrack,
  ScriptedBackend,
} from "../../testing/scripted-room";
import {
  AUTO_RECONNECT_DELAY_MS,
  CONNECT_RETRY_DELAY_MS,
  hostPart,
  TOKEN_REFRESH_MS,
  VOICE_TEXTS,
  VoiceSession,
} from "./voice-session";

// jsdom announces a storage write on a timer of its own: run it at once.
function setPref(name: string, value: string | boolean): void {
  storePref(name, value);
  vi.advanceTimersByTime(0);
}

interface Harness {
  session: VoiceSession;
  backend: ScriptedBackend;
  sent: { type: string; payload: unknown }[];
  errors: string[];
  sounds: string[];
  relayCalls: string[];
  logs: LogEntry[];
  statuses: string[];
}

let h: Harness;
let unsubscribeLogs: () => void;

function setup(): Harness {
  const backend = new ScriptedBackend();
  const sent: Harness["sent"] = [];
  const errors: string[] = [];
  const sounds: string[] = [];
  const relayCalls: string[] = [];
  const logs: LogEntry[] = [];
  const statuses: string[] = [];
  let port = 40000;
  const soundSpy = (name: string) => () => void sounds.push(name);
  const session = new VoiceSession({
    backend,
    startRelay: async (remoteHost) => {
      relayCalls.push(remoteHost);
      return ++port;
    },
    stopRelay: async () => undefined,
    sounds: Object.fromEntries(
      [
        "voiceJoin",
        "voiceLeave",
        "voiceConnectError",
        "peerVoiceJoin",
        "peerVoiceLeave",
        "micMute",
        "micUnmute",
        "deafen",
        "undeafen",
      ].map((n) => [n, soundSpy(n)]),
    ),
    mediaStream: (tracks) => ({ tracks }) as unknown as MediaStream,
  });
  session.setWsClient({ send: (m) => (sent.push(m), "id") });
  session.setOnError((t) => errors.push(t));
  unsubscribeLogs = subscribeLogs((e) => logs.push(e));
  voiceStore.subscribe(() => {
    const s = voiceStore.getState().voiceConnectStatus;
    if (statuses.at(-1) !== s) statuses.push(s);
  });
  return { session, backend, sent, errors, sounds, relayCalls, logs, statuses };
}

const flush = async (): Promise<void> => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const messages = (): string[] => h.logs.map((l) => l.message);
const aborts = (): unknown[] =>
  h.logs.filter((l) => l.message === "voice_switch_aborted").map((l) => (l.data as { reason: string }).reason);
const types = (): string[] => h.sent.map((m) => m.type);

async function joinConnected(channelId = 7): Promise<void> {
  const join = h.session.handleVoiceToken("tok", "wss://media.example/", channelId);
  await flush();
  h.backend.last.settle();
  await join;
}

beforeEach(() => {
  vi.useFakeTimers();
  // No first-join calibration in these tests.
  setPref("voiceAutoCalibrated", true);
  authStore.setState((s) => ({ ...s, user: { id: 1, username: "me" } as never }));
  h = setup();
});

afterEach(() => {
  h.session.leaveVoice(false, false);
  unsubscribeLogs();
});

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
  it("retries twice 2 s apart: connecting, retrying, connected", async () => {
    const join = h.session.handleVoiceToken("tok", "wss://m/", 7);
    await flush();
    h.backend.last.settle(new Error("refused"));
    await flush();
    expect(voiceStore.getState().voiceConnectStatus).toBe("retrying");
    await vi.advanceTimersByTimeAsync(CONNECT_RETRY_DELAY_MS);
    h.backend.last.settle(new Error("refused"));
    await vi.advanceTimersByTimeAsync(CONNECT_RETRY_DELAY_MS);
    expect(h.backend.rooms).toHaveLength(3);
    h.backend.last.settle();
    await join;
    expect(h.statuses).toEqual(["connecting", "retrying", "connected"]);
    expect(h.backend.rooms.slice(0, 2).every((r) => r.listener === null)).toBe(true);
    expect(h.sounds).toEqual(["voiceJoin"]);
    expect(h.session.getRoom()).toBe(h.backend.last);
  });

  it("three refusals report the connection text and send no voice_leave", async () => {
    const join = h.session.handleVoiceToken("tok", "wss://m/", 7);
    for (let i = 0; i < 3; i++) {
      await flush();
      h.backend.last.settle(new Error("refused"));
      await vi.advanceTimersByTimeAsync(CONNECT_RETRY_DELAY_MS);
    }
    await join;
    expect(h.errors).toEqual([VOICE_TEXTS.joinFailed]);
    expect(h.sounds).toEqual(["voiceConnectError"]);
    expect(types()).not.toContain("voice_leave");
    expect(voiceStore.getState().voiceConnectStatus).toBe("idle");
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
    expect(room.muteCalls).toEqual([true]);
    expect(h.sounds).toEqual(["voiceJoin", "micUnmute", "micMute"]);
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

describe("speaking", () => {
  it("holds the own flag 600 ms after the gate closes, and remote flags the same way", async () => {
    setCurrentVoiceChannel(7);
    await joinConnected(7);
    upsertVoiceUser({ channel_id: 7, user_id: 1, username: "me" });
    upsertVoiceUser({ channel_id: 7, user_id: 2, username: "two" });
    const speaking = (id: number) => voiceStore.getState().voiceUsers.get(7)?.get(id)?.speaking;
    h.session.audioPipeline.onVadStateChange!(true);
    h.session.audioPipeline.onVadStateChange!(false);
    await vi.advanceTimersByTimeAsync(599);
    expect(speaking(1)).toBe(true);
    h.session.audioPipeline.onVadStateChange!(true);
    h.session.audioPipeline.onVadStateChange!(false);
    await vi.advanceTimersByTimeAsync(600);
    expect(speaking(1)).toBe(false);

    const room = h.backend.last;
    room.listener!.activeSpeakersChanged(["user-2", "bot"]);
    expect(speaking(2)).toBe(true);
    room.listener!.activeSpeakersChanged([]);
    await vi.advanceTimersByTimeAsync(300);
    room.listener!.activeSpeakersChanged(["user-2"]);
    await vi.advanceTimersByTimeAsync(600);
    expect(speaking(2)).toBe(true);
    room.listener!.activeSpeakersChanged([]);
    await vi.advanceTimersByTimeAsync(600);
    expect(speaking(2)).toBe(false);
  });
});

describe("remote tracks", () => {
  it("audio arriving while deafened is unsubscribed at once; video goes to the callback", async () => {
    await joinConnected(7);
    const videos: [number, boolean][] = [];
    h.session.setOnRemoteVideo((id, _stream, screen) => videos.push([id, screen]));
    h.session.setDeafened(true);
    const pub = remotePublication("microphone", "audio");
    h.backend.last.listener!.trackSubscribed(remoteTrack("audio"), pub, remoteParticipant(2));
    expect(pub.subscribed).toEqual([false]);
    h.backend.last.listener!.trackSubscribed(
      remoteTrack("video"),
      remotePublication("screen_share", "video"),
      remoteParticipant(3),
    );
    expect(videos).toEqual([[3, true]]);
  });
});

describe("camera and screen share", () => {
  it("without a room: 'Join a voice channel first'", async () => {
    await h.session.enableCamera();
    await h.session.enableScreenshare();
    expect(h.errors).toEqual([VOICE_TEXTS.joinFirst, VOICE_TEXTS.joinFirst]);
  });

  it("enabling the camera twice unpublishes and stops the first track", async () => {
    setPref("streamQuality", "low");
    await joinConnected(7);
    await h.session.enableCamera();
    await h.session.enableCamera();
    const [first, second] = h.backend.captured;
    expect(h.backend.last.unpublished).toEqual([first]);
    expect(first.stopped).toBe(true);
    expect(second.stopped).toBe(false);
    expect(h.backend.cameraRequests[0].resolution).toEqual({ width: 640, height: 360, frameRate: 20 });
    expect(h.backend.last.published[0].options).toEqual({
      source: "camera",
      simulcast: true,
      videoEncoding: { maxBitrate: 600_000, maxFramerate: 15 },
    });
    expect(voiceStore.getState().localCamera).toBe(true);
    expect(h.sent).toContainEqual({ type: "voice_camera", payload: { enabled: true } });
  });

  it("a publish that fails after capture stops the camera and leaves the flag off", async () => {
    await joinConnected(7);
    h.backend.last.publishError = new Error("publish timed out");
    await h.session.enableCamera();
    expect(h.backend.captured[0].stopped).toBe(true);
    expect(voiceStore.getState().localCamera).toBe(false);
    expect(h.errors).toEqual([VOICE_TEXTS.cameraFailed]);
    expect(types()).toEqual([]);
  });

  it.each([
    ["camera", "NotAllowedError", VOICE_TEXTS.cameraDenied],
    ["camera", "NotFoundError", VOICE_TEXTS.cameraNotFound],
    ["screen", "NotAllowedError", VOICE_TEXTS.screenDenied],
    ["screen", "NotReadableError", VOICE_TEXTS.screenFailed],
  ])("%s %s reports its text", async (what, name, text) => {
    await joinConnected(7);
    if (what === "camera") {
      h.backend.cameraError = namedError(name);
      await h.session.enableCamera();
    } else {
      h.backend.screenError = namedError(name);
      await h.session.enableScreenshare();
    }
    expect(h.errors).toEqual([text]);
    expect(voiceStore.getState().localScreenshare).toBe(false);
    expect(voiceStore.getState().localCamera).toBe(false);
  });

  it.each([
    [true, ["screen_share", "screen_share_audio"]],
    [false, ["screen_share"]],
  ])("a screen capture with audio %s publishes %j", async (audio, sources) => {
    await joinConnected(7);
    h.backend.screenHasAudio = audio;
    await h.session.enableScreenshare();
    expect(h.backend.last.published.map((p) => p.options.source)).toEqual(sources);
    expect(h.backend.screenRequests[0]).toEqual({
      audio: true,
      resolution: { width: 1920, height: 1080, frameRate: 30 },
      contentHint: "detail",
    });
  });

  it("a screen share whose second publish fails unpublishes the first and stops both", async () => {
    await joinConnected(7);
    const room = h.backend.last;
    const publish = room.localParticipant.publishTrack;
    let n = 0;
    room.localParticipant.publishTrack = async (track, options) => {
      if (++n === 2) throw new Error("no");
      return publish(track, options);
    };
    await h.session.enableScreenshare();
    expect(room.unpublished).toEqual([h.backend.captured[0]]);
    expect(h.backend.captured.every((t) => t.stopped)).toBe(true);
    expect(voiceStore.getState().localScreenshare).toBe(false);
  });

  it("disabling while nothing is published still tells the service", async () => {
    await h.session.disableCamera();
    await h.session.disableScreenshare();
    expect(h.sent).toEqual([
      { type: "voice_camera", payload: { enabled: false } },
      { type: "voice_screenshare", payload: { enabled: false } },
    ]);
  });

  it("leaving stops the captured tracks", async () => {
    await joinConnected(7);
    await h.session.enableCamera();
    h.session.leaveVoice(false);
    expect(h.backend.captured[0].stopped).toBe(true);
    expect(voiceStore.getState().localCamera).toBe(false);
  });
});

describe("room options", () => {
  it("follow the quality and the capture preferences", async () => {
    setPref("streamQuality", "source");
    setPref("autoGainControl", true);
    setCurrentVoiceChannel(null);
    await joinConnected(7);
    const o = h.backend.last.options;
    // The page mixes remote audio itself: the library's own mix would play every track a second time.
    expect([o.adaptiveStream, o.dynacast, o.webAudioMix]).toEqual([false, false, false]);
    expect(o.audioCaptureDefaults).toEqual({ echoCancellation: true, noiseSuppression: true, autoGainControl: true });
    expect(o.publishDefaults).toEqual({
      audioPreset: { maxBitrate: 64000 },
      dtx: false,
      red: true,
      videoEncoding: { maxBitrate: 8_000_000, maxFramerate: 30 },
      screenShareEncoding: { maxBitrate: 10_000_000, maxFramerate: 30 },
    });
  });
});

describe("first-join calibration", () => {
  it("a new user is calibrated once, from the join on, also after leaving at once without a detector", async () => {
    localStorage.clear();
    await joinConnected(7);
    expect(getPref("voiceAutoCalibrated", false)).toBe(true);
    h.session.leaveVoice();
    await vi.advanceTimersByTimeAsync(4100);
    // Only silence was measured: the Part's result for it.
    expect([getPref("voiceSensitivity", 0), getPref("adaptiveVoiceMargin", 0)]).toEqual([90, 2.5]);
    await joinConnected(8);
    expect(messages().filter((m) => m === "First voice join for new user — running auto-calibration")).toHaveLength(1);
    h.session.cleanupAll();
    await vi.runAllTimersAsync(); // the toast and storage events
  });
});
