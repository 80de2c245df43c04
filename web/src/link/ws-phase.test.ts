import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { propertyOptions } from "../testing/property-runs";
import { createLinkPhase, isLive, isOpen, nextLinkPhase, stateOf, type LinkEvent, type LinkPhase } from "./ws-phase";

const error = { kind: "cert-store" as const, message: "failed to open certs store: x" };
const info = { host: "h:8443", fingerprint: "AA", status: "mismatch", message: "Stored: BB" };
const idle: LinkPhase = { kind: "idle", generation: 4 };
const connecting: LinkPhase = { kind: "connecting", generation: 4, attempt: 2 };
const open: LinkPhase = { kind: "open", generation: 4, attempt: 2 };
const connected: LinkPhase = { kind: "connected", generation: 4, attempt: 0 };
const unsettled: LinkPhase = { kind: "connected", generation: 4, attempt: 2 };
const waiting: LinkPhase = { kind: "waiting", generation: 4, attempt: 2 };
const blocked: LinkPhase = { kind: "cert-blocked", generation: 4 };
const fault: LinkPhase = { kind: "fault", generation: 4, error };

describe("message connection phase", () => {
  it.each<[string, LinkPhase, LinkEvent, LinkPhase]>([
    // A connect supersedes whatever ran and keeps counting a reconnection under way.
    ["idle, connect", idle, { type: "connect" }, { kind: "connecting", generation: 5, attempt: 0 }],
    ["waiting, connect", waiting, { type: "connect" }, { kind: "connecting", generation: 5, attempt: 2 }],
    ["fault, connect: cleared", fault, { type: "connect" }, { kind: "connecting", generation: 5, attempt: 0 }],
    ["waiting, retry", waiting, { type: "retry" }, { kind: "connecting", generation: 5, attempt: 3 }],
    ["idle, retry: ignored", idle, { type: "retry" }, idle],
    ["connecting, relay open", connecting, { type: "relay-open" }, open],
    ["waiting, relay open (a replaced close came first)", waiting, { type: "relay-open" }, open],
    ["idle, relay open: ignored", idle, { type: "relay-open" }, idle],
    // Attempts count on until the first state arrived: a failure before it waits longer.
    ["open, auth ok: attempts kept", open, { type: "auth-ok" }, unsettled],
    ["connected, ready: attempts reset", unsettled, { type: "ready" }, connected],
    ["open, ready: ignored", open, { type: "ready" }, open],
    ["connected before ready, drop", unsettled, { type: "drop" }, waiting],
    ["connecting, auth ok: ignored", connecting, { type: "auth-ok" }, connecting],
    // Only a wanted connection plans a reconnection.
    ["connected, drop", connected, { type: "drop" }, { kind: "waiting", generation: 4, attempt: 0 }],
    ["open, drop", open, { type: "drop" }, waiting],
    ["waiting, drop", waiting, { type: "drop" }, waiting],
    ["idle, drop", idle, { type: "drop" }, idle],
    ["cert blocked, drop", blocked, { type: "drop" }, blocked],
    ["fault, drop", fault, { type: "drop" }, fault],
    ["connected, end", connected, { type: "end" }, { kind: "idle", generation: 5 }],
    ["waiting, end", waiting, { type: "end" }, { kind: "idle", generation: 5 }],
    ["open, certificate mismatch", open, { type: "cert-mismatch", info }, blocked],
    ["cert blocked, accepted", blocked, { type: "cert-accepted" }, idle],
    ["connected, accepted: ignored", connected, { type: "cert-accepted" }, connected],
    ["connecting, store fault", connecting, { type: "store-fault", error }, fault],
  ])("%s", (_n, phase, event, expected) => {
    expect(nextLinkPhase(phase, event)).toEqual(expected);
  });

  // What the user is told follows from what the phase does, not from a table of kinds.
  const meaning = (p: LinkPhase): string => {
    const changes = (event: LinkEvent): boolean => nextLinkPhase(p, event) !== p;
    if (!isLive(p)) return "disconnected";
    if (changes({ type: "retry" })) return "reconnecting";
    if (!isOpen(p)) return "connecting";
    return changes({ type: "auth-ok" }) ? "authenticating" : "connected";
  };
  const events = fc.constantFrom<LinkEvent>(
    ...(["connect", "retry", "relay-open", "auth-ok", "ready", "drop", "end", "cert-accepted"] as const).map(
      (type) => ({ type }) as LinkEvent,
    ),
    { type: "cert-mismatch", info },
    { type: "store-fault", error },
  );

  it("reads every phase an event sequence reaches as what the phase does", () => {
    fc.assert(
      fc.property(fc.array(events, { maxLength: 30 }), (sequence) => {
        let phase = createLinkPhase().current();
        for (const event of sequence) {
          phase = nextLinkPhase(phase, event);
          expect(stateOf(phase)).toBe(meaning(phase));
        }
      }),
      propertyOptions(0x5eed, 200),
    );
  });

  it("tells a connection's story as the user sees it", () => {
    const story: LinkEvent["type"][] = [
      "connect",
      "relay-open",
      "auth-ok",
      "ready",
      "drop",
      "retry",
      "relay-open",
      "auth-ok",
      "ready",
    ];
    let phase = createLinkPhase().current();
    const seen = story.map((type) => stateOf((phase = nextLinkPhase(phase, { type } as LinkEvent))));
    expect(seen).toEqual([
      "connecting",
      "authenticating",
      "connected",
      "connected",
      "reconnecting",
      "connecting",
      "authenticating",
      "connected",
      "connected",
    ]);
    expect(stateOf(nextLinkPhase(phase, { type: "cert-mismatch", info }))).toBe("disconnected");
  });

  it("tells every watcher each change in the order it happened, also one reported while they hear", () => {
    const holder = createLinkPhase();
    const heard: string[][] = [[], []];
    holder.watch(({ previous, next, event }) => {
      heard[0].push(`${previous.kind}>${event.type}>${next.kind}`);
      // The first watcher reacts to the open by ending the session.
      if (next.kind === "open") holder.report({ type: "end" });
    });
    holder.watch(({ previous, next, event }) => heard[1].push(`${previous.kind}>${event.type}>${next.kind}`));
    holder.report({ type: "connect" });
    holder.report({ type: "relay-open" });
    holder.report({ type: "auth-ok" });
    const expected = ["idle>connect>connecting", "connecting>relay-open>open", "open>end>idle", "idle>auth-ok>idle"];
    expect(heard).toEqual([expected, expected]);
    expect(holder.current()).toEqual({ kind: "idle", generation: 2 });
  });
});
