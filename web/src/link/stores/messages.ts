// Per-channel window of the messages the page knows, the runs of the channel's
// history it holds (history-runs.ts), and the user's own messages under negative
// ids while they are being sent or failed (send-lifecycle.ts): those stay at the
// window's end and no window change drops them, only their confirmation or the user.
import { createLogger } from "../../base/logger";
import { createStore, type Store } from "../../base/store";
import type { ChatMessagePayload, WireAttachment, WireHistoryMessage } from "../protocol";
import { applyReactionChange, type Reaction, type ReactionChange } from "../reaction-counts";
import {
  EMPTY_HISTORY,
  endLive,
  liveRun,
  lowerBound,
  placeLive,
  placePage,
  READ_MARGIN,
  runAt,
  WINDOW,
  type ChannelHistory,
  type PageAsk,
  type PageKind,
  type Run,
} from "./history-runs";
import {
  confirmCopy,
  failCopy,
  isOwnCopy,
  lateCopyOf,
  readUpTo,
  SendLifecycle,
  splitOwnCopies,
  type MessageStatus,
} from "./send-lifecycle";
import { sealedStore } from "./sealed";

const log = createLogger("messages-store");

export const MESSAGE_WINDOW = 500;
export { ACK_TIMEOUT_MS, type MessageStatus } from "./send-lifecycle";

export type { Reaction } from "../reaction-counts";

export interface MessageAuthor {
  id: number;
  username: string;
  avatar: string | null;
}

export interface Message {
  id: number;
  channelId: number;
  user: MessageAuthor;
  content: string;
  replyTo: number | null;
  attachments: WireAttachment[];
  reactions: Reaction[];
  pinned: boolean;
  editedAt: string | null;
  deleted: boolean;
  timestamp: string;
  status: MessageStatus | null;
  correlationId: string | null;
}

export interface MessagesState {
  messagesByChannel: ReadonlyMap<number, readonly Message[]>;
  pendingSends: ReadonlyMap<string, number>;
  loadedChannels: ReadonlySet<number>;
  hasMore: ReadonlyMap<number, boolean>;
  /** The runs of each channel's history its window holds. */
  histories: ReadonlyMap<number, ChannelHistory>;
  /** The last live change of each message (edit, delete, reaction), newest last. */
  liveChanges: ReadonlyMap<number, LiveChange>;
}

/**
 * The live changes of a message; each `seq` orders one against the history pages
 * asked for (`liveChangeMark`), `seq` itself is the latest of them.
 */
export interface LiveChange {
  seq: number;
  channelId: number;
  /** Oldest first: the latest change of each kind whose latest is its truth, the latest few of the others. */
  changes: readonly LiveEntry[];
}

export type LiveKind =
  | { kind: "edit"; content: string; editedAt: string }
  | { kind: "delete" }
  | { kind: "reaction"; change: ReactionChange; ownUserId: number };

export type LiveEntry = LiveKind & { seq: number };

interface LiveRule<C> {
  /** The window's entry as the change leaves it (the same entry when it changes nothing). */
  message(m: Message, change: C): Message;
  /** A history page's message asked for before the change came. */
  page(w: HistoryMessage, change: C): HistoryMessage;
  /**
   * The latest change of the kind is the message's truth (an edit, the deletion);
   * otherwise each change counts, and a page asked before it may count it already.
   */
  latestOnly: boolean;
}

/**
 * Every kind of live change, read both by the live path and by the pages that were
 * asked before it (`reconcilePage`): a new kind is written here once.
 */
const LIVE_RULES: { [K in LiveKind["kind"]]: LiveRule<Extract<LiveKind, { kind: K }>> } = {
  edit: {
    latestOnly: true,
    message: (m, c) => ({
      ...m,
      content: c.content,
      editedAt: c.editedAt,
      status: m.status === "sending" ? "sent" : m.status,
    }),
    page: (w, c) => ({ ...w, content: c.content, edited_at: c.editedAt }),
  },
  delete: {
    latestOnly: true,
    message: (m) => (m.deleted ? m : { ...m, deleted: true }),
    page: (w) => ({ ...w, deleted: true }),
  },
  reaction: {
    latestOnly: false,
    message: (m, c) => {
      const reactions = applyReactionChange(m.reactions, c.change, c.ownUserId);
      return reactions === m.reactions ? m : { ...m, reactions };
    },
    page: (w, c) => ({ ...w, reactions: applyReactionChange(w.reactions ?? [], c.change, c.ownUserId) }),
  },
};

