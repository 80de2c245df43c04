// The client's calls on the relay's socket: a frame sent, a ping, the connection
// ended, a changed certificate trusted. Each goes through the relay's shell as it
// stands at the call; connecting and the relay's events are ws-relay.ts's.
import { createLogger } from "../base/logger";
import { errorText } from "../base/error-text";
import type { Envelope, OutgoingMessage } from "./protocol";
import { isOpen, type LinkPhaseHolder } from "./ws-phase";
import type { RelayConnection } from "./ws-relay";

const log = createLogger("ws");

export interface SocketCalls {
  /**
   * Sends `message` under a new correlation id and returns it, sent or not;
   * `onRefused` hears, always after the return, that the frame never went out.
   */
  send(message: OutgoingMessage, onRefused?: () => void): string;
  /** A ping, only while the relay holds a connection. */
  ping(): void;
  /** Ends the relay's connection, without waiting for it. */
  disconnect(): void;
  /** Trusts `fingerprint` for `host`; rejects without the shell interfaces. */
  acceptCert(host: string, fingerprint: string): Promise<void>;
}

export function createSocketCalls(relay: RelayConnection, phase: LinkPhaseHolder, newId: () => string): SocketCalls {
  return {
    send(message, onRefused) {
      const id = newId();
      const frame: Envelope = { ...message, id };
      log.debug("WS →", { type: message.type, id });
      const text = JSON.stringify(frame);
      const shell = relay.shell();
      if (!shell || !isOpen(phase.current())) {
        log.warn("Cannot send, WebSocket not open");
        if (onRefused) queueMicrotask(onRefused);
        return id;
      }
      // The relay may have lost its connection before the page heard of it.
      shell.invoke("ws_send", { message: text }).catch((error: unknown) => {
        log.error("ws_send failed", { error: errorText(error) });
        onRefused?.();
      });
      return id;
    },
    ping() {
      const shell = relay.shell();
      if (!isOpen(phase.current()) || !shell) return;
      shell.invoke("ws_send", { message: JSON.stringify({ type: "ping", payload: {} }) }).catch(() => undefined);
    },
    disconnect() {
      relay
        .shell()
        ?.invoke("ws_disconnect")
        .catch(() => undefined);
    },
    async acceptCert(host, fingerprint) {
      const bridge = relay.loadShell();
      if (!bridge) throw new Error("Shell interfaces unavailable: cannot accept the certificate");
      await bridge.invoke("accept_cert_fingerprint", { host, fingerprint });
    },
  };
}
