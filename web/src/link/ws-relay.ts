// The connection through the native relay: subscribing to the relay's events,
// connecting, and reconnecting with back-off while the phase waits. What the
// relay hears goes to the phase as an event; what it does follows the phase.
import { invoke as shellInvoke, isShellAvailable, listen as shellListen, type UnlistenFn } from "../shell/core";
import { createLogger } from "../base/logger";
import { errorText } from "../base/error-text";
import { WS_PATH } from "./protocol";
import { attemptOf, type LinkChange, type LinkEvent, type LinkPhaseHolder } from "./ws-phase";
import { certStoreErrorOf, mismatchOf } from "./ws-frames";
import type { WsConfig, WsError } from "./ws-types";

const log = createLogger("ws");

export const MAX_RECONNECT_DELAY_MS = 30000;

export interface ShellBridge {
  invoke: typeof shellInvoke;
  listen: typeof shellListen;
}

/** What the relay hands on that is not the phase's: the frames, and the last seq for its log. */
export interface RelayInput {
  message(payload: unknown): void;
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

/** One client's connection; the `generation` of the phase tells a superseded connect it is stale. */
export class RelayConnection {
  private current: WsConfig | null = null;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private bridge: ShellBridge | null = null;
  private subscriptions: UnlistenFn[] = [];

  constructor(
    private readonly phase: LinkPhaseHolder,
    private readonly input: RelayInput,
  ) {
    phase.watch((change) => this.follow(change));
  }

  config(): WsConfig | null {
    return this.current;
  }

  shell(): ShellBridge | null {
    return this.bridge;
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

  /** A connect of the caller, or the planned reconnection (`retry`). */
  start(next: WsConfig, event: LinkEvent & { type: "connect" | "retry" }): void {
    const config = (this.current = { ...next });
    this.phase.report(event);
    const bridge = this.loadShell();
    if (!bridge) {
      log.error("Cannot connect without the shell interfaces");
      this.phase.report({ type: "end" });
      return;
    }
    void this.open(config, bridge, this.phase.current().generation);
  }

  /** The reconnection timer runs exactly while the phase waits; an end lets go of the relay. */
  private follow({ previous, next, event }: LinkChange): void {
    if (event.type === "end") this.release();
    if (event.type === "drop" && next.kind === "waiting") this.planReconnect(next.attempt);
    else if (previous.kind === "waiting" && next.kind !== "waiting") this.cancelReconnect();
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  /** Stops listening to the relay and ends what it has open. */
  private release(): void {
    this.dropSubscriptions();
    this.bridge?.invoke("ws_disconnect").catch(() => undefined);
  }

  private planReconnect(attempt: number): void {
    const config = this.current;
    this.cancelReconnect();
    if (!config) return;
    const maxDelay = config.maxReconnectDelayMs ?? MAX_RECONNECT_DELAY_MS;
    const delayMs = Math.min(1000 * 2 ** attempt, maxDelay);
    log.info("WebSocket reconnecting", {
      delayMs,
      attempt: attempt + 1,
      host: config.host,
      lastSeq: this.input.lastSeq(),
    });
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.start(config, { type: "retry" });
    }, delayMs);
  }

  private dropSubscriptions(): void {
    const old = this.subscriptions;
    this.subscriptions = [];
    unlistenAll(old);
  }

  private async open(config: WsConfig, bridge: ShellBridge, mine: number): Promise<void> {
    const url = `wss://${config.host}${WS_PATH}`;
    const attempt = attemptOf(this.phase.current());
    log.info("WebSocket connecting", { url, isReconnect: attempt > 0, attempt });
    this.dropSubscriptions();
    let made: UnlistenFn[];
    try {
      made = await listenToRelay(bridge, {
        state: (payload) => this.onNativeState(payload),
        message: (payload) => this.input.message(payload),
        cert: (payload) => this.onNativeCert(payload),
      });
    } catch (error) {
      if (mine !== this.phase.current().generation) return;
      log.error("ws_connect failed", { error: errorText(error) });
      this.phase.report({ type: "drop" });
      return;
    }
    if (mine !== this.phase.current().generation) {
      for (const unlisten of made) unlisten();
      return;
    }
    this.subscriptions = made;
    try {
      await bridge.invoke("ws_connect", { url });
      // The relay finishes a connect that a disconnect overtook: end what it opened.
      if (mine !== this.phase.current().generation && this.phase.current().kind === "idle")
        bridge.invoke("ws_disconnect").catch(() => undefined);
    } catch (error) {
      if (mine !== this.phase.current().generation) return;
      log.error("ws_connect failed", { error: errorText(error) });
      const storeFault = certStoreErrorOf(errorText(error));
      if (storeFault) this.reportFault(storeFault);
      else this.phase.report({ type: "drop" });
    }
  }

  private onNativeState(payload: unknown): void {
    log.debug("WebSocket relay state", { state: payload });
    if (payload === "open") {
      // The "closed" of a connection this one replaced may have come first; the open
      // leaves the waiting phase, so the reconnection it planned is cancelled.
      this.phase.report({ type: "relay-open" });
    } else if (payload === "closed") {
      log.info("WebSocket closed", { host: this.current?.host, phase: this.phase.current().kind });
      this.phase.report({ type: "drop" });
    }
  }

  private onNativeCert(payload: unknown): void {
    const info = mismatchOf(payload);
    // A reconnection planned before the mismatch arrived must not go to the changed
    // server: the block leaves the waiting phase, which cancels it.
    if (info) this.phase.report({ type: "cert-mismatch", info });
  }

  private reportFault(error: WsError): void {
    log.error("The certificate store cannot be read; not retrying until it is mended", {
      path: error.path,
      error: error.message,
    });
    this.phase.report({ type: "store-fault", error });
  }
}
