// The connection's phases as the session really moves between them: each phase
// reached through real joins, connects and losses, then each event applied, and
// the connect status read (idle, connecting, connected, retrying stand for idle,
// joining, connected, reconnecting).
import { describe, expect, it, vi } from "vitest";
import { voiceStore } from "../../link/stores/voice";
import { flush, h, joinConnected, useVoiceSessionHarness } from "../../testing/voice-session-harness";
import {
  AUTO_RECONNECT_ATTEMPTS,
  AUTO_RECONNECT_DELAY_MS,
  CONNECT_RETRY_DELAY_MS,
  CONNECT_TRIES,
  PUBLICATION_CHECK_MS,
} from "./voice-session";
import { PATH_POLL_MS, PATH_SILENCE_MS } from "./media-path";

useVoiceSessionHarness();

type Phase = "idle" | "joining" | "connected" | "reconnecting";
type Event = "join" | "connected" | "failed" | "lost" | "leave" | "mediaLost" | "mediaBack" | "pathSilent" | "pathBack";

const status = () => voiceStore.getState().voiceConnectStatus;

async function reach(phase: Phase): Promise<void> {
  if (phase === "idle") return;
  if (phase === "joining") {
    void h.session.handleVoiceToken("tok", "wss://m/", 7);
    await flush();
    return;
  }
  await joinConnected(7);
  if (phase === "reconnecting") h.backend.last.listener!.disconnected("SIGNAL_CLOSE", false);
}

/** Settles the pending connect of a join or of a reconnect attempt, with success or failure. */
async function settle(from: Phase, error?: Error): Promise<void> {
  if (from === "reconnecting") {
    for (let n = 0; n < (error ? AUTO_RECONNECT_ATTEMPTS : 1); n++) {
      await vi.advanceTimersByTimeAsync(AUTO_RECONNECT_DELAY_MS);
      h.backend.last.settle(error);
      await flush();
    }
    return;
  }
  for (let n = 0; n < (error ? CONNECT_TRIES : 1); n++) {
    h.backend.last.settle(error);
    await flush();
    if (error && n < CONNECT_TRIES - 1) await vi.advanceTimersByTimeAsync(CONNECT_RETRY_DELAY_MS);
  }
}

async function apply(from: Phase, event: Event): Promise<void> {
  if (event === "join") void h.session.handleVoiceToken("tok8", "wss://m/", 8);
  else if (event === "connected") await settle(from);
  else if (event === "failed") await settle(from, new Error("refused"));
  else if (event === "lost") h.backend.last.listener?.disconnected("SIGNAL_CLOSE", false);
  // The library's own recovery of the room's media path (its Reconnecting / SignalReconnecting, then Reconnected).
  else if (event === "mediaLost") h.backend.last.listener?.signalReconnecting();
  else if (event === "mediaBack") {
    const room = h.backend.last;
    room.listener?.reconnecting();
    room.serverSays();
    room.listener?.reconnected();
  } else if (event === "pathSilent" || event === "pathBack") {
    // The room's transport is up, and nothing arrives on it; then something does.
    const room = h.backend.last;
    const pair = (received: number) =>
      new Map([["CP", { type: "candidate-pair", state: "succeeded", responsesReceived: received }]]);
    room.transportStats = pair(1);
    await vi.advanceTimersByTimeAsync(PATH_SILENCE_MS + PATH_POLL_MS);
    if (event === "pathBack") {
      room.transportStats = pair(2);
      await vi.advanceTimersByTimeAsync(PATH_POLL_MS);
    }
  } else h.session.leaveVoice();
  await flush();
}

