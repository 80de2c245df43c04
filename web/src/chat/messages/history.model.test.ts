// The history a channel shows and caches, held against a service that has all of
// it: generated sequences of live messages (bursts past the window), pages that
// cross them in any order or fail, jumps, reading both ways, sends and their
// acknowledgements, edits, deletions and reactions in flight, reconnects (also
// while the user reads older history) and restarts over the same cache. After
// every step: what the window and the cache hold are runs of the service's
// history, each without a hole; a live message joins the window; asked for the
// newest, the window reaches it; after a reconnect the message the user read is
// still there; a page never undoes a live change; the user's own messages stand
// in the service's order; the list's "New messages" divider stands before the
// first unread, and what the user reads from it was all shown; the unread count
// is the live messages after the last read mark.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { resetStoresForTesting } from "../../base/store";
import { messageHandlers } from "../../link/dispatch/messages";
import { closeMessageCache, destroyMessageCache, openMessageCache } from "../../link/message-cache";
import type { ChatMessagePayload } from "../../link/protocol";
import { setAuthenticated } from "../../link/stores/auth";
import { channelsStore, markChannelRead, setChannels } from "../../link/stores/channels";
import {
  addOptimisticMessage,
  clearLoadedChannels,
  endLiveLink,
  markSendFailed,
  selectChannelMessages,
  selectHistory,
  setReadAt,
  setReadingPlace,
  type Message,
} from "../../link/stores/messages";
import { readableIn, unreadDividerAt } from "../message-list/unread-model";
import { historyView } from "./history-view";
import { HistoryService, OWN_ID, type OpenRequest, type ServiceMessage } from "./history-service";
import { createMessageController, type MessageController } from "./message-controller";
import { propertyOptions } from "../../testing/property-runs";

const CHANNELS = [1, 2];
const HOST = "history.test";

const flush = async (): Promise<void> => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
};

interface OwnSend {
  correlationId: string;
  message: ServiceMessage;
}

/** The client as one user has it, and what the test knows of what it was told. */
class World {
  readonly service = new HistoryService();
  ctrl!: MessageController;
  handlers!: ReturnType<typeof messageHandlers>;
  openChannel: number | null = null;
  private openAbort: AbortController | null = null;
  connected = true;
  /** Per channel: the user asked for the newest (opened it, the latest, a send). */
  readonly wantLatest = new Map<number, boolean>();
  /** The message the user read in older history when the link came back, until they move. */
  reading: { channelId: number; id: number } | null = null;
  /** Per channel: opened at its first unread, and not moved since. */
  unreadOpen: { channelId: number; firstUnread: number } | null = null;
  /** The open channel's list: the id read up to when it was opened (its divider follows it). */
  listOpen: { channelId: number; afterId: number } | null = null;
  /** Per channel: the ids of the other users' messages heard live since the start, which count as unread. */
  readonly liveUnread = new Map<number, number[]>();
  /** Per message: the index of its last version the client was told of live. */
  readonly floors = new Map<number, number>();
  /** Messages the client heard of from the service in this session (not only from its cache). */
  readonly heard = new Set<number>();
  /** The user's own messages the service took and whose acknowledgement is on its way. */
  readonly sends: OwnSend[] = [];
  readonly lastRead = new Map<number, number>();
  /**
   * Per channel: pairs of messages the service told the client are neighbours ("a|b"), in a page or
   * one live after the other, while the window or the cache still holds both.
   */
  readonly touching = new Map<number, Set<string>>();
  /** Per channel: the last message heard live over the link that is up. */
  private lastLive = new Map<number, number>();
  private sendNo = 0;
  errors: string[] = [];

  async start(): Promise<void> {
    resetStoresForTesting();
    setAuthenticated("t", { id: OWN_ID, username: "me", avatar: null } as never, null, null);
    setChannels(
      CHANNELS.map((id, position) => ({
        id,
        name: `c${id}`,
        type: "text",
        category: null,
        position,
        last_read_message_id: this.lastRead.get(id) ?? 0,
        last_message_id: this.service.channel(id).at(-1)?.id ?? null,
      })),
    );
    // As the ready handler does: the window knows where each channel was read up to.
    for (const id of CHANNELS) setReadAt(id, this.lastRead.get(id) ?? 0);
    const send = (): string => `f${this.sendNo++}`;
    this.handlers = messageHandlers({
      ws: { isReplaying: () => false, on: () => () => undefined, send } as never,
      hooks: {},
      signOut: () => undefined,
    });
    this.ctrl = createMessageController({ api: this.service, showError: (e) => this.errors.push(e) });
    this.heard.clear();
    this.lostLink();
    await openMessageCache(OWN_ID, HOST);
  }

  /** A frame from the service, when the socket is up. */
  live(frame: () => void): void {
    if (this.connected) frame();
  }

