// The connection through the native relay and its phase: subscribing to the
// relay's events, connecting, and reconnecting with back-off while a connection
// is wanted, until the certificate changed or the certificate store cannot be read.
import { invoke as shellInvoke, isShellAvailable, listen as shellListen, type UnlistenFn } from "../shell/core";
import { createLogger } from "../base/logger";
import { errorText } from "../base/error-text";
import { WS_PATH } from "./protocol";
import { attemptOf, isLive, nextLinkPhase, stateOf, type LinkEvent, type LinkPhase } from "./ws-phase";
import { certStoreErrorOf, mismatchOf } from "./ws-frames";
import type { CertMismatchInfo, WsConfig, WsError, WsState } from "./ws-types";

const log = createLogger("ws");

export const MAX_RECONNECT_DELAY_MS = 30000;

export interface ShellBridge {
  invoke: typeof shellInvoke;
  listen: typeof shellListen;
}

export interface RelayHooks {
  state(state: WsState): void;
  /** The relay opened a connection: `isReconnect` when it follows a drop. */
  opening(isReconnect: boolean): void;
  opened(config: WsConfig): void;
  closed(): void;
  message(payload: unknown): void;
  certMismatch(info: CertMismatchInfo): void;
  fault(error: WsError): void;
  lastSeq(): number;
}

function unlistenAll(list: UnlistenFn[]): void {
  for (const unlisten of list) {
    try {
      const result = unlisten() as unknown;
      if (result instanceof Promise) result.catch(() => undefined);
    } catch {
      // an unsubscription that fails leaves nothing to undo
    }
  }
}

