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
} from "./voice-session";

useVoiceSessionHarness();

type Phase = "idle" | "joining" | "connected" | "reconnecting";
type Event = "join" | "connected" | "failed" | "lost" | "leave" | "mediaLost" | "mediaBack";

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
  else if (event === "mediaBack") (h.backend.last.listener?.reconnecting(), h.backend.last.listener?.reconnected());
  else h.session.leaveVoice();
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