  liveMessage(m: ServiceMessage): void {
    this.live(() => {
      this.heard.add(m.id);
      const prev = this.lastLive.get(m.channel_id);
      const between =
        prev === undefined ? [] : this.service.channel(m.channel_id).filter((x) => x.id > prev && x.id < m.id);
      if (prev !== undefined && prev < m.id && between.length === 0) this.told(m.channel_id, prev, m.id);
      this.lastLive.set(m.channel_id, m.id);
      if (m.userId !== OWN_ID) this.liveUnread.set(m.channel_id, [...(this.liveUnread.get(m.channel_id) ?? []), m.id]);
      this.handlers.chat_message(this.service.wire(m) as ChatMessagePayload);
    });
  }

  /** A page reaches the client: its messages are neighbours, and the first follows its cursor. */
  deliver(request: OpenRequest): void {
    const open = this.service.open.includes(request);
    this.service.deliver(request);
    if (!open) return;
    const ids = request.served!.messages.map((m) => m.id).sort((a, b) => a - b);
    for (const id of ids) this.heard.add(id);
    const { after, before } = request.query;
    const told = [
      ...(after !== undefined ? [after] : []),
      ...ids,
      ...(before !== undefined && after === undefined ? [before] : []),
    ];
    for (let i = 1; i < told.length; i++) this.told(request.channelId, told[i - 1], told[i]);
  }

  private told(channelId: number, x: number, y: number): void {
    const pairs = this.touching.get(channelId) ?? new Set<string>();
    this.touching.set(channelId, pairs.add(`${x}|${y}`));
  }

  /** The link is lost: what comes live next may not follow what came before. */
  lostLink(): void {
    this.lastLive.clear();
  }

  seen(m: ServiceMessage): void {
    if (this.connected) this.floors.set(m.id, m.versions.length - 1);
  }

  mount(channelId: number, readingAt?: number): void {
    this.openAbort?.abort();
    this.openAbort = new AbortController();
    if (this.openChannel !== channelId) {
      this.reading = null;
      // As the channel controller does: the list's divider follows what was read when it opened.
      const afterId = channelsStore.getState().channels.get(channelId)?.lastReadMessageId ?? 0;
      this.listOpen = { channelId, afterId };
    }
    this.openChannel = channelId;
    void this.ctrl.loadMessages(channelId, this.openAbort.signal, readingAt);
  }

  get signal(): AbortSignal {
    return this.openAbort!.signal;
  }

  moved(channelId: number, toLatest: boolean): void {
    this.wantLatest.set(channelId, toLatest);
    if (this.unreadOpen?.channelId === channelId) this.unreadOpen = null;
    if (this.reading?.channelId === channelId) this.reading = null;
    if (this.listOpen?.channelId === channelId) this.listOpen = null;
  }

  async restart(): Promise<void> {
    this.openAbort?.abort();
    this.openAbort = null;
    this.openChannel = null;
    this.unreadOpen = null;
    this.listOpen = null;
    this.reading = null;
    this.connected = true;
    this.liveUnread.clear();
    for (const send of this.sends) this.ghosts.add(send.message.id);
    this.sends.length = 0;
    closeMessageCache();
    await this.start();
  }

  newSend(): OwnSend {
    const correlationId = `own-${this.sendNo++}`;
    const message = this.service.post(this.openChannel!, OWN_ID);
    const send = { correlationId, message };
    addOptimisticMessage(
      correlationId,
      this.openChannel!,
      this.service.current(message).content,
      {
        id: OWN_ID,
        username: "me",
        avatar: null,
      },
      null,
    );
    this.sends.push(send);
    return send;
  }

  /** Own sends whose acknowledgement never came: the service would have broadcast them in order. */
  readonly ghosts = new Set<number>();

  /** Ids the client cannot know yet: its own sends not acknowledged. */
  unknowable(): Set<number> {
    return new Set([...this.ghosts, ...this.sends.map((s) => s.message.id)]);
  }
}

/** The service's listed ids of a channel between two ids, inclusive. */
function serviceIds(w: World, channelId: number, first: number, last: number): number[] {
  const skip = w.unknowable();
  return w.service
    .channel(channelId)
    .filter((m) => m.id >= first && m.id <= last && !w.service.current(m).deleted && !skip.has(m.id))
    .map((m) => m.id);
}

function listed(w: World, ids: readonly number[]): number[] {
  const skip = w.unknowable();
  return ids.filter((id) => {
    const m = w.service.messages.get(id);
    return m !== undefined && !w.service.current(m).deleted && !skip.has(id);
  });
}