// What cannot happen in a phase (nothing to settle when idle or connected) is left out.
const table: [Phase, Event, string][] = [
  ["idle", "join", "connecting"],
  ["idle", "leave", "idle"],
  ["joining", "join", "connecting"], // queued behind the running join
  ["joining", "connected", "connected"],
  ["joining", "failed", "idle"],
  ["joining", "lost", "connecting"], // the join's own tries deal with it
  ["joining", "leave", "idle"],
  ["connected", "join", "connecting"],
  ["connected", "lost", "retrying"],
  ["connected", "leave", "idle"],
  ["connected", "mediaLost", "retrying"], // nothing flows while the library recovers
  ["connected", "mediaBack", "connected"],
  ["connected", "pathSilent", "retrying"], // nothing arrives on the path, whatever the library says
  ["connected", "pathBack", "connected"],
  ["joining", "mediaLost", "connecting"],
  ["reconnecting", "join", "connecting"],
  ["reconnecting", "connected", "connected"],
  ["reconnecting", "failed", "idle"],
  ["reconnecting", "lost", "retrying"], // the reconnect owns its rooms' failures
  ["reconnecting", "leave", "idle"],
];

describe("the connection's phases", () => {
  it.each(table)("%s + %s → %s", async (from, event, expected) => {
    await reach(from);
    await apply(from, event);
    expect(status()).toBe(expected);
    h.session.leaveVoice(false, false);
    await vi.runAllTimersAsync();
  });
});

describe("after the library recovered the room by itself", () => {
  type Account = "lists them" | "lists them later" | "lists none" | "sends none";
  // The server's account of the own participant after the loss, and what the call becomes.
  const cases: [Account, "connected" | "reconnected afresh"][] = [
    ["lists them", "connected"],
    ["lists them later", "connected"],
    // A restarted server that took the resume of a session it no longer holds.
    ["lists none", "reconnected afresh"],
    ["sends none", "reconnected afresh"],
  ];

  it.each(cases)("the server's account %s: %s", async (account, outcome) => {
    await joinConnected(7);
    const room = h.backend.last;
    room.serverSays(); // before the loss it held the microphone
    expect(room.localParticipant.publications().map((p) => p.trackSid)).toEqual(["TR_mic"]);
    room.listener!.signalReconnecting();
    if (account === "lists them") room.serverSays();
    if (account === "lists none") room.serverSays([]);
    room.listener!.reconnected();
    await flush();
    if (account === "lists them") {
      expect(status()).toBe("connected");
      return;
    }
    // Nothing flows to the others until the server shows it holds the tracks.
    expect(status()).toBe("retrying");
    await vi.advanceTimersByTimeAsync(PUBLICATION_CHECK_MS / 2);
    expect(status()).toBe("retrying");
    if (account === "lists them later") {
      room.serverSays();
      await vi.advanceTimersByTimeAsync(PUBLICATION_CHECK_MS);
      expect(status()).toBe("connected");
      expect(h.backend.rooms).toHaveLength(1);
      return;
    }
    await vi.advanceTimersByTimeAsync(PUBLICATION_CHECK_MS / 2);
    expect(room.disconnects).toBe(1);
    expect(status()).toBe("retrying");
    await vi.advanceTimersByTimeAsync(AUTO_RECONNECT_DELAY_MS);
    expect(h.backend.rooms).toHaveLength(2);
    h.backend.last.settle();
    await flush();
    expect(status()).toBe("connected");
    expect(h.backend.last.micSenders).toHaveLength(1);
  });

  it("a second loss during the check starts it again, and the account must come after the first loss", async () => {
    await joinConnected(7);
    const room = h.backend.last;
    room.serverSays();
    room.listener!.signalReconnecting();
    room.listener!.reconnected();
    await vi.advanceTimersByTimeAsync(PUBLICATION_CHECK_MS - 100);
    room.listener!.reconnecting();
    await vi.advanceTimersByTimeAsync(PUBLICATION_CHECK_MS);
    // Lost again: no deadline runs while the library is still recovering.
    expect(room.disconnects).toBe(0);
    expect(status()).toBe("retrying");
    room.serverSays();
    room.listener!.reconnected();
    await flush();
    expect(status()).toBe("connected");
  });
});