const ruleOf = (kind: LiveKind["kind"]): LiveRule<LiveKind> => LIVE_RULES[kind] as LiveRule<LiveKind>;

export const initialMessagesState = (): MessagesState => ({
  messagesByChannel: new Map(),
  pendingSends: new Map(),
  loadedChannels: new Set(),
  hasMore: new Map(),
  histories: new Map(),
  liveChanges: new Map(),
});

const sends = new SendLifecycle();

const store = createStore<MessagesState>(initialMessagesState(), {
  onReset() {
    sends.reset();
    liveSeq = 0;
    liveEpoch = 0;
    seal();
  },
});

// A live message changes its window, the map of windows and the map of histories in
// place when they were made since anything outside this module last saw the state
// (sealed.ts): a burst of messages copies each once, not once per message.
// Null while nothing is unseen: the many reads between two changes cost nothing.
let unseen: WeakSet<object> | null = null;

function seal(): void {
  unseen = null;
}

/** The value itself when no one outside has seen it, else a copy that no one has. */
function writable<T extends object>(value: T, copy: (v: T) => T): T {
  if (unseen?.has(value)) return value;
  const made = copy(value);
  (unseen ??= new WeakSet()).add(made);
  return made;
}

export const messagesStore: Store<MessagesState> = sealedStore(store, seal);

/** A message of a history page (REST or cache): a broadcast message plus its later state. */
export type HistoryMessage = WireHistoryMessage;

export function mapIncomingMessage(wire: ChatMessagePayload): Message {
  const user = wire.user ?? { id: 0, username: "", avatar: null };
  return {
    id: wire.id,
    channelId: wire.channel_id,
    user: { id: user.id, username: user.username ?? "", avatar: user.avatar ?? null },
    content: wire.content ?? "",
    replyTo: wire.reply_to ?? null,
    attachments: wire.attachments ?? [],
    reactions: [],
    pinned: false,
    editedAt: null,
    deleted: false,
    timestamp: wire.timestamp,
    status: null,
    correlationId: null,
  };
}

export function mapHistoryMessage(wire: HistoryMessage): Message {
  return {
    ...mapIncomingMessage(wire),
    reactions: wire.reactions ?? [],
    pinned: Boolean(wire.pinned),
    editedAt: wire.edited_at ?? null,
    deleted: Boolean(wire.deleted),
  };
}

function setChannelList(s: MessagesState, channelId: number, list: readonly Message[]): MessagesState {
  return { ...s, messagesByChannel: new Map(s.messagesByChannel).set(channelId, list) };
}

function setFlag(map: ReadonlyMap<number, boolean>, channelId: number, flag: boolean): ReadonlyMap<number, boolean> {
  return map.get(channelId) === flag ? map : new Map(map).set(channelId, flag);
}

/** Changes the first entry of a channel that `match` picks; no change keeps the state. */
function updateEntry(channelId: number, match: (m: Message) => boolean, change: (m: Message) => Message): void {
  store.setState((s) => {
    const list = s.messagesByChannel.get(channelId);
    const index = list?.findIndex(match) ?? -1;
    if (!list || index < 0) return s;
    const next = change(list[index]);
    if (next === list[index]) return s;
    const copy = [...list];
    copy[index] = next;
    return setChannelList(s, channelId, copy);
  });
}

/** A user renamed: every message of theirs held shows the new name. */
export function renameAuthor(userId: number, username: string): void {
  store.setState((s) => {
    let changed = false;
    const lists = new Map<number, readonly Message[]>();
    for (const [channelId, list] of s.messagesByChannel) {
      if (!list.some((m) => m.user.id === userId && m.user.username !== username)) {
        lists.set(channelId, list);
        continue;
      }
      changed = true;
      lists.set(
        channelId,
        list.map((m) => (m.user.id === userId ? { ...m, user: { ...m.user, username } } : m)),
      );
    }
    return changed ? { ...s, messagesByChannel: lists } : s;
  });
}

