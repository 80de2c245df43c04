// A reference service for the history tests: every channel's whole history, with
// each message's every state, and history requests that stay open until the test
// serves, answers or fails them, so that pages cross live messages in any order.
import type { HistoryMessage } from "../../link/stores/messages";
import type { HistoryApi } from "./message-controller";

export const OWN_ID = 7;
const OTHER_ID = 2;

interface Version {
  content: string;
  edited_at: string | null;
  deleted: boolean;
  /** Reactions as "emoji:count:me" joined, emoji sorted. */
  reactions: string;
  counts: Map<string, Set<number>>;
}

export interface ServiceMessage {
  id: number;
  channel_id: number;
  userId: number;
  timestamp: string;
  versions: Version[];
}

export interface OpenRequest {
  channelId: number;
  query: { before?: number; after?: number; limit?: number };
  signal?: AbortSignal;
  /** The answer as the service computed it, once served. */
  served?: { messages: HistoryMessage[]; has_more: boolean };
  resolve(page: { messages: HistoryMessage[]; has_more: boolean }): void;
  reject(error: unknown): void;
}

const reactionsText = (counts: Map<string, Set<number>>): string =>
  [...counts]
    .filter(([, users]) => users.size > 0)
    .sort(([a], [b]) => (a < b ? -1 : 1))
    .map(([emoji, users]) => `${emoji}:${users.size}:${users.has(OWN_ID)}`)
    .join(",");

export class HistoryService implements HistoryApi {
  readonly messages = new Map<number, ServiceMessage>();
  readonly open: OpenRequest[] = [];
  private nextId = 1;
  private clock = 0;

  channel(channelId: number): ServiceMessage[] {
    return [...this.messages.values()].filter((m) => m.channel_id === channelId);
  }

  current(m: ServiceMessage): Version {
    return m.versions[m.versions.length - 1];
  }

  post(channelId: number, userId = OTHER_ID, content?: string): ServiceMessage {
    const id = this.nextId++;
    const m: ServiceMessage = {
      id,
      channel_id: channelId,
      userId,
      timestamp: new Date(Date.UTC(2026, 0, 1) + this.clock++ * 1000).toISOString(),
      versions: [{ content: content ?? `m${id}`, edited_at: null, deleted: false, reactions: "", counts: new Map() }],
    };
    this.messages.set(id, m);
    return m;
  }

  private change(m: ServiceMessage, f: (v: Version) => Partial<Version>): Version {
    const was = this.current(m);
    const next: Version = { ...was, counts: new Map([...was.counts].map(([e, u]) => [e, new Set(u)])) };
    Object.assign(next, f(next));
    next.reactions = reactionsText(next.counts);
    m.versions.push(next);
    return next;
  }

  edit(m: ServiceMessage): Version {
    return this.change(m, (v) => ({ content: `${v.content}*`, edited_at: `e${this.clock++}` }));
  }

  remove(m: ServiceMessage): Version {
    return this.change(m, () => ({ deleted: true }));
  }

  /** A user's reaction toggled: true when it was added. */
  react(m: ServiceMessage, userId: number, emoji: string): boolean {
    let added = false;
    this.change(m, (v) => {
      const users = v.counts.get(emoji) ?? new Set<number>();
      v.counts.set(emoji, users);
      added = !users.has(userId);
      if (added) users.add(userId);
      else users.delete(userId);
      return {};
    });
    return added;
  }

  wire(m: ServiceMessage): HistoryMessage {
    const v = this.current(m);
    return {
      id: m.id,
      channel_id: m.channel_id,
      user: { id: m.userId, username: `u${m.userId}`, avatar: null },
      content: v.content,
      reply_to: null,
      attachments: [],
      timestamp: m.timestamp,
      reactions: [...v.counts]
        .filter(([, u]) => u.size > 0)
        .map(([emoji, u]) => ({ emoji, count: u.size, me: u.has(OWN_ID) })),
      pinned: false,
      edited_at: v.edited_at,
      deleted: v.deleted,
    };
  }

  /** The page as the service answers it now: deleted messages are not listed. */
  answer(channelId: number, query: OpenRequest["query"]): { messages: HistoryMessage[]; has_more: boolean } {
    const limit = query.limit ?? 50;
    const all = this.channel(channelId).filter((m) => !this.current(m).deleted);
    if (query.after !== undefined) {
      const after = all.filter((m) => m.id > query.after!);
      return { messages: after.slice(0, limit).map((m) => this.wire(m)), has_more: after.length > limit };
    }
    const before = all.filter((m) => query.before === undefined || m.id < query.before).reverse();
    return { messages: before.slice(0, limit).map((m) => this.wire(m)), has_more: before.length > limit };
  }

  getMessages(
    channelId: number,
    query: OpenRequest["query"],
    signal?: AbortSignal,
  ): Promise<{ messages: HistoryMessage[]; has_more: boolean }> {
    return new Promise((resolve, reject) => {
      const request: OpenRequest = { channelId, query, signal, resolve, reject };
      this.open.push(request);
      signal?.addEventListener(
        "abort",
        () => {
          this.take(request);
          reject(new DOMException("aborted", "AbortError"));
        },
        { once: true },
      );
    });
  }

  private take(request: OpenRequest): boolean {
    const at = this.open.indexOf(request);
    if (at >= 0) this.open.splice(at, 1);
    return at >= 0;
  }

  /** The service computes the answer now; it reaches the client later. */
  serve(request: OpenRequest): void {
    request.served ??= this.answer(request.channelId, request.query);
  }

  deliver(request: OpenRequest): void {
    if (!this.take(request)) return;
    this.serve(request);
    request.resolve(request.served!);
  }

  fail(request: OpenRequest): void {
    if (this.take(request)) request.reject(new Error("HTTP 500"));
  }
}
