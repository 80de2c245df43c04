// The message connection's shapes, shared by the client and its parts.
import type { OutgoingMessage, ServerFrames } from "./protocol";

export type WsState = "disconnected" | "connecting" | "authenticating" | "connected" | "reconnecting";

export interface WsConfig {
  host: string;
  token: string;
  maxReconnectDelayMs?: number;
  /** Cap on a received text, in characters. */
  maxMessageSizeBytes?: number;
  /** Period of the keep-alive ping; the connection is dropped after two without any frame. */
  pingIntervalMs?: number;
  /** How long an open connection waits for the answer to its auth frame before it is dropped. */
  authTimeoutMs?: number;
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
  /** `onRefused`: the frame never went out (heard after the return). */
  send(message: OutgoingMessage, onRefused?: () => void): string;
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