/** The channel whose window holds an entry with this correlation id. */
function channelOfCorrelation(s: MessagesState, correlationId: string): number | undefined {
  for (const [channelId, list] of s.messagesByChannel)
    if (list.some((m) => m.correlationId === correlationId)) return channelId;
  return undefined;
}

export function historyOf(s: MessagesState, channelId: number): ChannelHistory {
  return s.histories.get(channelId) ?? EMPTY_HISTORY;
}

/** A window and its history, written together: the list is always the runs' messages and the own copies. */
function setWindow(
  s: MessagesState,
  channelId: number,
  placed: { list: readonly Message[]; history: ChannelHistory },
  own: readonly Message[],
): MessagesState {
  const runs = placed.history.runs;
  const more = runs.length === 0 ? (s.hasMore.get(channelId) ?? false) : !runs[0].start;
  return {
    ...s,
    messagesByChannel: new Map(s.messagesByChannel).set(
      channelId,
      own.length > 0 ? [...placed.list, ...own] : placed.list,
    ),
    histories: new Map(s.histories).set(channelId, placed.history),
    hasMore: setFlag(s.hasMore, channelId, more),
  };
}

/** What a live message did: joined after `follows` (null: it began a run), or was left to a gap (undefined). */
export type LivePlacement = { follows: number | null } | undefined;

function placeLiveMessage(s: MessagesState, message: Message, own: readonly Message[], server: readonly Message[]) {
  const placed = placeLive(server, historyOf(s, message.channelId), message);
  const joined = placed.list.includes(message);
  return {
    state: setWindow(s, message.channelId, placed, own),
    placement: joined ? { follows: placed.prev } : undefined,
  };
}

/** Where `bound` begins what it keeps after the last read. */
const readKeptFrom = (list: readonly Message[], server: number, readAt: number): number =>
  Math.max(0, lowerBound(list, readAt, 0, server) - READ_MARGIN);

/**
 * The usual live message, in a constant time: newer than the one live run the window
 * holds, while the user reads the newest, and no late own copy it could be. It joins
 * as `placeLive` and `bound` would place it; null when it is not such a message.
 */
function appendLive(s: MessagesState, message: Message): { state: MessagesState; follows: number } | null {
  const channelId = message.channelId;
  const h = historyOf(s, channelId);
  const live = liveRun(h);
  if (!live || h.runs.length !== 1 || message.id <= live.last) return null;
  let first = live.first === 0 ? message.id : live.first;
  if (h.focusFrom > 0 && h.focusFrom >= first && h.focusFrom <= message.id) return null;
  const list = s.messagesByChannel.get(channelId) ?? [];
  // The own copies stand at the window's end; they are few.
  let server = list.length;
  while (server > 0 && isOwnCopy(list[server - 1])) server--;
  for (let i = server; i < list.length; i++) {
    const m = list[i];
    if (m.status === "failed" && m.user.id === message.user.id && m.content === message.content) return null;
  }
  const excess = server + 1 - WINDOW;
  // Without a focus the cut keeps what follows the last read too (`bound`): the general path does that.
  if (excess > 0 && h.readAt > 0 && h.readAt <= message.id && readKeptFrom(list, server, h.readAt) < excess)
    return null;
  const next = writable(list as Message[], (l) => l.slice());
  if (server === next.length) next.push(message);
  else next.splice(server, 0, message);
  const heard = h.heard + 1;
  let start = live.start;
  let liveFrom = h.liveFrom;
  let focusFrom = h.focusFrom;
  if (excess > 0) {
    // The live run keeps its newest; the cut ends it there.
    if (excess === 1) next.shift();
    else next.splice(0, excess);
    first = next[0].id;
    start = false;
    liveFrom = heard + 1;
    focusFrom = 0;
  }
  // Written out field by field: this runs for every message.
  const runs: Run[] = [{ first, last: message.id, start, live: true }];
  const history: ChannelHistory = { runs, heard, liveFrom, focusFrom, readAt: h.readAt };
  const windows = writable(s.messagesByChannel as Map<number, readonly Message[]>, (m) => new Map(m));
  windows.set(channelId, next);
  const histories = writable(s.histories as Map<number, ChannelHistory>, (m) => new Map(m));
  histories.set(channelId, history);
  const state: MessagesState = {
    messagesByChannel: windows,
    pendingSends: s.pendingSends,
    loadedChannels: s.loadedChannels,
    hasMore: setFlag(s.hasMore, channelId, !start),
    histories,
    liveChanges: s.liveChanges,
  };
  return { state, follows: live.last };
}

