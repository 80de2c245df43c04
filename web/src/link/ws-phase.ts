// The phase of the message connection, one value at a time, and its transitions.
// `generation` grows with every connect and every end, so the work of a
// superseded connect can tell it is stale; `attempt` counts reconnections.
import type { WsError, WsState } from "./ws-types";

export type LinkPhase =
  /** Never connected, or ended on purpose (disconnect, refused authentication). */
  | { kind: "idle"; generation: number }
  | { kind: "connecting"; generation: number; attempt: number }
  /** The relay is open; the auth frame is out. */
  | { kind: "open"; generation: number; attempt: number }
  | { kind: "connected"; generation: number }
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
  /** The connection closed, failed or went silent without being ended. */
  | { type: "drop" }
  /** Ended on purpose: disconnect, or a refused authentication. */
  | { type: "end" }
  | { type: "cert-mismatch" }
  | { type: "cert-accepted" }
  | { type: "store-fault"; error: WsError };

export const attemptOf = (p: LinkPhase): number =>
  p.kind === "connecting" || p.kind === "open" || p.kind === "waiting" ? p.attempt : 0;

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
      return p.kind === "open" ? { kind: "connected", generation } : p;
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