function expectRuns(w: World, channelId: number, runs: readonly (readonly number[])[], where: string): void {
  for (const run of runs) {
    const ids = listed(w, run).sort((a, b) => a - b);
    if (ids.length === 0) continue;
    const expected = serviceIds(w, channelId, ids[0], ids[ids.length - 1]);
    if (ids.join() !== expected.join()) {
      const missing = expected.filter((id) => !ids.includes(id));
      throw new Error(
        `${where} of channel ${channelId} joins ${ids[0]}..${ids[ids.length - 1]} over a hole: ${missing.length} missing (${missing.slice(0, 5).join(",")}…)`,
      );
    }
  }
}

/**
 * Two cached runs the service told the client touch, each end to the other's, are
 * one. What neither the window nor the cache holds any more is forgotten.
 */
function expectJoined(
  w: World,
  channelId: number,
  window: readonly number[],
  runs: readonly (readonly number[])[],
  where: string,
): void {
  const held = new Set([...window, ...runs.flat()]);
  const pairs = w.touching.get(channelId) ?? new Set<string>();
  for (const pair of pairs) if (pair.split("|").some((id) => !held.has(Number(id)))) pairs.delete(pair);
  for (let k = 1; k < runs.length; k++) {
    const below = runs[k - 1];
    const above = runs[k];
    if (below.length === 0 || above.length === 0) continue;
    const told = [...pairs].some((pair) => {
      const [x, y] = pair.split("|").map(Number);
      return x >= below[0] && x <= below[below.length - 1] && y >= above[0] && y <= above[above.length - 1];
    });
    if (told)
      throw new Error(
        `${where} of channel ${channelId} keeps ${below[0]}..${below[below.length - 1]} and ${above[0]}..${above[above.length - 1]} apart, with nothing between`,
      );
  }
}

const reactionsOf = (m: Message): string =>
  [...m.reactions]
    .filter((r) => r.count > 0)
    .sort((a, b) => (a.emoji < b.emoji ? -1 : 1))
    .map((r) => `${r.emoji}:${r.count}:${r.me}`)
    .join(",");

async function checkInvariants(w: World, where: string): Promise<void> {
  await flush();
  for (const channelId of CHANNELS) {
    const window = selectChannelMessages(channelId).filter((m) => m.id > 0);
    const ids = window.map((m) => m.id);
    for (let i = 1; i < ids.length; i++)
      if (ids[i] <= ids[i - 1])
        throw new Error(
          `${where}: channel ${channelId} shows ${ids[i - 1]} before ${ids[i]} (${ids.slice(-6).join(",")})`,
        );
    expectRuns(w, channelId, historyView.windowRuns(channelId), `${where}: the window`);
    const cached = await historyView.cacheRuns(channelId);
    expectRuns(w, channelId, cached, `${where}: the cache`);
    expectJoined(w, channelId, ids, cached, `${where}: the cache`);
    const read = w.reading?.channelId === channelId ? w.service.messages.get(w.reading.id) : undefined;
    if (read && !w.service.current(read).deleted && !ids.includes(read.id))
      throw new Error(`${where}: the message ${read.id} read when the link came back left channel ${channelId}`);
    const channel = channelsStore.getState().channels.get(channelId)!;
    const unread = (w.liveUnread.get(channelId) ?? []).filter((id) => id > channel.lastReadMessageId).length;
    if (channel.unreadCount !== unread)
      throw new Error(
        `${where}: channel ${channelId} counts ${channel.unreadCount} unread, ${unread} came live after the mark ${channel.lastReadMessageId}`,
      );
    if (w.service.open.length > 0) continue;
    // Quiet: no page in flight. What was heard this session is no older than its last live change.
    for (const m of window) {
      const s = w.service.messages.get(m.id);
      if (!s || !w.heard.has(m.id)) continue;
      const floor = w.floors.get(m.id) ?? 0;
      const ok = s.versions
        .slice(floor)
        .some((v) => v.content === m.content && v.reactions === reactionsOf(m) && (v.deleted || !m.deleted));
      if (!ok)
        throw new Error(
          `${where}: message ${m.id} shows "${m.content}" [${reactionsOf(m)}]${m.deleted ? " deleted" : ""}, the service last told "${s.versions[floor].content}" [${s.versions[floor].reactions}]`,
        );
    }
  }
}

/** Once every page is in, the open list's divider stands before the first unread. */
function expectDivider(w: World, c: number, where: string): void {
  const open = w.listOpen;
  if (open?.channelId !== c || open.afterId <= 0) return;
  const list = selectChannelMessages(c);
  // An own message not acknowledged yet is known once a page has it.
  const inList = new Set(list.map((m) => m.id));
  const skip = w.unknowable();
  const first =
    w.service
      .channel(c)
      .find((m) => m.id > open.afterId && !w.service.current(m).deleted && (!skip.has(m.id) || inList.has(m.id)))?.id ??
    null;
  if (first === null) return;
  const at = unreadDividerAt(list, open.afterId);
  if (at !== first)
    throw new Error(`${where}: channel ${c} read up to ${open.afterId} shows its divider before ${at}, not ${first}`);
}