/**
 * A live message joins the run that live messages join (history-runs.ts). Returns
 * where it went, so that the cache can follow.
 */
export function addMessage(payload: ChatMessagePayload): LivePlacement {
  const message = mapIncomingMessage(payload);
  log.warn("[reconnect-diag] addMessage called", { id: message.id, channelId: message.channelId });
  let placement: LivePlacement;
  store.setState((s) => {
    const appended = appendLive(s, message);
    if (appended) {
      placement = { follows: appended.follows };
      return appended.state;
    }
    const { server, own } = splitOwnCopies(s.messagesByChannel.get(message.channelId) ?? []);
    const at = lowerBound(server, message.id);
    const existing = server[at]?.id === message.id ? server[at] : undefined;
    if (existing) {
      placement = undefined;
      if (existing.correlationId === null) return s; // a duplicate
      const copy = [...server];
      copy[at] = { ...message, status: existing.status, correlationId: existing.correlationId };
      // The own message confirmed before its broadcast: the cache takes it now, after the one before it.
      const h = historyOf(s, message.channelId);
      const prev = server[at - 1]?.id;
      const run = runAt(h, message.id);
      if (run && prev !== undefined && prev >= run.first) placement = { follows: prev };
      return setWindow(s, message.channelId, { list: copy, history: h }, own);
    }
    // The own copy whose acknowledgement came too late: the broadcast is that message.
    const failed = lateCopyOf(own, message);
    const arriving =
      failed >= 0 ? { ...message, status: "sent" as const, correlationId: own[failed].correlationId } : message;
    const rest = failed >= 0 ? own.filter((_, i) => i !== failed) : own;
    const out = placeLiveMessage(s, arriving, rest, server);
    placement = out.placement;
    return out.state;
  });
  return placement;
}
export function addOptimisticMessage(
  correlationId: string,
  channelId: number,
  content: string,
  user: MessageAuthor,
  replyTo: number | null,
): Message {
  const message: Message = {
    id: sends.copyId(),
    channelId,
    user,
    content,
    replyTo,
    attachments: [],
    reactions: [],
    pinned: false,
    editedAt: null,
    deleted: false,
    timestamp: new Date().toISOString(),
    status: "sending",
    correlationId,
  };
  sends.sentOver(correlationId, liveEpoch);
  store.setState((s) => ({
    ...setChannelList(s, channelId, [...(s.messagesByChannel.get(channelId) ?? []), message]),
    pendingSends: new Map(s.pendingSends).set(correlationId, channelId),
  }));
  return message;
}

/** Every live link ends with a reconnect: nothing heard before it joins what comes after. */
let liveEpoch = 0;

/** What a page is asked against: to be handed back with the page. */
export interface HistoryAsk extends PageAsk {
  channelId: number;
  /** `liveChangeMark` when asked. */
  mark: number;
}

export function askPage(channelId: number, kind: PageKind, cursor = 0): HistoryAsk {
  const h = historyOf(store.getState(), channelId);
  return { channelId, kind, cursor, epoch: liveEpoch, heard: h.heard, mark: liveSeq };
}

/** Where a page went: between which of the window's messages, for the cache; null when dropped. */
export type PagePlacement = { after: number | null; before: number | null } | null;

/**
 * A page (ascending) where it was asked for; dropped when the window no longer
 * holds what it was asked against. `start`: nothing before it; `reachesNewest`:
 * nothing after it when it was served.
 */
