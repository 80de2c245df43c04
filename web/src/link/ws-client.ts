// The page's one message connection to the service. The socket itself lives in the
// native relay; this client authenticates every connection it opens, keeps it alive
// (a connection that stays silent for two ping periods counts as dead), checks and
// de-duplicates what arrives, and reconnects with back-off until the page
// disconnects, authentication fails, the server's certificate changed or the
// certificate store cannot be read. The parts live beside it: the phase, which both
// the client and the relay connection report to (ws-phase.ts), the relay connection
// (ws-relay.ts), the calls on its socket (ws-socket.ts), the heartbeat
// (ws-keepalive.ts), the replay after a reconnect (ws-replay.ts), the listeners
// (ws-events.ts), reading and decoding frames (ws-frames.ts, wire/) and the shapes
// they share (ws-types.ts).
import { createLogger } from "../base/logger";
import type { Envelope } from "./protocol";
import { decodeFrame } from "./wire/frames";
import { createWsEvents, type WsEvents } from "./ws-events";
import { readFrame } from "./ws-frames";
import { createKeepAlive, type KeepAlive } from "./ws-keepalive";
import { RelayConnection } from "./ws-relay";
import { createReplayGuard, type ReplayGuard } from "./ws-replay";
import { attemptOf, createLinkPhase, stateOf, type LinkChange, type LinkPhaseHolder } from "./ws-phase";
import { createSocketCalls, type SocketCalls } from "./ws-socket";
import type { WsClient } from "./ws-types";

const log = createLogger("ws");

export const PING_INTERVAL_MS = 30000;
/** As long as a REST request may take: a service that opens the socket and never answers auth is given up on. */
export const AUTH_TIMEOUT_MS = 15000;
export const MAX_MESSAGE_SIZE = 1048576;
export const MAX_REPLAY_KEYS = 1000;
export { MAX_RECONNECT_DELAY_MS } from "./ws-relay";
export { CERT_STORE_FAILURE_PREFIX, certStoreErrorOf } from "./ws-frames";

export type { CertMismatchInfo, MessageListener, WsClient, WsConfig, WsError, WsState } from "./ws-types";

export interface WsClientOptions {
  /** Makes the correlation ids; a random UUID by default. */
  newId?: () => string;
}

export function createWsClient(options: WsClientOptions = {}): WsClient {
  const newId = options.newId ?? (() => crypto.randomUUID());
  const events = createWsEvents();
  const replay = createReplayGuard(MAX_REPLAY_KEYS);
  const phase = createLinkPhase();
  const relay = new RelayConnection(phase, { message: (payload) => receive(link, payload), lastSeq: replay.lastSeq });
  const socket = createSocketCalls(relay, phase, newId);
  const pingPeriod = (): number => relay.config()?.pingIntervalMs ?? PING_INTERVAL_MS;
  // The network may have gone without either side closing: nothing would ever
  // tell the relay, so the page ends the connection itself and starts anew.
  const keepAlive = createKeepAlive({
    periodMs: pingPeriod,
    ping: socket.ping,
    onSilence() {
      log.warn("No frame within two ping periods; reconnecting", { host: hostOf(link), periodMs: pingPeriod() });
      dropConnection(link);
    },
  });
  const authWait = createAuthWait(
    () => relay.config()?.authTimeoutMs ?? AUTH_TIMEOUT_MS,
    (waitMs) => {
      if (phase.current().kind !== "open") return;
      log.warn("No answer to auth; reconnecting", { host: hostOf(link), waitMs });
      dropConnection(link);
    },
  );
  const link: Link = { phase, relay, socket, events, replay, keepAlive, authWait };
  phase.watch((change) => followPhase(link, change));

  return {
    connect: (next) => relay.start(next, { type: "connect" }),
    disconnect() {
      log.info("WebSocket disconnecting (intentional)", { host: hostOf(link) });
      endSession(link);
    },
    send: socket.send,
    on: events.on,
    onStateChange: events.onStateChange,
    onCertMismatch: events.onCertMismatch,
    onError: events.onError,
    getError: () => {
      const now = phase.current();
      return now.kind === "fault" ? now.error : null;
    },
    async acceptCertFingerprint(certHost, fingerprint) {
      await socket.acceptCert(certHost, fingerprint);
      phase.report({ type: "cert-accepted" });
      log.info("Accepted new cert fingerprint", { host: certHost });
    },
    getState: () => stateOf(phase.current()),
    isReplaying: replay.isReplaying,
  };
}