type Cmd = fc.AsyncCommand<object, World>;

const pick = <T>(items: readonly T[], at: number): T | undefined =>
  items.length === 0 ? undefined : items[Math.floor(at * items.length) % items.length];

class Post implements Cmd {
  constructor(
    readonly channelId: number,
    readonly count: number,
  ) {}
  check = () => true;
  async run(_: object, w: World) {
    let last: ServiceMessage | undefined;
    for (let i = 0; i < this.count; i++) w.liveMessage((last = w.service.post(this.channelId)));
    // However the window stands, a live message joins it.
    if (last && w.connected && !selectChannelMessages(this.channelId).some((m) => m.id === last!.id))
      throw new Error(`${this}: the live message ${last.id} is not in the window`);
    await checkInvariants(w, this.toString());
  }
  toString = () => `post(${this.channelId}, ${this.count})`;
}

class Open implements Cmd {
  constructor(readonly channelId: number) {}
  check = () => true;
  async run(_: object, w: World) {
    if (w.openChannel === this.channelId) return;
    const lastRead = w.lastRead.get(this.channelId) ?? 0;
    const cached = (await historyView.cacheRuns(this.channelId)).flat();
    const firstUnread = w.service.channel(this.channelId).find((m) => m.id > lastRead && !w.service.current(m).deleted);
    // Opened at the first unread when the cache holds where the user left it; else at the newest.
    const atUnread = lastRead > 0 && cached.includes(lastRead) && firstUnread !== undefined;
    w.moved(this.channelId, !atUnread);
    w.mount(this.channelId);
    if (atUnread) w.unreadOpen = { channelId: this.channelId, firstUnread: firstUnread.id };
    await checkInvariants(w, this.toString());
  }
  toString = () => `open(${this.channelId})`;
}

class Load implements Cmd {
  constructor(
    readonly kind: "older" | "newer" | "latest" | "jump",
    readonly at: number,
  ) {}
  check = () => true;
  async run(_: object, w: World) {
    const c = w.openChannel;
    if (c === null) return;
    if (this.kind === "older") void w.ctrl.loadOlderMessages(c, w.signal);
    else if (this.kind === "newer") void historyView.readForward(w.ctrl, c, w.signal);
    else if (this.kind === "latest") void w.ctrl.loadLatestMessages(c, w.signal);
    else {
      const target = pick(w.service.channel(c), this.at);
      if (!target) return;
      void w.ctrl.loadAround(c, target.id, w.signal);
    }
    w.moved(c, this.kind === "latest");
    await checkInvariants(w, this.toString());
  }
  toString = () => `${this.kind}(${this.at.toFixed(2)})`;
}

class Answer implements Cmd {
  constructor(
    readonly how: "serve" | "deliver" | "fail",
    readonly at: number,
  ) {}
  check = () => true;
  async run(_: object, w: World) {
    const request = pick(w.service.open, this.at);
    if (!request) return;
    if (this.how === "serve") w.service.serve(request);
    else if (this.how === "fail") w.service.fail(request);
    else {
      w.deliver(request);
    }
    await checkInvariants(w, this.toString());
  }
  toString = () => `${this.how}(${this.at.toFixed(2)})`;
}

class Send implements Cmd {
  check = () => true;
  async run(_: object, w: World) {
    const c = w.openChannel;
    if (c === null || !w.connected) return;
    // As the channel controller does: a send from older history brings the latest back.
    if (!historyView.atNewest(c)) void w.ctrl.loadLatestMessages(c, w.signal);
    w.moved(c, true);
    w.newSend();
    await checkInvariants(w, this.toString());
  }
  toString = () => "send";
}

class Acknowledge implements Cmd {
  constructor(
    readonly at: number,
    readonly late: boolean,
  ) {}
  check = () => true;
  async run(_: object, w: World) {
    const send = pick(w.sends, this.at);
    // Frames come only over a link that is up.
    if (!send || !w.connected) return;
    if (this.late) markSendFailed(send.correlationId);
    w.sends.splice(w.sends.indexOf(send), 1);
    w.live(() => {
      w.handlers.chat_send_ok(
        { message_id: send.message.id, timestamp: send.message.timestamp } as never,
        send.correlationId,
      );
    });
    w.liveMessage(send.message);
    await checkInvariants(w, this.toString());
  }
  toString = () => `ack(${this.at.toFixed(2)}${this.late ? ", after its timer" : ""})`;
}