export function placeHistoryPage(
  ask: HistoryAsk,
  ascending: readonly HistoryMessage[],
  ends: { start: boolean; reachesNewest: boolean },
): PagePlacement {
  log.debug("[reconnect-diag] setMessages called", {
    channelId: ask.channelId,
    count: ascending.length,
    kind: ask.kind,
  });
  const page = ascending.map(mapHistoryMessage);
  let out: PagePlacement = null;
  store.setState((s) => {
    const { server, own } = splitOwnCopies(s.messagesByChannel.get(ask.channelId) ?? []);
    const placed = placePage(server, historyOf(s, ask.channelId), page, ask, { ...ends, epoch: liveEpoch });
    const loaded = s.loadedChannels.has(ask.channelId)
      ? s.loadedChannels
      : new Set(s.loadedChannels).add(ask.channelId);
    if (!placed) {
      out = null;
      return loaded === s.loadedChannels ? s : { ...s, loadedChannels: loaded };
    }
    out = { after: placed.after, before: placed.before };
    const next = setWindow(s, ask.channelId, placed, own);
    if (page.length === 0 && placed.history.runs.length === 0)
      return { ...next, loadedChannels: loaded, hasMore: setFlag(next.hasMore, ask.channelId, !ends.start) };
    return { ...next, loadedChannels: loaded };
  });
  return out;
}

/** Runs of messages known to be whole (the cache's), ascending each; they join only what they overlap. */
export function seedRuns(channelId: number, runs: readonly (readonly HistoryMessage[])[], readAt: number): void {
  setReadAt(channelId, readAt);
  for (const run of runs) {
    if (run.length === 0) continue;
    const ask: HistoryAsk = { channelId, kind: "latest", cursor: 0, epoch: -1, heard: -1, mark: liveSeq };
    placeHistoryPage(ask, run, { start: false, reachesNewest: false });
  }
  store.setState((s) => {
    const h = historyOf(s, channelId);
    const run = runAt(h, readAt);
    if (!run) return s;
    const { server } = splitOwnCopies(s.messagesByChannel.get(channelId) ?? []);
    const from = lowerBound(server, run.first);
    const at = Math.max(from, lowerBound(server, readAt) - READ_MARGIN);
    return { ...s, histories: new Map(s.histories).set(channelId, { ...h, focusFrom: server[at]?.id ?? 0 }) };
  });
}

/** The message the user reads at (null: they follow the newest): the window keeps what lies around it. */
export function setReadingPlace(channelId: number, id: number | null): void {
  store.setState((s) => {
    const h = historyOf(s, channelId);
    const run = id === null ? undefined : runAt(h, id);
    let focusFrom = 0;
    if (run && id !== null) {
      // Only a place inside a run needs the list: a list that follows the newest tells null at every scroll.
      const { server } = splitOwnCopies(s.messagesByChannel.get(channelId) ?? []);
      const from = lowerBound(server, run.first);
      focusFrom = server[Math.max(from, lowerBound(server, id) - (WINDOW >> 1))]?.id ?? 0;
    }
    if (focusFrom === h.focusFrom) return s;
    return { ...s, histories: new Map(s.histories).set(channelId, { ...h, focusFrom }) };
  });
}

/** Where the user has read up to: the window keeps what lies around it. */
export function setReadAt(channelId: number, id: number): void {
  store.setState((s) => {
    const h = historyOf(s, channelId);
    if (id <= h.readAt) return s;
    return { ...s, histories: new Map(s.histories).set(channelId, { ...h, readAt: id }) };
  });
}

/** The latest page, asked now (tests, and the callers that hold the whole answer). */
export function setMessages(channelId: number, page: readonly HistoryMessage[], hasMore: boolean): void {
  placeHistoryPage(askPage(channelId, "latest"), [...page].reverse(), { start: !hasMore, reachesNewest: true });
}

/** An older page before the window's oldest message, asked now. */
export function prependMessages(channelId: number, page: readonly HistoryMessage[], hasMore: boolean): void {
  const oldest = historyOf(store.getState(), channelId).runs[0]?.first ?? 0;
  placeHistoryPage(askPage(channelId, "older", oldest), [...page].reverse(), { start: !hasMore, reachesNewest: false });
}

/** Live changes remembered, for the pages in flight and the confirmations waiting. */
const LIVE_CHANGES_KEPT = 1000;
const REACTIONS_KEPT = 20;
let liveSeq = 0;

/** The mark to take when a history page is asked for; see `reconcilePage`. */
export function liveChangeMark(): number {
  return liveSeq;
}

