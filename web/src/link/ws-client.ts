// The page's one message connection to the service. The socket itself lives in the
// native relay; this client authenticates every connection it opens, keeps it alive
// (a connection that stays silent for two ping periods counts as dead), checks and
// de-duplicates what arrives, and reconnects with back-off until the page
// disconnects, authentication fails, the server's certificate changed or the
// certificate store cannot be read. The parts live beside it: the phase, which both
// the client and the relay connection report to (ws-phase.ts), the relay connection
// (ws-relay.ts), the heartbeat (ws-keepalive.ts), the replay after a
// reconnect (ws-replay.ts), the listeners (ws-events.ts), reading and decoding frames (ws-frames.ts, wire/)
// and the shapes they share (ws-types.ts).
import { createLogger } from "../base/logger";
import { errorText } from "../base/error-text";
import type { Envelope, OutgoingMessage } from "./protocol";
import { decodeFrame } from "./wire/frames";
import { createWsEvents } from "./ws-events";
import { readFrame } from "./ws-frames";
import { createKeepAlive } from "./ws-keepalive";
import { RelayConnection } from "./ws-relay";
import { createReplayGuard } from "./ws-replay";
import { attemptOf, createLinkPhase, isOpen, stateOf, type LinkChange } from "./ws-phase";
import type { WsClient } from "./ws-types";

const log = createLogger("ws");

export const PING_INTERVAL_MS = 30000;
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
  const relay = new RelayConnection(phase, { message: onNativeMessage, lastSeq: replay.lastSeq });
  phase.watch(follow);
  const pingPeriod = (): number => relay.config()?.pingIntervalMs ?? PING_INTERVAL_MS;
  const keepAlive = createKeepAlive({
    periodMs: pingPeriod,
    ping() {
      const shell = relay.shell();
      if (!isOpen(phase.current()) || !shell) return;
      shell.invoke("ws_send", { message: JSON.stringify({ type: "ping", payload: {} }) }).catch(() => undefined);
    },
    onSilence,
  });

  function host(): string | undefined {
    return relay.config()?.host;
  }

  /** What the client does as the phase moves: authenticate what opened, and tell the listeners. */
  function follow({ previous, next, event }: LinkChange): void {
    const opened = event.type === "relay-open" && next.kind === "open" && previous.kind !== "open";
    if (opened) {
      const isReconnect = next.attempt > 0;
      log.info("WebSocket open, sending auth", { host: host(), isReconnect, lastSeq: replay.lastSeq() });
      if (isReconnect && replay.lastSeq() > 0) replay.begin();
    }
    if (event.type === "drop") keepAlive.stop();
    const state = stateOf(next);
    if (state !== stateOf(previous)) events.state(state);
    const config = relay.config();
    if (opened && config) send({ type: "auth", payload: { token: config.token, last_seq: replay.lastSeq() } });
    if (event.type === "cert-mismatch") events.certMismatch(event.info);
    if (event.type === "store-fault") events.error(event.error);
  }

  // The network may have gone without either side closing: nothing would ever
  // tell the relay, so the page ends the connection itself and starts anew.
  function onSilence(): void {
    log.warn("No frame within two ping periods; reconnecting", { host: host(), periodMs: pingPeriod() });
    keepAlive.stop();
    relay
      .shell()
      ?.invoke("ws_disconnect")
      .catch(() => undefined);
    phase.report({ type: "drop" });
  }

  function send(message: OutgoingMessage): string {
    const id = newId();
    const frame: Envelope = { ...message, id };
    log.debug("WS →", { type: message.type, id });
    const text = JSON.stringify(frame);
    const shell = relay.shell();
    if (!shell || !isOpen(phase.current())) {
      log.warn("Cannot send, WebSocket not open");
      return id;
    }
    shell.invoke("ws_send", { message: text }).catch((error: unknown) => {
      log.error("ws_send failed", { error: errorText(error) });
    });
    return id;
  }

  function onNativeMessage(payload: unknown): void {
    const read = readFrame(payload, relay.config()?.maxMessageSizeBytes ?? MAX_MESSAGE_SIZE);
    if (!read) return;
    keepAlive.heard();
    replay.noteSeq(read.seq);
    const { frame } = read;
    if (!frame || replay.isDuplicate(frame, read.seq)) return;
    if (frame.type === "auth_error") {
      const message = (frame.payload as { message?: unknown }).message;
      log.error("Authentication failed", { message });
      tell(frame);
      // The session is over: nothing of it may keep running or be resumed.
      endSession();
      return;
    }
    if (frame.type === "auth_ok") {
      const attempt = attemptOf(phase.current());
      if (attempt > 0)
        log.info("WebSocket reconnected successfully", {
          afterAttempts: attempt,
          host: host(),
          lastSeq: replay.lastSeq(),
        });
      replay.end();
      phase.report({ type: "auth-ok" });
      keepAlive.start();
    }
    tell(frame);
  }

  /** The link acts on a frame by its type; listeners get only a payload that decodes for it. */
  function tell(frame: Envelope): void {
    const decoded = decodeFrame(frame);
    if (decoded) events.frame(decoded);
  }

  /** Ends the session on purpose: nothing of it keeps running; the next connect starts afresh. */
  function endSession(): void {
    keepAlive.stop();
    replay.reset();
    phase.report({ type: "end" });
  }

  async function acceptCertFingerprint(certHost: string, fingerprint: string): Promise<void> {
    const bridge = relay.loadShell();
    if (!bridge) throw new Error("Shell interfaces unavailable: cannot accept the certificate");
    await bridge.invoke("accept_cert_fingerprint", { host: certHost, fingerprint });
    phase.report({ type: "cert-accepted" });
    log.info("Accepted new cert fingerprint", { host: certHost });
  }

  return {
    connect: (next) => relay.start(next, { type: "connect" }),
    disconnect() {
      log.info("WebSocket disconnecting (intentional)", { host: host() });
      endSession();
    },
    send,
    on: events.on,
    onStateChange: events.onStateChange,
    onCertMismatch: events.onCertMismatch,
    onError: events.onError,
    getError: () => {
      const now = phase.current();
      return now.kind === "fault" ? now.error : null;
    },
    acceptCertFingerprint,
    getState: () => stateOf(phase.current()),
    isReplaying: replay.isReplaying,
  };
}