class Change implements Cmd {
  constructor(
    readonly kind: "edit" | "delete" | "react",
    readonly at: number,
    readonly user: number,
  ) {}
  check = () => true;
  async run(_: object, w: World) {
    const c = pick(CHANNELS, this.at * 7 - Math.floor(this.at * 7))!;
    const m = pick(
      w.service.channel(c).filter((x) => !w.service.current(x).deleted),
      this.at,
    );
    if (!m) return;
    const channel_id = m.channel_id;
    if (this.kind === "edit") {
      const v = w.service.edit(m);
      w.live(() =>
        w.handlers.chat_edited({ message_id: m.id, channel_id, content: v.content, edited_at: v.edited_at! }),
      );
    } else if (this.kind === "delete") {
      w.service.remove(m);
      w.live(() => w.handlers.chat_deleted({ message_id: m.id, channel_id }));
    } else {
      const emoji = this.user === OWN_ID ? "👍" : ["👍", "🎉"][this.user % 2];
      const added = w.service.react(m, this.user, emoji);
      w.live(() =>
        w.handlers.reaction_update({
          message_id: m.id,
          channel_id,
          user_id: this.user,
          emoji,
          action: added ? "add" : "remove",
        }),
      );
    }
    w.seen(m);
    await checkInvariants(w, this.toString());
  }
  toString = () => `${this.kind}(${this.at.toFixed(2)}, user ${this.user})`;
}

class Read implements Cmd {
  check = () => true;
  async run(_: object, w: World) {
    const c = w.openChannel;
    if (c === null) return;
    const shown =
      selectChannelMessages(c)
        .filter((m) => m.id > 0)
        .at(-1)?.id ?? 0;
    // At the bottom, the list reports what it may of what is in view.
    const newest = readableIn(c, 0, shown) ?? 0;
    if (newest <= (w.lastRead.get(c) ?? 0)) return;
    w.lastRead.set(c, newest);
    markChannelRead(c, newest);
    w.live(() => w.handlers.read_receipt({ channel_id: c, user_id: OWN_ID, last_read_message_id: newest }));
    if (w.unreadOpen?.channelId === c) w.unreadOpen = null;
    await checkInvariants(w, this.toString());
  }
  toString = () => "read";
}

/**
 * The user reads `count` messages down from the divider, as the list reports
 * them: everything up to the one reported was shown.
 */
class ReadFromDivider implements Cmd {
  constructor(readonly count: number) {}
  check = () => true;
  async run(_: object, w: World) {
    const c = w.openChannel;
    const open = w.listOpen;
    if (c === null || open?.channelId !== c || open.afterId <= 0) return;
    const list = selectChannelMessages(c);
    const from = unreadDividerAt(list, open.afterId);
    if (from === null) return;
    const shown = list.filter((m) => m.id >= from);
    const seen = shown[Math.min(this.count, shown.length) - 1]?.id;
    if (seen === undefined || seen <= 0) return;
    // The list reports what it may of what was in view.
    const upTo = readableIn(c, 0, seen);
    if (upTo === null || upTo <= 0) return;
    const ids = new Set(list.map((m) => m.id));
    const unseen = serviceIds(w, c, open.afterId + 1, upTo).filter((id) => !ids.has(id));
    if (unseen.length > 0)
      throw new Error(`${this}: read up to ${upTo} from the divider, ${unseen.length} never shown (${unseen[0]}…)`);
    if (upTo > (w.lastRead.get(c) ?? 0)) w.lastRead.set(c, upTo);
    markChannelRead(c, upTo);
    setReadAt(c, upTo);
    w.live(() => w.handlers.read_receipt({ channel_id: c, user_id: OWN_ID, last_read_message_id: upTo }));
    await checkInvariants(w, this.toString());
  }
  toString = () => `readFromDivider(${this.count})`;
}

/** The user's own read mark from another device, anywhere in a channel. */
class Receipt implements Cmd {
  constructor(
    readonly channelId: number,
    readonly at: number,
  ) {}
  check = () => true;
  async run(_: object, w: World) {
    const m = pick(w.service.channel(this.channelId), this.at);
    if (!m || !w.connected) return;
    if (m.id > (w.lastRead.get(this.channelId) ?? 0)) w.lastRead.set(this.channelId, m.id);
    w.handlers.read_receipt({ channel_id: this.channelId, user_id: OWN_ID, last_read_message_id: m.id });
    await checkInvariants(w, this.toString());
  }
  toString = () => `receipt(${this.channelId}, ${this.at.toFixed(2)})`;
}

/** Another channel open while many messages come, then back: the list opens at the first unread. */
class Away implements Cmd {
  constructor(readonly count: number) {}
  check = () => true;
  async run(_: object, w: World) {
    await new Open(2).run(_, w);
    await new Post(1, this.count).run(_, w);
    await new Open(1).run(_, w);
  }
  toString = () => `away(${this.count})`;
}

