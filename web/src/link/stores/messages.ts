// Per-channel window of the messages the page knows, where it stands in the
// channel's history (window-position.ts), and the user's own messages under
// negative ids while they are being sent or failed: those stay at the window's
// end and no window change drops them, only their confirmation or the user.
import { createLogger } from "../../base/logger";
import { createStore, type Store } from "../../base/store";
import type { ChatMessagePayload, WireAttachment, WireHistoryMessage } from "../protocol";
import { applyReactionChange, type Reaction } from "../reaction-counts";
import { sealedStore } from "./sealed";
import { followsNewest, LATEST, nextPosition, type PositionEvent, type WindowPosition } from "./window-position";

const log = createLogger("messages-store");

export const MESSAGE_WINDOW = 500;
export const ACK_TIMEOUT_MS = 30000;

export type { Reaction } from "../reaction-counts";

export interface MessageAuthor {
  id: number;
  username: string;
  avatar: string | null;
}

export type MessageStatus = "sending" | "sent" | "failed" | "read";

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
  /** Where each window stands; absent: at the newest. */
  positions: ReadonlyMap<number, WindowPosition<Message>>;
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
  /** The last edit, with its text for a page holding the message outside the window. */
  edit?: { seq: number; content: string; editedAt: string };
  deleted?: number;
  reacted?: number;
}

type LiveKind = { kind: "edit"; content: string; editedAt: string } | { kind: "delete" } | { kind: "reaction" };

export const initialMessagesState = (): MessagesState => ({
  messagesByChannel: new Map(),
  pendingSends: new Map(),
  loadedChannels: new Set(),
  hasMore: new Map(),
  positions: new Map(),
  liveChanges: new Map(),
});

// Acknowledgement timers, keyed by correlation id or "edit:" + message id.
const ackTimers = new Map<string, ReturnType<typeof setTimeout>>();
let nextOptimisticId = -1;

const store = createStore<MessagesState>(initialMessagesState(), {
  onReset() {
    for (const timer of ackTimers.values()) clearTimeout(timer);
    ackTimers.clear();
    nextOptimisticId = -1;
    liveSeq = 0;
    seal();
  },
});

// A new message changes a window in place, and the map of windows, when that
// window or map was made since anything outside this module last saw the state
// (sealed.ts): copying a full window per message is what a busy channel would cost.
let unseen = new WeakSet<object>();