/** Listens to the relay's events; all of them or, failing any, none. */
async function listenToRelay(
  bridge: ShellBridge,
  on: { state(payload: unknown): void; message(payload: unknown): void; cert(payload: unknown): void },
): Promise<UnlistenFn[]> {
  const results = await Promise.allSettled([
    bridge.listen("ws-state", (e) => on.state(e.payload)),
    bridge.listen("ws-message", (e) => on.message(e.payload)),
    bridge.listen("ws-error", (e) => log.warn("WebSocket error (proxy)", { error: e.payload })),
    bridge.listen("cert-tofu", (e) => on.cert(e.payload)),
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

/** One client's connection; `generation` of its phase tells a superseded connect it is stale. */
export class RelayConnection {
  private current: WsConfig | null = null;
  private linkPhase: LinkPhase = { kind: "idle", generation: 0 };
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private bridge: ShellBridge | null = null;
  private subscriptions: UnlistenFn[] = [];

  constructor(private readonly hooks: RelayHooks) {}

  config(): WsConfig | null {
    return this.current;
  }

  phase(): LinkPhase {
    return this.linkPhase;
  }

  shell(): ShellBridge | null {
    return this.bridge;
  }

  isOpen(): boolean {
    return this.linkPhase.kind === "open" || this.linkPhase.kind === "connected";
  }

  loadShell(): ShellBridge | null {
    if (this.bridge) return this.bridge;
    if (!isShellAvailable()) {
      log.warn("Shell interfaces unavailable; the WebSocket relay will not work");
      return null;
    }
    this.bridge = { invoke: shellInvoke, listen: shellListen };
    return this.bridge;
  }

  /** Moves to the phase `event` leads to; listeners hear the state when it changed. */
  go(event: LinkEvent): void {
    const before = stateOf(this.linkPhase);
    this.linkPhase = nextLinkPhase(this.linkPhase, event);
    const next = stateOf(this.linkPhase);
    if (next !== before) this.hooks.state(next);
  }

  cancelReconnect(): void {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  /** Stops listening to the relay and ends what it has open. */
  release(): void {
    this.dropSubscriptions();
    this.bridge?.invoke("ws_disconnect").catch(() => undefined);
  }

  /** The connection dropped: while one is wanted, plan the next attempt. */
  scheduleReconnect(): void {
    const config = this.current;
    if (!isLive(this.linkPhase) || !config) return;
    this.cancelReconnect();
    const attempt = attemptOf(this.linkPhase);
    const maxDelay = config.maxReconnectDelayMs ?? MAX_RECONNECT_DELAY_MS;
    const delayMs = Math.min(1000 * 2 ** attempt, maxDelay);
    log.info("WebSocket reconnecting", {
      delayMs,
      attempt: attempt + 1,
      host: config.host,
      lastSeq: this.hooks.lastSeq(),
    });
    this.go({ type: "drop" });
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.start(config, { type: "retry" });
    }, delayMs);
  }

  /** A connect of the caller, or the planned reconnection (`retry`). */
  start(next: WsConfig, event: LinkEvent & { type: "connect" | "retry" }): void {
    const config = (this.current = { ...next });
    this.cancelReconnect();
    this.go(event);
    const bridge = this.loadShell();
    if (!bridge) {
      log.error("Cannot connect without the shell interfaces");
      this.go({ type: "end" });
      return;
    }
    void this.open(config, bridge, this.linkPhase.generation);
  }

  private dropSubscriptions(): void {
    const old = this.subscriptions;
    this.subscriptions = [];
    unlistenAll(old);
  }

  private async open(config: WsConfig, bridge: ShellBridge, mine: number): Promise<void> {
    const url = `wss://${config.host}${WS_PATH}`;
    const attempt = attemptOf(this.linkPhase);
    log.info("WebSocket connecting", { url, isReconnect: attempt > 0, attempt });
    this.dropSubscriptions();
    let made: UnlistenFn[];
    try {
      made = await listenToRelay(bridge, {
        state: (payload) => this.onNativeState(payload),
        message: (payload) => this.hooks.message(payload),
        cert: (payload) => this.onNativeCert(payload),
      });
    } catch (error) {
      if (mine !== this.linkPhase.generation) return;
      log.error("ws_connect failed", { error: errorText(error) });
      this.scheduleReconnect();
      return;
    }
    if (mine !== this.linkPhase.generation) {
      for (const unlisten of made) unlisten();
      return;
    }
    this.subscriptions = made;
    try {
      await bridge.invoke("ws_connect", { url });
      // The relay finishes a connect that a disconnect overtook: end what it opened.
      if (mine !== this.linkPhase.generation && this.linkPhase.kind === "idle")
        bridge.invoke("ws_disconnect").catch(() => undefined);
    } catch (error) {
      if (mine !== this.linkPhase.generation) return;
      log.error("ws_connect failed", { error: errorText(error) });
      const storeFault = certStoreErrorOf(errorText(error));
      if (storeFault) this.reportFault(storeFault);
      else this.scheduleReconnect();
    }
  }

  private onNativeState(payload: unknown): void {
    log.debug("WebSocket relay state", { state: payload });
    const phase = this.linkPhase;
    if (payload === "open") {
      if (phase.kind !== "connecting" && phase.kind !== "waiting") return;
      // The "closed" of a connection this one replaced may have come first; the
      // reconnection it planned would only tear down this connection again.
      this.cancelReconnect();
      this.hooks.opening(phase.attempt > 0);
      this.go({ type: "relay-open" });
      if (this.current) this.hooks.opened(this.current);
    } else if (payload === "closed") {
      log.info("WebSocket closed", { host: this.current?.host, phase: phase.kind });
      this.hooks.closed();
      this.scheduleReconnect();
    }
  }

  private onNativeCert(payload: unknown): void {
    const mismatch = mismatchOf(payload);
    if (!mismatch) return;
    // A reconnection planned before the mismatch arrived must not go to the changed server.
    this.cancelReconnect();
    this.go({ type: "cert-mismatch" });
    this.hooks.certMismatch(mismatch);
  }

  private reportFault(error: WsError): void {
    log.error("The certificate store cannot be read; not retrying until it is mended", {
      path: error.path,
      error: error.message,
    });
    this.cancelReconnect();
    this.go({ type: "store-fault", error });
    this.hooks.fault(error);
  }
}
