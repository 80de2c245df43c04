// The last sequence number seen, resumed from on a reconnect, and the keys of the
// frames the server replays then, so that a frame seen twice is applied once.
import { createLogger } from "../base/logger";
import type { Envelope } from "./protocol";

const log = createLogger("ws");

/** Frames that are never de-duplicated during a replay. */
const REPLAY_EXEMPT = new Set(["auth_ok", "auth_error", "ready"]);

export interface ReplayGuard {
  lastSeq(): number;
  noteSeq(seq: number): void;
  /** A replay begins: frames are de-duplicated until it ends. */
  begin(): void;
  end(): void;
  /** Forgets the sequence too: the next connection starts afresh. */
  reset(): void;
  isReplaying(): boolean;
  isDuplicate(frame: Envelope, seq: number): boolean;
}

export function createReplayGuard(maxKeys: number): ReplayGuard {
  let lastSeq = 0;
  let keys: Set<string> | null = null;
  return {
    lastSeq: () => lastSeq,
    noteSeq(seq) {
      if (seq > lastSeq) lastSeq = seq;
    },
    begin() {
      keys = new Set();
    },
    end() {
      keys = null;
    },
    reset() {
      lastSeq = 0;
      keys = null;
    },
    isReplaying: () => keys !== null,
    isDuplicate(frame, seq) {
      if (!keys || REPLAY_EXEMPT.has(frame.type)) return false;
      const key = typeof frame.id === "string" && frame.id !== "" ? frame.id : `${frame.type}:${seq}`;
      if (keys.has(key)) {
        log.debug("Dedup: skipping duplicate message", { type: frame.type, key });
        return true;
      }
      keys.add(key);
      if (keys.size > maxKeys) {
        const oldest = keys.values().next().value as string;
        keys.delete(oldest);
      }
      return false;
    },
  };
}