/** Records a live change of a message, in the window or not, and changes its entry when there is one. */
function liveChange(change: { id: number; channelId: number; live: LiveKind }): void {
  const rule = ruleOf(change.live.kind);
  store.setState((s) => {
    const liveChanges = new Map(s.liveChanges);
    const seq = ++liveSeq;
    const known = liveChanges.get(change.id);
    const before = known?.channelId === change.channelId ? known.changes : [];
    // One change of a kind whose latest is its truth stands for all before it.
    let changes = [...before.filter((e) => !(rule.latestOnly && e.kind === change.live.kind)), { ...change.live, seq }];
    const ofKind = changes.filter((e) => e.kind === change.live.kind);
    if (ofKind.length > REACTIONS_KEPT) changes = changes.filter((e) => e !== ofKind[0]);
    liveChanges.delete(change.id);
    liveChanges.set(change.id, { seq, channelId: change.channelId, changes });
    if (liveChanges.size > LIVE_CHANGES_KEPT) liveChanges.delete(liveChanges.keys().next().value!);
    const list = s.messagesByChannel.get(change.channelId);
    const index = list?.findIndex((m) => m.id === change.id) ?? -1;
    const next = { ...s, liveChanges };
    if (!list || index < 0) return next;
    const changed = rule.message(list[index], change.live);
    if (changed === list[index]) return next;
    const copy = [...list];
    copy[index] = changed;
    return setChannelList(next, change.channelId, copy);
  });
}

/**
 * A history page asked for at `askedAt` (`liveChangeMark`), with the live changes
 * that came after the ask: a page never undoes an edit or a deletion, and keeps its
 * own truth for everything else. A reaction counted after the ask may or may not be
 * in the page: `unsure` says so, and the page holds the change counted once more.
 */
export function reconcilePage(
  channelId: number,
  page: readonly HistoryMessage[],
  askedAt: number,
): { messages: HistoryMessage[]; unsure: boolean } {
  const s = store.getState();
  if (liveSeq === askedAt) return { messages: [...page], unsure: false };
  let unsure = false;
  const messages = page.map((wire) => {
    const change = s.liveChanges.get(wire.id);
    if (!change || change.seq <= askedAt || change.channelId !== channelId) return wire;
    let known: HistoryMessage = wire;
    for (const entry of change.changes) {
      if (entry.seq <= askedAt) continue;
      const rule = ruleOf(entry.kind);
      known = rule.page(known, entry);
      if (!rule.latestOnly) unsure = true;
    }
    return known;
  });
  return { messages, unsure };
}

/** The latest live change of this kind, when there is one. */
export function latestLive<K extends LiveKind["kind"]>(
  change: LiveChange,
  kind: K,
): Extract<LiveEntry, { kind: K }> | undefined {
  for (let i = change.changes.length - 1; i >= 0; i--) {
    const entry = change.changes[i];
    if (entry.kind === kind) return entry as Extract<LiveEntry, { kind: K }>;
  }
  return undefined;
}

export function applyMessageEdit(payload: {
  message_id: number;
  channel_id: number;
  content: string;
  edited_at: string;
}): void {
  liveChange({
    id: payload.message_id,
    channelId: payload.channel_id,
    live: { kind: "edit", content: payload.content, editedAt: payload.edited_at },
  });
}

export function markMessageDeleted(payload: { message_id: number; channel_id: number }): void {
  liveChange({ id: payload.message_id, channelId: payload.channel_id, live: { kind: "delete" } });
}

export function setMessagePinned(channelId: number, id: number, pinned: boolean): void {
  updateEntry(
    channelId,
    (m) => m.id === id,
    (m) => (m.pinned === pinned ? m : { ...m, pinned }),
  );
}

/**
 * The server took the message: the copy takes its id and stands where that id
 * belongs, as a live message would. Also heals a copy already marked failed
 * because the acknowledgement came after its timer.
 */