/** The link drops while messages come, and comes back. */
class Blip implements Cmd {
  constructor(
    readonly count: number,
    readonly at: number,
  ) {}
  check = () => true;
  async run(_: object, w: World) {
    await new Link("drop").run(_, w);
    await new Post(1, this.count).run(_, w);
    await new Link("reconnect", this.at).run(_, w);
  }
  toString = () => `blip(${this.count}, ${this.at.toFixed(2)})`;
}

class Link implements Cmd {
  constructor(
    readonly how: "drop" | "reconnect" | "restart",
    readonly at = 0.5,
  ) {}
  check = () => true;
  async run(_: object, w: World) {
    if (this.how === "drop") {
      w.connected = false;
      w.lostLink();
      endLiveLink();
    } else if (this.how === "restart") await w.restart();
    else {
      // Back after a loss: nothing says what came live in between.
      w.connected = true;
      w.lostLink();
      w.heard.clear();
      const c = w.openChannel;
      // Reading older history, the list holds a message at its top edge.
      const shown = c === null ? [] : selectChannelMessages(c).filter((m) => m.id > 0);
      // Opened at its first unread and not moved since, it holds the last message read there.
      const atDivider = c !== null && w.unreadOpen?.channelId === c && w.listOpen?.channelId === c;
      const lastRead = atDivider ? shown.filter((m) => m.id <= w.listOpen!.afterId).at(-1) : undefined;
      const read = c !== null && !w.wantLatest.get(c) ? (lastRead ?? pick(shown, this.at)) : undefined;
      if (c !== null && read) {
        setReadingPlace(c, read.id);
        w.reading = { channelId: c, id: read.id };
      }
      // As the channel controller does on "connected": every channel loads again, the open one around what is read.
      clearLoadedChannels();
      if (c !== null) w.mount(c, read?.id);
    }
    await checkInvariants(w, this.toString());
  }
  toString = () => (this.how === "reconnect" ? `reconnect(${this.at.toFixed(2)})` : this.how);
}

/** Every page answered; asked for the newest, the window is there and takes live messages. */
class Settle implements Cmd {
  check = () => true;
  async run(_: object, w: World) {
    for (let round = 0; round < 40; round++) {
      for (const request of [...w.service.open]) {
        w.deliver(request);
      }
      await flush();
      const c = w.openChannel;
      // The list at its bottom loads what it shows is missing there.
      if (c !== null && w.wantLatest.get(c) && w.service.open.length === 0) historyView.atBottom(w.ctrl, c, w.signal);
      // Opened at its divider and not moved since, it loads what it shows is missing above it.
      const open = w.listOpen;
      if (c !== null && open?.channelId === c && open.afterId > 0 && w.service.open.length === 0)
        historyView.atDivider(w.ctrl, c, w.signal, open.afterId);
      await flush();
      if (w.service.open.length === 0) break;
    }
    await checkInvariants(w, this.toString());
    const c = w.openChannel;
    if (c === null || !w.connected) return;
    if (w.unreadOpen?.channelId === c) {
      const shown = selectChannelMessages(c).some((m) => m.id === w.unreadOpen!.firstUnread);
      if (!shown) throw new Error(`settle: opened at its first unread ${w.unreadOpen.firstUnread}, which is gone`);
    }
    expectDivider(w, c, "settle");
    if (!w.wantLatest.get(c)) return;
    const newest = serviceIds(w, c, 0, Infinity).at(-1);
    const shown = listed(
      w,
      selectChannelMessages(c)
        .filter((m) => m.id > 0)
        .map((m) => m.id),
    )
      .sort((a, b) => a - b)
      .at(-1);
    if (newest !== shown) throw new Error(`settle: asked for the newest ${newest}, the window ends at ${shown}`);
    if (!historyView.atNewest(c)) throw new Error(`settle: at the newest, channel ${c} does not take live messages`);
    const next = w.service.post(c);
    w.liveMessage(next);
    if (!selectChannelMessages(c).some((m) => m.id === next.id))
      throw new Error(`settle: the live message ${next.id} is not shown at the newest`);
  }
  toString = () => "settle";
}

const unit = fc.double({ min: 0, max: 0.999, noNaN: true });

