// The phase of the message connection, one value at a time, and its transitions.
// `generation` grows with every connect and every end, so the work of a
// superseded connect can tell it is stale; `attempt` counts reconnections, until
// a connection has delivered the service's first state: one that fails before
// (a first state too large to receive) is the same failure again, and waits longer.
// The relay and the client only report what happened; the phase decides.
import type { CertMismatchInfo, WsError, WsState } from "./ws-types";

export type LinkPhase =
  /** Never connected, or ended on purpose (disconnect, refused authentication). */
  | { kind: "idle"; generation: number }
  | { kind: "connecting"; generation: number; attempt: number }
  /** The relay is open; the auth frame is out. */
  | { kind: "open"; generation: number; attempt: number }
  | { kind: "connected"; generation: number; attempt: number }
  /** A reconnection is planned after a delay. */
  | { kind: "waiting"; generation: number; attempt: number }
  /** The service's certificate changed; nothing reconnects until it is accepted. */
  | { kind: "cert-blocked"; generation: number }
  /** A fault the user must mend (the certificate store); the next connect clears it. */
  | { kind: "fault"; generation: number; error: WsError };

export type LinkEvent =
  | { type: "connect" }
  /** The planned reconnection starts. */
  | { type: "retry" }
  | { type: "relay-open" }
  | { type: "auth-ok" }
  /** The service's first state arrived: the connection works. */
  | { type: "ready" }
  /** The connection closed, failed or went silent without being ended. */
  | { type: "drop" }
  /** Ended on purpose: disconnect, or a refused authentication. */
  | { type: "end" }
  | { type: "cert-mismatch"; info: CertMismatchInfo }
  | { type: "cert-accepted" }
  | { type: "store-fault"; error: WsError };

/** The relay holds a connection the page may send on. */
export const isOpen = (p: LinkPhase): boolean => p.kind === "open" || p.kind === "connected";

export const attemptOf = (p: LinkPhase): number =>
  p.kind === "connecting" || p.kind === "open" || p.kind === "connected" || p.kind === "waiting" ? p.attempt : 0;

/** A connection is wanted: a drop plans a reconnection. */
export const isLive = (p: LinkPhase): boolean =>
  p.kind === "connecting" || p.kind === "open" || p.kind === "connected" || p.kind === "waiting";

export function nextLinkPhase(p: LinkPhase, e: LinkEvent): LinkPhase {
  const { generation } = p;
  switch (e.type) {
    case "connect":
      return { kind: "connecting", generation: generation + 1, attempt: attemptOf(p) };
    case "retry":
      return p.kind === "waiting" ? { kind: "connecting", generation: generation + 1, attempt: p.attempt + 1 } : p;
    case "relay-open":
      // The close of a replaced connection may have planned a reconnection first.
      return p.kind === "connecting" || p.kind === "waiting" ? { kind: "open", generation, attempt: p.attempt } : p;
    case "auth-ok":
      return p.kind === "open" ? { kind: "connected", generation, attempt: p.attempt } : p;
    case "ready":
      return p.kind === "connected" ? { kind: "connected", generation, attempt: 0 } : p;
    case "drop":
      return isLive(p) ? { kind: "waiting", generation, attempt: attemptOf(p) } : p;
    case "end":
      return { kind: "idle", generation: generation + 1 };
    case "cert-mismatch":
      return { kind: "cert-blocked", generation };
    case "cert-accepted":
      return p.kind === "cert-blocked" ? { kind: "idle", generation } : p;
    case "store-fault":
      return { kind: "fault", generation, error: e.error };
  }
}

export function stateOf(p: LinkPhase): WsState {
  switch (p.kind) {
    case "connecting":
      return "connecting";
    case "open":
      return "authenticating";
    case "connected":
      return "connected";
    case "waiting":
      return "reconnecting";
    default:
      return "disconnected";
  }
}

/** One reported event with the phase before and after it. */
export interface LinkChange {
  previous: LinkPhase;
  next: LinkPhase;
  event: LinkEvent;
}

/** The one holder of the phase: everyone reports to it and reads it. */
export interface LinkPhaseHolder {
  current(): LinkPhase;
  report(event: LinkEvent): void;
  /** Hears every reported event, also one that leaves the phase as it was. */
  watch(listener: (change: LinkChange) => void): () => void;
}

export function createLinkPhase(): LinkPhaseHolder {
  let phase: LinkPhase = { kind: "idle", generation: 0 };
  const watchers = new Set<(change: LinkChange) => void>();
  // An event reported while the watchers hear another waits its turn, so every
  // watcher hears the changes in the order they happened.
  const queue: LinkChange[] = [];
  let telling = false;
  return {
    current: () => phase,
    report(event) {
      const previous = phase;
      phase = nextLinkPhase(previous, event);
      queue.push({ previous, next: phase, event });
      if (telling) return;
      telling = true;
      try {
        for (let change = queue.shift(); change; change = queue.shift())
          for (const watcher of [...watchers]) watcher(change);
      } finally {
        telling = false;
        queue.length = 0;
      }
    },
    watch(listener) {
      const entry = (change: LinkChange) => listener(change);
      watchers.add(entry);
      return () => void watchers.delete(entry);
    },
  };
}
