// Who listens to the message connection: frames by type, its state, a changed
// certificate and a fault. A listener that throws is logged and the rest still hear.
import { createLogger } from "../base/logger";
import type { Envelope, ServerFrames } from "./protocol";
import type { CertMismatchInfo, MessageListener, WsClient, WsError, WsState } from "./ws-types";

const log = createLogger("ws");

type FrameListener = (payload: unknown, id?: string) => void;

function subscribeTo<T>(set: Set<T>, callback: T): () => void {
  // A wrapper per subscription, so subscribing the same function twice gives two.
  const entry = ((...args: unknown[]) => (callback as (...a: unknown[]) => void)(...args)) as T;
  set.add(entry);
  return () => void set.delete(entry);
}

function tell<T>(set: Set<(value: T) => void>, value: T, failure: string): void {
  for (const listener of [...set]) {
    try {
      listener(value);
    } catch (error) {
      log.error(failure, error);
    }
  }
}

export type WsEvents = Pick<WsClient, "on" | "onStateChange" | "onCertMismatch" | "onError"> & {
  frame(frame: Envelope): void;
  state(state: WsState): void;
  certMismatch(info: CertMismatchInfo): void;
  error(error: WsError): void;
};

export function createWsEvents(): WsEvents {
  // Keyed by frame type; each set holds listeners of that type only.
  const listeners = new Map<string, Set<FrameListener>>();
  const stateListeners = new Set<(state: WsState) => void>();
  const certListeners = new Set<(info: CertMismatchInfo) => void>();
  const errorListeners = new Set<(error: WsError) => void>();
  return {
    on<K extends keyof ServerFrames>(type: K, callback: MessageListener<K>) {
      let forType = listeners.get(type);
      if (!forType) listeners.set(type, (forType = new Set()));
      return subscribeTo(forType, callback as FrameListener);
    },
    onStateChange: (callback) => subscribeTo(stateListeners, callback),
    onCertMismatch: (callback) => subscribeTo(certListeners, callback),
    onError: (callback) => subscribeTo(errorListeners, callback),
    frame(frame) {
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
    },
    state: (state) => tell(stateListeners, state, "State listener error"),
    certMismatch: (info) => tell(certListeners, info, "Certificate listener error"),
    error: (error) => tell(errorListeners, error, "Error listener error"),
  };
}