// Weighted towards what breaks histories: jumps that leave a gap, bursts past the
// window and the cache, drops and returns, and being away while many come.
const commands = [
  fc.tuple(fc.constantFrom(...CHANNELS), fc.constantFrom(1, 3, 40, 260, 520, 600)).map(([c, n]) => new Post(c, n)),
  fc.tuple(fc.constant(1), fc.constantFrom(1, 3, 40)).map(([c, n]) => new Post(c, n)),
  fc.tuple(fc.constant(1), fc.constantFrom(1, 3)).map(([c, n]) => new Post(c, n)),
  fc.constantFrom(...CHANNELS).map((c) => new Open(c)),
  fc.tuple(fc.constant("jump" as const), unit).map(([k, at]) => new Load(k, at)),
  fc
    .tuple(fc.constantFrom("older", "jump", "newer", "latest" as const), unit)
    .map(([k, at]) => new Load(k as Load["kind"], at)),
  fc
    .tuple(fc.constantFrom("serve", "deliver", "deliver", "fail" as const), unit)
    .map(([h, at]) => new Answer(h as Answer["how"], at)),
  fc.tuple(fc.constantFrom("deliver" as const), unit).map(([h, at]) => new Answer(h, at)),
  fc.constant(new Send()),
  fc.tuple(unit, fc.boolean()).map(([at, late]) => new Acknowledge(at, late)),
  fc
    .tuple(fc.constantFrom("edit", "delete", "react", "react" as const), unit, fc.constantFrom(2, 3, OWN_ID))
    .map(([k, at, u]) => new Change(k as Change["kind"], at, u)),
  fc.constant(new Read()),
  fc
    .tuple(fc.constantFrom("drop", "reconnect", "restart" as const), unit)
    .map(([h, at]) => new Link(h as Link["how"], at)),
  fc.tuple(fc.constantFrom(1, 5, 40), unit).map(([n, at]) => new Blip(n, at)),
  fc.constant(new Settle()),
  fc.constant(new Settle()),
  fc.constantFrom(40, 450, 600, 1100).map((n) => new Away(n)),
  fc.constantFrom(1, 30, 120).map((n) => new ReadFromDivider(n)),
  fc.tuple(fc.constantFrom(...CHANNELS), unit).map(([c, at]) => new Receipt(c, at)),
];

/**
 * Sequences the generated runs found on the client before this model, one per
 * fault, and the shortest that catch the faults planted to try it; each after the
 * usual start.
 */
