// The page's one message connection to the service. The socket itself lives in the
// native relay; this client authenticates every connection it opens, keeps it alive
// (a connection that stays silent for two ping periods counts as dead), checks and
// de-duplicates what arrives, and reconnects with back-off until the page
// disconnects, authentication fails, the server's certificate changed or the
// certificate store cannot be read.
import { invoke as shellInvoke, isShellAvailable, listen as shellListen, type UnlistenFn } from "../shell/core";
import { createLogger } from "../base/logger";
import { frameSeq, isValidEnvelope, WS_PATH, type Envelope, type OutgoingMessage, type ServerFrames } from "./protocol";
import { errorText } from "../base/error-text";
import { attemptOf, isLive, nextLinkPhase, stateOf, type LinkEvent, type LinkPhase } from "./ws-phase";

const log = createLogger("ws");

export const PING_INTERVAL_MS = 30000;
export const MAX_RECONNECT_DELAY_MS = 30000;
export const MAX_MESSAGE_SIZE = 1048576;
export const MAX_REPLAY_KEYS = 1000;

/** The relay's connect failure when the certificate store cannot be read; the file follows. */
export const CERT_STORE_FAILURE_PREFIX = "failed to open certs store: ";

/** Frames that are never de-duplicated during a replay. */
const REPLAY_EXEMPT = new Set(["auth_ok", "auth_error", "ready"]);

export type WsState = "disconnected" | "connecting" | "authenticating" | "connected" | "reconnecting";

export interface WsConfig {
  host: string;
  token: string;
  maxReconnectDelayMs?: number;
  /** Cap on a received text, in characters. */
  maxMessageSizeBytes?: number;
  /** Period of the keep-alive ping; the connection is dropped after two without any frame. */
  pingIntervalMs?: number;
}

/** Why the client stopped for good, short of a disconnect or a certificate change. */
export interface WsError {
  kind: "cert-store";
  /** The relay's text, naming the store's file and what is wrong with it. */
  message: string;
  /** The store's file, when the text names one. */
  path?: string;
}

export interface CertMismatchInfo {
  host: string;
  fingerprint: string;
  status: string;
  message: string;
  storedFingerprint?: string;
}

/** Receives a frame of type K: its payload and its envelope id. */
export type MessageListener<K extends keyof ServerFrames = keyof ServerFrames> = (
  payload: ServerFrames[K],
  id?: string,
) => void;

export interface WsClient {
  connect(config: WsConfig): void;
  disconnect(): void;
  send(message: OutgoingMessage): string;
  on<K extends keyof ServerFrames>(type: K, callback: MessageListener<K>): () => void;
  onStateChange(callback: (state: WsState) => void): () => void;
  onCertMismatch(callback: (info: CertMismatchInfo) => void): () => void;
  /** Called when the client stops because of a fault the user must mend; the next connect clears it. */
  onError(callback: (error: WsError) => void): () => void;
  getError(): WsError | null;
  acceptCertFingerprint(host: string, fingerprint: string): Promise<void>;
  getState(): WsState;
  isReplaying(): boolean;
}

interface ShellBridge {
  invoke: typeof shellInvoke;
  listen: typeof shellListen;
}

export interface WsClientOptions {
  /** Makes the correlation ids; a random UUID by default. */
  newId?: () => string;
}

/** The certificate store fault in a failed connect's text, or null for any other failure. */
export function certStoreErrorOf(text: string): WsError | null {
  if (!text.startsWith(CERT_STORE_FAILURE_PREFIX)) return null;
  const error: WsError = { kind: "cert-store", message: text };
  const path = /\/[^\s:]+/.exec(text.slice(CERT_STORE_FAILURE_PREFIX.length))?.[0];
  if (path !== undefined) error.path = path;
  return error;
}

/** The fingerprint named after "Stored:" in the relay's mismatch text. */
export function storedFingerprintOf(message: string): string | undefined {
  return /Stored:\s*(\S+)/.exec(message)?.[1];
}