/** One client's parts: the phase and what follows it, and the calls on the socket. */
interface Link {
  phase: LinkPhaseHolder;
  relay: RelayConnection;
  socket: SocketCalls;
  events: WsEvents;
  replay: ReplayGuard;
  keepAlive: KeepAlive;
  authWait: AuthWait;
}

const hostOf = (link: Link): string | undefined => link.relay.config()?.host;

/** The wait for the answer to an auth frame; then the connection is dropped and made again, as a silent one is. */
interface AuthWait {
  start(): void;
  stop(): void;
}

function createAuthWait(waitMs: () => number, onNoAnswer: (waitMs: number) => void): AuthWait {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stop = (): void => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    start() {
      stop();
      const ms = waitMs();
      timer = setTimeout(() => {
        timer = null;
        onNoAnswer(ms);
      }, ms);
    },
    stop,
  };
}

/** What the client does as the phase moves: authenticate what opened, and tell the listeners. */
function followPhase(link: Link, { previous, next, event }: LinkChange): void {
  const { replay, events } = link;
  const opened = event.type === "relay-open" && next.kind === "open" && previous.kind !== "open";
  if (opened) {
    const isReconnect = next.attempt > 0;
    log.info("WebSocket open, sending auth", { host: hostOf(link), isReconnect, lastSeq: replay.lastSeq() });
    if (isReconnect && replay.lastSeq() > 0) replay.begin();
  }
  if (event.type === "drop") link.keepAlive.stop();
  if (next.kind !== "open") link.authWait.stop();
  const state = stateOf(next);
  if (state !== stateOf(previous)) events.state(state);
  const config = link.relay.config();
  if (opened && config) {
    link.socket.send({ type: "auth", payload: { token: config.token, last_seq: replay.lastSeq() } });
    link.authWait.start();
  }
  if (event.type === "cert-mismatch") events.certMismatch(event.info);
  if (event.type === "store-fault") events.error(event.error);
}

/** A frame from the relay: checked, de-duplicated, and acted on where it moves the phase. */
function receive(link: Link, payload: unknown): void {
  const { phase, replay } = link;
  const read = readFrame(payload, link.relay.config()?.maxMessageSizeBytes ?? MAX_MESSAGE_SIZE);
  if (!read) return;
  link.keepAlive.heard();
  replay.noteSeq(read.seq);
  const { frame } = read;
  if (!frame || replay.isDuplicate(frame, read.seq)) return;
  if (frame.type === "auth_error") {
    const message = (frame.payload as { message?: unknown }).message;
    log.error("Authentication failed", { message });
    tell(link, frame);
    // The session is over: nothing of it may keep running or be resumed.
    endSession(link);
    return;
  }
  if (frame.type === "auth_ok") {
    const attempt = attemptOf(phase.current());
    if (attempt > 0)
      log.info("WebSocket reconnected successfully", {
        afterAttempts: attempt,
        host: hostOf(link),
        lastSeq: replay.lastSeq(),
      });
    replay.end();
    phase.report({ type: "auth-ok" });
    link.keepAlive.start();
  }
  tell(link, frame);
}

/** The link acts on a frame by its type; listeners get only a payload that decodes for it. */
function tell(link: Link, frame: Envelope): void {
  const decoded = decodeFrame(frame);
  // A first state that decodes is what makes a connection count as working.
  if (decoded && frame.type === "ready") link.phase.report({ type: "ready" });
  if (decoded) link.events.frame(decoded);
}

function dropConnection(link: Link): void {
  link.keepAlive.stop();
  link.socket.disconnect();
  link.phase.report({ type: "drop" });
}

/** Ends the session on purpose: nothing of it keeps running; the next connect starts afresh. */
function endSession(link: Link): void {
  link.keepAlive.stop();
  link.authWait.stop();
  link.replay.reset();
  link.phase.report({ type: "end" });
}