const FOUND: [string, Cmd[]][] = [
  ["a cached write joined to the run below it across a gap", [new Load("jump", 0.2), new Settle(), new Post(1, 3)]],
  ["a cut of the window that keeps its two sides as one run", [new Settle(), new Read(), new Away(1100)]],
  [
    "a lost link that leaves the live run live",
    [new Settle(), new Link("drop"), new Post(1, 3), new Link("reconnect"), new Post(1, 1)],
  ],
  [
    "600 messages while another channel was open, then back at the first unread",
    [new Settle(), new Read(), new Away(600), new ReadFromDivider(30), new Settle()],
  ],
  [
    "an own read mark from another device among live messages",
    [new Settle(), new Link("restart"), new Post(1, 40), new Receipt(1, 0.85)],
  ],
  [
    "a burst past the window while reading older history",
    [new Load("jump", 0.5), new Post(1, 520), new Load("latest", 0), new Settle()],
  ],
  [
    "the cache's newest evicted, live messages appended after the hole",
    [
      new Settle(),
      new Post(1, 520),
      new Read(),
      new Open(2),
      new Post(1, 300),
      new Open(1),
      new Settle(),
      new Read(),
      new Post(1, 60),
      new Link("restart"),
    ],
  ],
  [
    "an older page in flight put in front of the latest",
    [new Settle(), new Load("older", 0), new Load("latest", 0), new Answer("deliver", 0.9), new Answer("deliver", 0)],
  ],
  [
    "reading forward from a jump back to the newest",
    [
      new Load("jump", 0.2),
      new Settle(),
      new Post(1, 80),
      ...Array.from({ length: 5 }, () => [new Load("newer", 0), new Settle()]).flat(),
      new Post(1, 10),
      new Link("restart"),
    ],
  ],
  [
    "a catch-up after a seed that fails",
    [new Settle(), new Link("restart"), new Post(1, 30), new Open(1), new Answer("fail", 0), new Settle()],
  ],
  [
    "800 unread opened at the first of them",
    [new Settle(), new Read(), new Open(2), new Post(1, 800), new Open(1), new Settle()],
  ],
  [
    "a reconnect while reading older history",
    [
      new Load("jump", 0.2),
      new Settle(),
      new Post(1, 600),
      new Link("reconnect", 0.3),
      new Settle(),
      new Post(1, 5),
      new Settle(),
    ],
  ],
  [
    "a catch-up page cut at once after a restart with more unread than the window holds",
    [
      new Settle(),
      new Read(),
      new Open(2),
      new Post(1, 480),
      new Link("drop"),
      new Post(1, 300),
      new Link("restart"),
      new Open(1),
      new Settle(),
    ],
  ],
  [
    "a catch-up page answered after live messages pushed the run it follows out of the window",
    [
      new Settle(),
      new Receipt(1, 0),
      new Post(1, 600),
      new Link("reconnect"),
      new Post(1, 260),
      new Answer("deliver", 0),
    ],
  ],
  [
    "a live reaction on a message of an older page in flight",
    [
      new Link("restart"),
      new Open(1),
      new Settle(),
      new Load("older", 0),
      new Answer("serve", 0),
      new Change("react", 0.3, 3),
      new Settle(),
    ],
  ],
  [
    "a live reaction during the refresh after a seed",
    [
      new Settle(),
      new Link("drop"),
      new Change("react", 0.92, 2),
      new Change("react", 0.92, 3),
      new Link("reconnect"),
      new Answer("deliver", 0),
      new Change("react", 0.92, 4),
      new Settle(),
    ],
  ],
  [
    "the own message confirmed after another's",
    [
      new Send(),
      new Send(),
      new Answer("deliver", 0),
      new Post(1, 1),
      new Post(1, 3),
      new Settle(),
      new Acknowledge(0, false),
    ],
  ],
  [
    "the acknowledgement of a send from before a lost link, heard once it came back",
    [new Send(), new Blip(1, 0), new Acknowledge(0, false), new Post(1, 1)],
  ],
  [
    "a message missed in a blip after the last read, then many while away: the list loads it at its divider",
    [new Read(), new Blip(1, 0), new Away(600), new Settle()],
  ],
  [
    "many while away, then a blip: the list loads what is missing above its divider",
    [new Read(), new Away(1100), new Blip(1, 0), new Settle()],
  ],
  [
    "unread live messages after a restart, before the channel was opened again",
    [new Read(), new Link("restart"), new Post(1, 260), new Away(450), new ReadFromDivider(1)],
  ],
  [
    "away after reading older history",
    [new Read(), new Away(600), new Load("jump", 0), new Settle(), new Away(600), new ReadFromDivider(120)],
  ],
  [
    "an own message acknowledged after a reconnect, in a channel not open, between messages the cache took",
    [
      new Answer("deliver", 0),
      new Send(),
      new Read(),
      new Away(40),
      new Link("reconnect", 0),
      new Acknowledge(0, false),
    ],
  ],
  [
    "an own message acknowledged after its timer and a blip, in a channel not open",
    [new Settle(), new Send(), new Settle(), new Open(2), new Blip(5, 0), new Acknowledge(0, true)],
  ],
  [
    "another's message live after the last read, then an own one, and the latest page with both",
    [new Read(), new Post(1, 1), new Send(), new Answer("deliver", 0)],
  ],
  ["an own message pending, read, then away: a page has it", [new Send(), new Read(), new Away(40), new Settle()]],
  [
    "a reconnect while opened at the first unread, none of it heard yet",
    [new Settle(), new Read(), new Link("drop"), new Away(1100), new Blip(40, 0), new Settle()],
  ],
  [
    "a message missed in a blip after the last read, read on from the divider",
    [new Read(), new Blip(1, 0), new Away(450), new ReadFromDivider(30)],
  ],
  [
    "messages missed in a blip, an older read mark from another device, read on from the divider",
    [new Blip(40, 0), new Receipt(1, 0), new Away(450), new ReadFromDivider(120)],
  ],
  [
    "a read mark from another device on a message the window no longer holds",
    [new Post(1, 520), new Receipt(1, 0), new Away(600), new ReadFromDivider(1)],
  ],
  [
    "another's message unread, an own one after it, then a catch-up from the first after a blip",
    [new Open(2), new Settle(), new Send(), new Blip(40, 0), new Settle()],
  ],
  [
    "a message missed in a blip after the last read, read at the newest after being away",
    [new Blip(1, 0), new Read(), new Away(450), new Read(), new ReadFromDivider(1)],
  ],
  [
    "a live reaction on a message of one side of a jump while the other side is on its way",
    [
      new Settle(),
      new Load("jump", 0),
      new Answer("deliver", 0),
      new Change("react", 0, OWN_ID),
      new Answer("deliver", 0),
    ],
  ],
];

async function inWorld(run: (w: World) => Promise<void>): Promise<void> {
  const w = new World();
  await w.start();
  await destroyMessageCache();
  await w.start();
  try {
    // Each run starts in a channel with some history open.
    await new Post(1, 120).run({}, w);
    await new Open(1).run({}, w);
    await run(w);
  } finally {
    await w.restart();
    await destroyMessageCache();
    closeMessageCache();
    resetStoresForTesting();
  }
}

describe("a channel's history, against a service that has all of it", () => {
  it("never shows or caches two runs as one, reaches the newest when asked, and keeps what was told live", async () => {
    await fc.assert(
      fc.asyncProperty(fc.commands(commands, { maxCommands: 30, size: "max" }), (cmds) =>
        inWorld((w) => fc.asyncModelRun(() => ({ model: {}, real: w }), cmds)),
      ),
      propertyOptions(4401, 12),
    );
  });

  it.each(FOUND)("holds where it failed before: %s", async (_name, cmds) => {
    await inWorld(async (w) => {
      for (const cmd of cmds) await cmd.run({}, w);
    });
  });
});