function seal(): void {
  unseen = new WeakSet();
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

/** The channel whose window holds an entry with this correlation id. */
function channelOfCorrelation(s: MessagesState, correlationId: string): number | undefined {
  for (const [channelId, list] of s.messagesByChannel)
    if (list.some((m) => m.correlationId === correlationId)) return channelId;
  return undefined;
}

/**
 * What a window may hold, so that a new message skips the walk over every entry:
 * an id at least as large as any in it, and whether a failed copy may be in it.
 */
interface WindowBounds {
  maxId: number;
  mayHaveFailed: boolean;
}

const bounds = new WeakMap<readonly Message[], WindowBounds>();

function boundsOf(list: readonly Message[]): WindowBounds {
  let known = bounds.get(list);
  if (!known) {
    known = { maxId: -Infinity, mayHaveFailed: false };
    for (const m of list) {
      if (m.id > known.maxId) known.maxId = m.id;
      if (m.status === "failed") known.mayHaveFailed = true;
    }
    bounds.set(list, known);
  }
  return known;
}

/** The window with `message` appended, keeping its size; in place when no one has seen it. */
function appendToWindow(s: MessagesState, list: readonly Message[], message: Message): MessagesState {
  const before = boundsOf(list);
  const full = list.length >= MESSAGE_WINDOW;
  let appended: Message[];
  if (unseen.has(list)) {
    appended = list as Message[];
    if (full) appended.splice(0, list.length - MESSAGE_WINDOW + 1);
  } else {
    appended = list.slice(full ? list.length - MESSAGE_WINDOW + 1 : 0);
    unseen.add(appended);
  }
  appended.push(message);
  // Entries given up at the front leave the bounds still bounds.
  bounds.set(appended, { maxId: Math.max(before.maxId, message.id), mayHaveFailed: before.mayHaveFailed });
  let windows = s.messagesByChannel;
  if (windows.get(message.channelId) !== appended) {
    if (!unseen.has(windows)) {
      windows = new Map(windows);
      unseen.add(windows);
    }
    (windows as Map<number, readonly Message[]>).set(message.channelId, appended);
  }
  const hasMore = full ? setFlag(s.hasMore, message.channelId, true) : s.hasMore;
  return windows === s.messagesByChannel && hasMore === s.hasMore ? s : { ...s, messagesByChannel: windows, hasMore };
}

/**
 * A window away from the newest does not take a live message: its position counts
 * it and keeps it for the newest page. Null when the window is at the newest.
 */
function awayFromNewest(s: MessagesState, message: Message): MessagesState | null {
  const was = positionOf(s, message.channelId);
  if (followsNewest(was)) return null;
  return {
    ...s,
    positions: new Map(s.positions).set(message.channelId, nextPosition(was, { type: "arrived", message })),
  };
}

export function addMessage(payload: ChatMessagePayload): void {
  const message = mapIncomingMessage(payload);
  store.setState((s) => {
    const list = s.messagesByChannel.get(message.channelId) ?? [];
    const known = boundsOf(list);
    // The usual case: newer than all the window holds, and no failed copy it could be.
    if (message.id > known.maxId && !known.mayHaveFailed)
      return awayFromNewest(s, message) ?? appendToWindow(s, list, message);
    // One pass finds a known entry and the failed copy this broadcast may be.
    let index = -1;
    let failed = -1;
    for (let i = 0; i < list.length; i++) {
      const m = list[i];
      if (m.id === message.id) {
        index = i;
        break;
      }
      if (
        failed < 0 &&
        m.id < 0 &&
        m.status === "failed" &&
        m.user.id === message.user.id &&
        m.content === message.content
      ) {
        failed = i;
      }
    }
    if (index >= 0) {
      const existing = list[index];
      if (existing.correlationId === null) return s; // a duplicate
      const copy = [...list];
      copy[index] = { ...message, status: existing.status, correlationId: existing.correlationId };
      return setChannelList(s, message.channelId, copy);
    }
    // The own copy whose acknowledgement came too late: the broadcast is that message.
    if (failed >= 0) {
      const copy = [...list];
      copy[failed] = { ...message, status: "sent", correlationId: list[failed].correlationId };
      return setChannelList(s, message.channelId, reposition(copy, failed));
    }
    return awayFromNewest(s, message) ?? appendToWindow(s, list, message);
  });
}

export function addOptimisticMessage(
  correlationId: string,
  channelId: number,
  content: string,
  user: MessageAuthor,
  replyTo: number | null,
): Message {
  const message: Message = {
    id: nextOptimisticId--,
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
  store.setState((s) => ({
    ...setChannelList(s, channelId, [...(s.messagesByChannel.get(channelId) ?? []), message]),
    pendingSends: new Map(s.pendingSends).set(correlationId, channelId),
  }));
  return message;
}

const byId = (a: Message, b: Message): number => a.id - b.id;

/**
 * Moves a copy that just took its server id to where that id belongs among the
 * server's messages, ahead of copies still being sent.
 */
function reposition(list: readonly Message[], index: number): Message[] {
  const entry = list[index];
  const rest = [...list.slice(0, index), ...list.slice(index + 1)];
  const larger = rest.findIndex((m) => m.id > entry.id);
  let at = larger;
  if (larger < 0) {
    at = 0;
    rest.forEach((m, i) => {
      if (m.id > 0) at = i + 1;
    });
  }
  rest.splice(at, 0, entry);
  return rest;
}

const isOwnCopy = (m: Message): boolean => m.id < 0;

/**
 * The window of `server` (ascending) at most MESSAGE_WINDOW long, its newest or
 * its oldest end kept, with the own copies after it: no trim reaches them.
 */
function bounded(server: readonly Message[], own: readonly Message[], keep: "newest" | "oldest"): Message[] {
  const over = server.length - MESSAGE_WINDOW;
  const kept = over <= 0 ? server : keep === "newest" ? server.slice(over) : server.slice(0, MESSAGE_WINDOW);
  return [...kept, ...own];
}

export function positionOf(s: MessagesState, channelId: number): WindowPosition<Message> {
  return s.positions.get(channelId) ?? LATEST;
}

/**
 * Moves a window's position (window-position.ts); false when the event does not
 * apply there. Reaching the newest brings in the live messages kept meanwhile.
 */
export function movePosition(channelId: number, event: PositionEvent<Message>): boolean {
  let moved = false;
  store.setState((s) => {
    const was = positionOf(s, channelId);
    const next = nextPosition(was, event);
    if (next === was) return s;
    moved = true;
    const positions = new Map(s.positions);
    if (next === LATEST) positions.delete(channelId);
    else positions.set(channelId, next);
    const out = { ...s, positions };
    return next === LATEST && was.kept.length > 0 ? joinArrivals(out, channelId, was.kept) : out;
  });
  return moved;
}

/** The live messages newer than the window, after it. */
function joinArrivals(s: MessagesState, channelId: number, arrivals: readonly Message[]): MessagesState {
  const list = s.messagesByChannel.get(channelId) ?? [];
  const server = list.filter((m) => !isOwnCopy(m));
  const newest = server[server.length - 1]?.id ?? 0;
  const later = arrivals.filter((m) => m.id > newest);
  if (later.length === 0) return s;
  return setChannelList(s, channelId, bounded([...server, ...later], list.filter(isOwnCopy), "newest"));
}

export function setMessages(
  channelId: number,
  page: readonly HistoryMessage[],
  hasMore: boolean,
  options: { preserveHistory?: boolean; replace?: boolean } = {},
): void {
  log.debug("[reconnect-diag] setMessages called", { channelId, count: page.length, hasMore });
  const mapped = page.map(mapHistoryMessage).reverse();
  const ids = mapped.map((m) => m.id);
  const lo = Math.min(...ids);
  const hi = Math.max(...ids);
  store.setState((s) => {
    const current = s.messagesByChannel.get(channelId) ?? [];
    const kept = current.filter(
      (m) =>
        !isOwnCopy(m) && options.replace !== true && (m.id > hi || (options.preserveHistory === true && m.id < lo)),
    );
    const merged = kept.length > 0 ? [...mapped, ...kept].sort(byId) : mapped;
    return {
      ...setChannelList(s, channelId, bounded(merged, current.filter(isOwnCopy), "newest")),
      loadedChannels: s.loadedChannels.has(channelId) ? s.loadedChannels : new Set(s.loadedChannels).add(channelId),
      hasMore: new Map(s.hasMore).set(channelId, hasMore || page.length > MESSAGE_WINDOW),
    };
  });
}

/**
 * Older history goes in front. A full window keeps the page just loaded and gives
 * up its newest messages instead: its position leaves the newest.
 */
export function prependMessages(channelId: number, page: readonly HistoryMessage[], hasMore: boolean): void {
  const older = page.map(mapHistoryMessage).reverse();
  store.setState((s) => {
    const current = s.messagesByChannel.get(channelId) ?? [];
    const combined = [...older, ...current.filter((m) => !isOwnCopy(m))];
    const was = positionOf(s, channelId);
    const cut = combined.length > MESSAGE_WINDOW ? nextPosition(was, { type: "newest-cut" }) : was;
    return {
      ...setChannelList(s, channelId, bounded(combined, current.filter(isOwnCopy), "oldest")),
      hasMore: setFlag(s.hasMore, channelId, hasMore),
      positions: cut === was ? s.positions : new Map(s.positions).set(channelId, cut),
    };
  });
}

/** Live changes remembered, for the pages in flight and the confirmations waiting. */
const LIVE_CHANGES_KEPT = 1000;
let liveSeq = 0;

/** The mark to take when a history page is asked for; see `reconcilePage`. */
export function liveChangeMark(): number {
  return liveSeq;
}

/** Records a live change of a message, in the window or not, and changes its entry when there is one. */
function liveChange(change: { id: number; channelId: number } & LiveKind, apply: (m: Message) => Message): void {
  store.setState((s) => {
    const liveChanges = new Map(s.liveChanges);
    const seq = ++liveSeq;
    const known = liveChanges.get(change.id);
    const record: LiveChange = {
      ...(known?.channelId === change.channelId ? known : {}),
      seq,
      channelId: change.channelId,
    };
    if (change.kind === "edit") record.edit = { seq, content: change.content, editedAt: change.editedAt };
    else if (change.kind === "delete") record.deleted = seq;
    else record.reacted = seq;
    liveChanges.delete(change.id);
    liveChanges.set(change.id, record);
    if (liveChanges.size > LIVE_CHANGES_KEPT) liveChanges.delete(liveChanges.keys().next().value!);
    const list = s.messagesByChannel.get(change.channelId);
    const index = list?.findIndex((m) => m.id === change.id) ?? -1;
    const next = { ...s, liveChanges };
    if (!list || index < 0) return next;
    const changed = apply(list[index]);
    if (changed === list[index]) return next;
    const copy = [...list];
    copy[index] = changed;
    return setChannelList(next, change.channelId, copy);
  });
}

/** A message in the wire form of a history page. */
function toHistory(m: Message): HistoryMessage {
  return {
    id: m.id,
    channel_id: m.channelId,
    user: { ...m.user },
    content: m.content,
    reply_to: m.replyTo,
    attachments: m.attachments,
    timestamp: m.timestamp,
    reactions: m.reactions,
    pinned: m.pinned,
    edited_at: m.editedAt,
    deleted: m.deleted,
  };
}

/**
 * A history page asked for at `askedAt` (`liveChangeMark`), with the live changes
 * that came after the ask: a page never undoes them. Of a message in the window
 * the window's entry holds them; of one outside it, deletions and edits are known.
 */
export function reconcilePage(channelId: number, page: readonly HistoryMessage[], askedAt: number): HistoryMessage[] {
  const s = store.getState();
  if (liveSeq === askedAt) return [...page];
  const window = s.messagesByChannel.get(channelId) ?? [];
  return page.map((wire) => {
    const change = s.liveChanges.get(wire.id);
    if (!change || change.seq <= askedAt || change.channelId !== channelId) return wire;
    const entry = window.find((m) => m.id === wire.id);
    if (entry) return toHistory(entry);
    let known: HistoryMessage = wire;
    if ((change.edit?.seq ?? 0) > askedAt)
      known = { ...known, content: change.edit!.content, edited_at: change.edit!.editedAt };
    if ((change.deleted ?? 0) > askedAt) known = { ...known, deleted: true };
    return known;
  });
}

export function applyMessageEdit(payload: {
  message_id: number;
  channel_id: number;
  content: string;
  edited_at: string;
}): void {
  liveChange(
    {
      id: payload.message_id,
      channelId: payload.channel_id,
      kind: "edit",
      content: payload.content,
      editedAt: payload.edited_at,
    },
    (m) => ({
      ...m,
      content: payload.content,
      editedAt: payload.edited_at,
      status: m.status === "sending" ? "sent" : m.status,
    }),
  );
}

export function markMessageDeleted(payload: { message_id: number; channel_id: number }): void {
  liveChange({ id: payload.message_id, channelId: payload.channel_id, kind: "delete" }, (m) =>
    m.deleted ? m : { ...m, deleted: true },
  );
}

export function setMessagePinned(channelId: number, id: number, pinned: boolean): void {
  updateEntry(
    channelId,
    (m) => m.id === id,
    (m) => (m.pinned === pinned ? m : { ...m, pinned }),
  );
}

/**
 * The server took the message. Also heals a copy that was already marked failed
 * because the acknowledgement came after its timer.
 */
export function confirmSend(correlationId: string, messageId: number, timestamp: string): void {
  store.setState((s) => {
    const channelId = s.pendingSends.get(correlationId) ?? channelOfCorrelation(s, correlationId);
    if (channelId === undefined) return s;
    const pendingSends = new Map(s.pendingSends);
    pendingSends.delete(correlationId);
    const list = s.messagesByChannel.get(channelId) ?? [];
    const index = list.findIndex((m) => m.correlationId === correlationId);
    if (index < 0) return { ...s, pendingSends };
    // The broadcast may already have put the real message in (healing path above),
    // or arrived first as an entry of its own: the copy then takes the server's form.
    const wasFailed = list[index].status === "failed";
    const broadcast = list.find((m, i) => i !== index && m.id === messageId);
    const copy = list
      .filter((m, i) => i === index || m.id !== messageId)
      .map((m) =>
        m.correlationId === correlationId
          ? broadcast
            ? { ...broadcast, status: "sent" as const, correlationId }
            : { ...m, id: messageId, timestamp: timestamp ?? m.timestamp, status: "sent" as const }
          : m,
      );
    const at = copy.findIndex((m) => m.correlationId === correlationId);
    return { ...setChannelList(s, channelId, wasFailed ? reposition(copy, at) : copy), pendingSends };
  });
}

export function markSendFailed(correlationId: string): void {
  store.setState((s) => {
    const channelId = s.pendingSends.get(correlationId);
    if (channelId === undefined) return s;
    const list = s.messagesByChannel.get(channelId) ?? [];
    const index = list.findIndex((m) => m.correlationId === correlationId);
    if (index < 0) return s;
    const pendingSends = new Map(s.pendingSends);
    pendingSends.delete(correlationId);
    const copy = [...list];
    copy[index] = { ...list[index], status: "failed" };
    return { ...setChannelList(s, channelId, copy), pendingSends };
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
    if (!list) return s;
    let changed = false;
    const next = list.map((m) => {
      if (m.user.id !== ownUserId || m.id > upToId || m.status !== "sent") return m;
      changed = true;
      return { ...m, status: "read" as const };
    });
    return changed ? setChannelList(s, channelId, next) : s;
  });
}

/**
 * Every window is loaded again (a reconnect). One away from the newest keeps
 * only its own copies: seeded anew, its older page would not join the seed.
 */
export function clearLoadedChannels(): void {
  store.setState((s) => {
    if (s.loadedChannels.size === 0 && s.positions.size === 0) return s;
    const windows = new Map(s.messagesByChannel);
    for (const channelId of s.positions.keys())
      windows.set(channelId, (windows.get(channelId) ?? []).filter(isOwnCopy));
    return { ...s, messagesByChannel: windows, loadedChannels: new Set(), positions: new Map() };
  });
}

export function applyReactionUpdate(
  payload: { channel_id: number; message_id: number; user_id: number; emoji: string; action: string },
  ownUserId: number,
): void {
  liveChange({ id: payload.message_id, channelId: payload.channel_id, kind: "reaction" }, (m) => {
    const reactions = applyReactionChange(m.reactions, payload, ownUserId);
    return reactions === m.reactions ? m : { ...m, reactions };
  });
}

const NO_MESSAGES: readonly Message[] = Object.freeze([]);

export function selectChannelMessages(channelId: number): readonly Message[] {
  return messagesStore.getState().messagesByChannel.get(channelId) ?? NO_MESSAGES;
}

// A yes or no hands out nothing that could change later: it reads without sealing,
// so that asking it for each arriving message leaves the burst's windows in place.
export function selectChannelLoaded(channelId: number): boolean {
  return store.getState().loadedChannels.has(channelId);
}

export function selectHasMore(channelId: number): boolean {
  return store.getState().hasMore.get(channelId) ?? false;
}

/** The window holds an older page, or is on its way to another one. */
export function selectHasNewer(channelId: number): boolean {
  return !followsNewest(positionOf(store.getState(), channelId));
}

export function selectPosition(channelId: number): WindowPosition<Message> {
  return positionOf(messagesStore.getState(), channelId);
}

export function startAckTimer(key: string, ms: number, onTimeout: () => void): void {
  cancelAckTimer(key);
  ackTimers.set(
    key,
    setTimeout(() => {
      ackTimers.delete(key);
      onTimeout();
    }, ms),
  );
}

export function cancelAckTimer(key: string): void {
  const timer = ackTimers.get(key);
  if (timer === undefined) return;
  clearTimeout(timer);
  ackTimers.delete(key);
}