export function createWsClient(options: WsClientOptions = {}): WsClient {
  const newId = options.newId ?? (() => crypto.randomUUID());

  let config: WsConfig | null = null;
  let phase: LinkPhase = { kind: "idle", generation: 0 };
  let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  let pingTimer: ReturnType<typeof setInterval> | null = null;
  // Fires when two ping periods pass without a frame; every frame re-arms it.
  let silenceTimer: ReturnType<typeof setTimeout> | null = null;
  let lastSeq = 0;
  let replayKeys: Set<string> | null = null;
  let shell: ShellBridge | null = null;
  let subscriptions: UnlistenFn[] = [];

  // Keyed by frame type; each set holds listeners of that type only.
  const listeners = new Map<string, Set<(payload: unknown, id?: string) => void>>();
  const stateListeners = new Set<(state: WsState) => void>();
  const certListeners = new Set<(info: CertMismatchInfo) => void>();
  const errorListeners = new Set<(error: WsError) => void>();

  function loadShell(): ShellBridge | null {
    if (shell) return shell;
    if (!isShellAvailable()) {
      log.warn("Shell interfaces unavailable; the WebSocket relay will not work");
      return null;
    }
    shell = { invoke: shellInvoke, listen: shellListen };
    return shell;
  }

  /** Moves to the phase `event` leads to; listeners hear the state when it changed. */
  function go(event: LinkEvent): void {
    const before = stateOf(phase);
    phase = nextLinkPhase(phase, event);
    const next = stateOf(phase);
    if (next === before) return;
    for (const listener of [...stateListeners]) {
      try {
        listener(next);
      } catch (error) {
        log.error("State listener error", error);
      }
    }
  }

  function host(): string | undefined {
    return config?.host;
  }

  function cancelReconnect(): void {
    if (reconnectTimer !== null) clearTimeout(reconnectTimer);
    reconnectTimer = null;
  }

  const isOpen = (): boolean => phase.kind === "open" || phase.kind === "connected";
  const pingPeriod = (): number => config?.pingIntervalMs ?? PING_INTERVAL_MS;

  function stopPing(): void {
    if (pingTimer !== null) clearInterval(pingTimer);
    pingTimer = null;
    if (silenceTimer !== null) clearTimeout(silenceTimer);
    silenceTimer = null;
  }

  function armSilenceTimer(): void {
    if (silenceTimer !== null) clearTimeout(silenceTimer);
    silenceTimer = setTimeout(onSilence, 2 * pingPeriod());
  }

  function startPing(): void {
    stopPing();
    pingTimer = setInterval(() => {
      if (!isOpen() || !shell) return;
      shell.invoke("ws_send", { message: JSON.stringify({ type: "ping", payload: {} }) }).catch(() => undefined);
    }, pingPeriod());
    armSilenceTimer();
  }

  // The network may have gone without either side closing: nothing would ever
  // tell the relay, so the page ends the connection itself and starts anew.
  function onSilence(): void {
    silenceTimer = null;
    log.warn("No frame within two ping periods; reconnecting", { host: host(), periodMs: pingPeriod() });
    stopPing();
    shell?.invoke("ws_disconnect").catch(() => undefined);
    scheduleReconnect();
  }

  function dropSubscriptions(): void {
    const old = subscriptions;
    subscriptions = [];
    for (const unlisten of old) {
      try {
        const result = unlisten() as unknown;
        if (result instanceof Promise) result.catch(() => undefined);
      } catch {
        // an unsubscription that fails leaves nothing to undo
      }
    }
  }

  /** The connection dropped: while one is wanted, plan the next attempt. */
  function scheduleReconnect(): void {
    if (!isLive(phase) || !config) return;
    cancelReconnect();
    const attempt = attemptOf(phase);
    const maxDelay = config.maxReconnectDelayMs ?? MAX_RECONNECT_DELAY_MS;
    const delayMs = Math.min(1000 * 2 ** attempt, maxDelay);
    log.info("WebSocket reconnecting", { delayMs, attempt: attempt + 1, host: host(), lastSeq });
    go({ type: "drop" });
    const stored = config;
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null;
      start(stored, { type: "retry" });
    }, delayMs);
  }

  function rawSend(text: string): void {
    if (!shell || !isOpen()) {
      log.warn("Cannot send, WebSocket not open");
      return;
    }
    shell.invoke("ws_send", { message: text }).catch((error: unknown) => {
      log.error("ws_send failed", { error: errorText(error) });
    });
  }

  function send(message: OutgoingMessage): string {
    const id = newId();
    const frame: Envelope = { ...message, id };
    log.debug("WS →", { type: message.type, id });
    rawSend(JSON.stringify(frame));
    return id;
  }

  function onNativeState(payload: unknown): void {
    log.debug("WebSocket relay state", { state: payload });
    if (payload === "open") {
      if (phase.kind !== "connecting" && phase.kind !== "waiting") return;
      // The "closed" of a connection this one replaced may have come first; the
      // reconnection it planned would only tear down this connection again.
      cancelReconnect();
      const isReconnect = phase.attempt > 0;
      log.info("WebSocket open, sending auth", { host: host(), isReconnect, lastSeq });
      if (isReconnect && lastSeq > 0) replayKeys = new Set();
      go({ type: "relay-open" });
      if (config) send({ type: "auth", payload: { token: config.token, last_seq: lastSeq } });
    } else if (payload === "closed") {
      log.info("WebSocket closed", { host: host(), phase: phase.kind });
      stopPing();
      scheduleReconnect();
    }
  }

  function isDuplicate(frame: Envelope, seq: number): boolean {
    if (!replayKeys || REPLAY_EXEMPT.has(frame.type)) return false;
    const key = typeof frame.id === "string" && frame.id !== "" ? frame.id : `${frame.type}:${seq}`;
    if (replayKeys.has(key)) {
      log.debug("Dedup: skipping duplicate message", { type: frame.type, key });
      return true;
    }
    replayKeys.add(key);
    if (replayKeys.size > MAX_REPLAY_KEYS) {
      const oldest = replayKeys.values().next().value as string;
      replayKeys.delete(oldest);
    }
    return false;
  }

  function dispatch(frame: Envelope): void {
    const forType = listeners.get(frame.type);
    if (!forType || forType.size === 0) {
      log.debug("WS dispatch: no listeners", { type: frame.type });
      return;
    }
    for (const listener of [...forType]) {
      try {
        listener(frame.payload, frame.id);
      } catch (error) {
        log.error(`Listener error for ${frame.type}`, error);
      }
    }
  }

  function onNativeMessage(payload: unknown): void {
    if (typeof payload !== "string") {
      log.warn("Failed to parse WS message", { kind: typeof payload });
      return;
    }
    const cap = config?.maxMessageSizeBytes ?? MAX_MESSAGE_SIZE;
    if (payload.length > cap) {
      log.warn("Message exceeds size limit, dropping", { size: payload.length });
      return;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(payload);
    } catch {
      // The text itself may carry secrets: log only its size.
      log.warn("Failed to parse WS message", { size: payload.length });
      return;
    }
    if (silenceTimer !== null) armSilenceTimer();
    const seq = parsed !== null && typeof parsed === "object" ? frameSeq(parsed as { seq?: unknown }) : 0;
    if (seq > lastSeq) lastSeq = seq;
    if ((parsed as { type?: unknown } | null)?.type === "pong") return;
    if (!isValidEnvelope(parsed)) {
      const type = (parsed as { type?: unknown } | null)?.type;
      log.warn("Invalid WS message: missing type or payload", { type: typeof type === "string" ? type : undefined });
      return;
    }
    const frame = parsed;
    log.debug("WS ←", { type: frame.type, id: frame.id });
    if (isDuplicate(frame, seq)) return;

    if (frame.type === "auth_error") {
      const message = (frame.payload as { message?: unknown }).message;
      log.error("Authentication failed", { message });
      dispatch(frame);
      // The session is over: nothing of it may keep running or be resumed.
      endSession();
      return;
    }
    if (frame.type === "auth_ok") {
      const attempt = attemptOf(phase);
      if (attempt > 0)
        log.info("WebSocket reconnected successfully", { afterAttempts: attempt, host: host(), lastSeq });
      replayKeys = null;
      go({ type: "auth-ok" });
      startPing();
    }
    dispatch(frame);
  }

  function onNativeCert(payload: unknown): void {
    const info = (payload ?? {}) as Partial<CertMismatchInfo>;
    log.info("TOFU cert event", { host: info.host, status: info.status });
    if (info.status !== "mismatch") return;
    const message = typeof info.message === "string" ? info.message : "";
    const mismatch: CertMismatchInfo = {
      host: String(info.host ?? ""),
      fingerprint: String(info.fingerprint ?? ""),
      status: "mismatch",
      message,
    };
    const stored = storedFingerprintOf(message);
    if (stored !== undefined) mismatch.storedFingerprint = stored;
    log.error("Certificate fingerprint mismatch!", {
      host: mismatch.host,
      fingerprint: mismatch.fingerprint,
      storedFingerprint: mismatch.storedFingerprint,
    });
    // A reconnection planned before the mismatch arrived must not go to the changed server.
    cancelReconnect();
    go({ type: "cert-mismatch" });
    for (const listener of [...certListeners]) {
      try {
        listener(mismatch);
      } catch (error) {
        log.error("Certificate listener error", error);
      }
    }
  }

  async function subscribe(bridge: ShellBridge): Promise<UnlistenFn[]> {
    const results = await Promise.allSettled([
      bridge.listen("ws-state", (e) => onNativeState(e.payload)),
      bridge.listen("ws-message", (e) => onNativeMessage(e.payload)),
      bridge.listen("ws-error", (e) => log.warn("WebSocket error (proxy)", { error: e.payload })),
      bridge.listen("cert-tofu", (e) => onNativeCert(e.payload)),
    ]);
    const made: UnlistenFn[] = [];
    let failure: unknown = null;
    for (const result of results) {
      if (result.status === "fulfilled") made.push(result.value);
      else failure ??= result.reason;
    }
    if (failure !== null) {
      for (const unlisten of made) unlisten();
      throw failure;
    }
    return made;
  }

  function reportFault(error: WsError): void {
    log.error("The certificate store cannot be read; not retrying until it is mended", {
      path: error.path,
      error: error.message,
    });
    cancelReconnect();
    go({ type: "store-fault", error });
    for (const listener of [...errorListeners]) {
      try {
        listener(error);
      } catch (e) {
        log.error("Error listener error", e);
      }
    }
  }

  async function openConnection(current: WsConfig, bridge: ShellBridge, mine: number): Promise<void> {
    const url = `wss://${current.host}${WS_PATH}`;
    const attempt = attemptOf(phase);
    log.info("WebSocket connecting", { url, isReconnect: attempt > 0, attempt });
    dropSubscriptions();
    let made: UnlistenFn[];
    try {
      made = await subscribe(bridge);
    } catch (error) {
      if (mine !== phase.generation) return;
      log.error("ws_connect failed", { error: errorText(error) });
      scheduleReconnect();
      return;
    }
    if (mine !== phase.generation) {
      for (const unlisten of made) unlisten();
      return;
    }
    subscriptions = made;
    try {
      await bridge.invoke("ws_connect", { url });
      // The relay finishes a connect that a disconnect overtook: end what it opened.
      if (mine !== phase.generation && phase.kind === "idle") bridge.invoke("ws_disconnect").catch(() => undefined);
    } catch (error) {
      if (mine !== phase.generation) return;
      log.error("ws_connect failed", { error: errorText(error) });
      const storeFault = certStoreErrorOf(errorText(error));
      if (storeFault) reportFault(storeFault);
      else scheduleReconnect();
    }
  }

  /** A connect of the caller, or the planned reconnection (`retry`). */
  function start(next: WsConfig, event: LinkEvent & { type: "connect" | "retry" }): void {
    config = { ...next };
    cancelReconnect();
    go(event);
    const bridge = loadShell();
    if (!bridge) {
      log.error("Cannot connect without the shell interfaces");
      go({ type: "end" });
      return;
    }
    void openConnection(config, bridge, phase.generation);
  }

  function connect(next: WsConfig): void {
    start(next, { type: "connect" });
  }

  function disconnect(): void {
    log.info("WebSocket disconnecting (intentional)", { host: host() });
    endSession();
  }

  /** Ends the session on purpose: nothing of it keeps running; the next connect starts afresh. */
  function endSession(): void {
    cancelReconnect();
    stopPing();
    dropSubscriptions();
    shell?.invoke("ws_disconnect").catch(() => undefined);
    lastSeq = 0;
    replayKeys = null;
    go({ type: "end" });
  }

  async function acceptCertFingerprint(certHost: string, fingerprint: string): Promise<void> {
    const bridge = loadShell();
    if (!bridge) throw new Error("Shell interfaces unavailable: cannot accept the certificate");
    await bridge.invoke("accept_cert_fingerprint", { host: certHost, fingerprint });
    go({ type: "cert-accepted" });
    log.info("Accepted new cert fingerprint", { host: certHost });
  }

  function subscribeTo<T>(set: Set<T>, callback: T): () => void {
    // A wrapper per subscription, so subscribing the same function twice gives two.
    const entry = ((...args: unknown[]) => (callback as (...a: unknown[]) => void)(...args)) as T;
    set.add(entry);
    return () => void set.delete(entry);
  }

  return {
    connect,
    disconnect,
    send,
    on(type, callback) {
      let forType = listeners.get(type);
      if (!forType) listeners.set(type, (forType = new Set()));
      return subscribeTo(forType, callback as (payload: unknown, id?: string) => void);
    },
    onStateChange: (callback) => subscribeTo(stateListeners, callback),
    onCertMismatch: (callback) => subscribeTo(certListeners, callback),
    onError: (callback) => subscribeTo(errorListeners, callback),
    getError: () => (phase.kind === "fault" ? phase.error : null),
    acceptCertFingerprint,
    getState: () => stateOf(phase),
    isReplaying: () => replayKeys !== null,
  };
}
