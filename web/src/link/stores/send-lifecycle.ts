// The user's own messages from the moment they are sent: a copy under a negative
// id while the service has not taken it, an acknowledgement awaited for a while,
// then the service's id where the service ordered it, or failed, for a Retry. The
// messages store keeps the copies at its window's end and calls these; no DOM and
// no store here.
import { endLive, liveRun, lowerBound, placeLive, type ChannelHistory } from "./history-runs";

export const ACK_TIMEOUT_MS = 30000;

export type MessageStatus = "sending" | "sent" | "failed" | "read";

/** What the lifecycle reads and writes of a message. */
export interface OwnCopy {
  readonly id: number;
  readonly user: { readonly id: number };
  readonly content: string;
  readonly timestamp: string;
  readonly status: MessageStatus | null;
  readonly correlationId: string | null;
}

/** A copy the service has not taken yet stands under a negative id. */
export const isOwnCopy = (m: OwnCopy): boolean => m.id < 0;

/** The server's messages of a window (in its runs), and the own copies after them. */
export function splitOwnCopies<M extends OwnCopy>(list: readonly M[]): { server: M[]; own: M[] } {
  let at = list.length;
  while (at > 0 && isOwnCopy(list[at - 1])) at--;
  const server = list.slice(0, at);
  const own = list.slice(at);
  // Own copies stand after the server's messages; an older list may hold one earlier.
  if (server.some(isOwnCopy))
    return { server: server.filter((m) => !isOwnCopy(m)), own: [...server.filter(isOwnCopy), ...own] };
  return { server, own };
}

type Scheduler = {
  set(fn: () => void, ms: number): ReturnType<typeof setTimeout>;
  clear(timer: ReturnType<typeof setTimeout>): void;
};

const realTime: Scheduler = { set: (fn, ms) => setTimeout(fn, ms), clear: (t) => clearTimeout(t) };

/**
 * The ids of the copies, the live link each was sent over, and the acknowledgement
 * timers, keyed by correlation id or "edit:" + message id.
 */
export class SendLifecycle {
  private nextId = -1;
  private readonly timers = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly links = new Map<string, number>();

  /** A copy sent over the live link `epoch`. */
  sentOver(correlationId: string, epoch: number): void {
    this.links.set(correlationId, epoch);
  }

  /** The live link a copy was sent over, forgotten once asked (undefined: not known). */
  takeLink(correlationId: string): number | undefined {
    const epoch = this.links.get(correlationId);
    this.links.delete(correlationId);
    return epoch;
  }

  constructor(private readonly time: Scheduler = realTime) {}

  /** A fresh id for a copy: negative, never given twice until the reset. */
  copyId(): number {
    return this.nextId--;
  }

  startAckTimer(key: string, ms: number, onTimeout: () => void): void {
    this.cancelAckTimer(key);
    this.timers.set(
      key,
      this.time.set(() => {
        this.timers.delete(key);
        onTimeout();
      }, ms),
    );
  }

  cancelAckTimer(key: string): void {
    const timer = this.timers.get(key);
    if (timer === undefined) return;
    this.time.clear(timer);
    this.timers.delete(key);
  }

  reset(): void {
    for (const timer of this.timers.values()) this.time.clear(timer);
    this.timers.clear();
    this.links.clear();
    this.nextId = -1;
  }
}

/**
 * The service took a copy under `messageId`: the copy takes that id and stands
 * where it belongs, as a live message would, or, when the broadcast came first,
 * the server's entry takes its place. Also heals a copy already failed because the
 * acknowledgement came after its timer. Null when no copy has this correlation id.
 * `sameLink`: it was sent over the link that is up.
 */
export function confirmCopy<M extends OwnCopy>(
  server: readonly M[],
  own: readonly M[],
  h: ChannelHistory,
  confirmed: { correlationId: string; messageId: number; timestamp: string },
  sameLink = true,
): { list: M[]; history: ChannelHistory; own: M[] } | null {
  const index = own.findIndex((m) => m.correlationId === confirmed.correlationId);
  if (index < 0) return null;
  const rest = own.filter((_, i) => i !== index);
  const at = lowerBound(server, confirmed.messageId);
  if (server[at]?.id === confirmed.messageId) {
    const list = [...server];
    list[at] = { ...server[at], status: "sent", correlationId: confirmed.correlationId };
    return { list, history: h, own: rest };
  }
  const sent: M = {
    ...own[index],
    id: confirmed.messageId,
    timestamp: confirmed.timestamp ?? own[index].timestamp,
    status: "sent",
  };
  const placed = placeLive(server, h, sent);
  // Placed as heard, which it is not yet: the broadcast still comes.
  let history: ChannelHistory = { ...placed.history, heard: h.heard };
  // Taken before the link was lost: what came after it then was not heard, so live messages do not join it.
  if (!sameLink && !liveRun(h) && liveRun(history)) history = endLive(history);
  return { list: placed.list, history, own: rest };
}

/** The broadcast of a copy failed because its acknowledgement came too late: the index of that copy, or -1. */
export function lateCopyOf(own: readonly OwnCopy[], broadcast: OwnCopy): number {
  return own.findIndex(
    (m) => m.status === "failed" && m.user.id === broadcast.user.id && m.content === broadcast.content,
  );
}

/** The list with the copy of this correlation id failed; null when it holds none. */
export function failCopy<M extends OwnCopy>(list: readonly M[], correlationId: string): M[] | null {
  const index = list.findIndex((m) => m.correlationId === correlationId);
  if (index < 0) return null;
  const next = [...list];
  next[index] = { ...list[index], status: "failed" };
  return next;
}

/** The user's sent messages up to `upToId` read by another; null when none changed. */
export function readUpTo<M extends OwnCopy>(list: readonly M[], upToId: number, ownUserId: number): M[] | null {
  let changed = false;
  const next = list.map((m) => {
    if (m.user.id !== ownUserId || m.id > upToId || m.status !== "sent") return m;
    changed = true;
    return { ...m, status: "read" as const };
  });
  return changed ? next : null;
}