export function confirmSend(correlationId: string, messageId: number, timestamp: string): void {
  const sameLink = sends.takeLink(correlationId) === liveEpoch;
  store.setState((s) => {
    const channelId = s.pendingSends.get(correlationId) ?? channelOfCorrelation(s, correlationId);
    if (channelId === undefined) return s;
    const pendingSends = new Map(s.pendingSends);
    pendingSends.delete(correlationId);
    const { server, own } = splitOwnCopies(s.messagesByChannel.get(channelId) ?? []);
    const confirmed = confirmCopy(
      server,
      own,
      historyOf(s, channelId),
      { correlationId, messageId, timestamp },
      sameLink,
    );
    if (!confirmed) return { ...s, pendingSends };
    return { ...setWindow(s, channelId, confirmed, confirmed.own), pendingSends };
  });
}

export function markSendFailed(correlationId: string): void {
  store.setState((s) => {
    const channelId = s.pendingSends.get(correlationId);
    if (channelId === undefined) return s;
    const failed = failCopy(s.messagesByChannel.get(channelId) ?? [], correlationId);
    if (!failed) return s;
    const pendingSends = new Map(s.pendingSends);
    pendingSends.delete(correlationId);
    return { ...setChannelList(s, channelId, failed), pendingSends };
  });
}

export function markEditPending(channelId: number, id: number): void {
  updateEntry(
    channelId,
    (m) => m.id === id,
    (m) => (m.status === "sending" ? m : { ...m, status: "sending" }),
  );
}

export function clearEditPending(channelId: number, id: number): void {
  updateEntry(
    channelId,
    (m) => m.id === id,
    (m) => (m.status === "sent" ? m : { ...m, status: "sent" }),
  );
}

export function removePendingMessage(correlationId: string): void {
  sends.takeLink(correlationId);
  store.setState((s) => {
    const channelId = channelOfCorrelation(s, correlationId);
    if (channelId === undefined) return s;
    const list = s.messagesByChannel.get(channelId) ?? [];
    const index = list.findIndex((m) => m.correlationId === correlationId);
    return setChannelList(s, channelId, [...list.slice(0, index), ...list.slice(index + 1)]);
  });
}

export function markMessagesRead(channelId: number, upToId: number, ownUserId: number): void {
  store.setState((s) => {
    const list = s.messagesByChannel.get(channelId);
    const read = list && readUpTo(list, upToId, ownUserId);
    return read ? setChannelList(s, channelId, read) : s;
  });
}

/**
 * Every window is loaded again (a reconnect): what was heard before it joins
 * nothing heard after it, and the runs held wait for the pages that meet them.
 */
export function clearLoadedChannels(): void {
  endLiveLink();
  store.setState((s) => (s.loadedChannels.size === 0 ? s : { ...s, loadedChannels: new Set() }));
}

/** The link to the service is down: messages posted meanwhile are not heard, nothing joins across. */
export function endLiveLink(): void {
  liveEpoch++;
  store.setState((s) => {
    if (![...s.histories.values()].some((h) => liveRun(h))) return s;
    return { ...s, histories: new Map([...s.histories].map(([id, h]) => [id, endLive(h)])) };
  });
}

export function applyReactionUpdate(
  payload: { channel_id: number; message_id: number; user_id: number; emoji: string; action: ReactionChange["action"] },
  ownUserId: number,
): void {
  liveChange({
    id: payload.message_id,
    channelId: payload.channel_id,
    live: { kind: "reaction", change: payload, ownUserId },
  });
}

const NO_MESSAGES: readonly Message[] = Object.freeze([]);

export function selectChannelMessages(channelId: number): readonly Message[] {
  return messagesStore.getState().messagesByChannel.get(channelId) ?? NO_MESSAGES;
}

export function selectChannelLoaded(channelId: number): boolean {
  return store.getState().loadedChannels.has(channelId);
}

export function selectHasMore(channelId: number): boolean {
  return store.getState().hasMore.get(channelId) ?? false;
}

export function selectHistory(channelId: number): ChannelHistory {
  return historyOf(store.getState(), channelId);
}

/** Live messages join the window's newest run. */
export function selectAtNewest(channelId: number): boolean {
  return liveRun(historyOf(store.getState(), channelId)) !== undefined;
}

/** A send or an edit awaits its acknowledgement, keyed by correlation id or "edit:" + message id. */
export function startAckTimer(key: string, ms: number, onTimeout: () => void): void {
  sends.startAckTimer(key, ms, onTimeout);
}

export function cancelAckTimer(key: string): void {
  sends.cancelAckTimer(key);
}
