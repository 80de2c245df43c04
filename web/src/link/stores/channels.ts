// The channels of every server, with their unread counts and read positions.
import { readAccountJson, writeAccountJson } from "../../base/account-storage";
import { createStore, type Store } from "../../base/store";
import type { WireChannel } from "../protocol";
import { EntryMap } from "./entry-map";
import { sealedStore } from "./sealed";
import { DEFAULT_SERVER_ID } from "./servers";

export interface Channel {
  id: number;
  name: string;
  type: string;
  category: string | null;
  position: number;
  unreadCount: number;
  lastMessageId: number | null;
  lastReadMessageId: number;
  audio_bitrate: number;
  serverId: number;
}

export interface ChannelsState {
  channels: ReadonlyMap<number, Channel>;
  activeChannelId: number | null;
  /** Whether the service's channel list came: before it a server without channels is still loading. */
  listed: boolean;
}

const store = createStore<ChannelsState>(
  { channels: EntryMap.from(), activeChannelId: null, listed: false },
  {
    onReset: () => {
      seal();
      unreadParts.clear();
    },
  },
);

// A channel whose unread count went up since anything outside this module last saw
// the state counts on in place (sealed.ts): a burst of messages makes one new
// version of the channel map per channel, not one per message.
let unseen = new WeakSet<Channel>();

function seal(): void {
  unseen = new WeakSet();
}

/**
 * What a channel's unread count is made of: the channel list's count, all at or
 * before its newest message (`listedUpTo`), and the ids of those that came live
 * since, so that a read mark clears what is at or before it and nothing after.
 */
interface UnreadParts {
  listedUpTo: number | null;
  live: number[];
}
const unreadParts = new Map<number, UnreadParts>();

function partsOf(channel: Channel): UnreadParts {
  let parts = unreadParts.get(channel.id);
  if (!parts) unreadParts.set(channel.id, (parts = { listedUpTo: channel.lastMessageId, live: [] }));
  return parts;
}

/** The count once read up to `messageId`: the listed part is known only to lie before its newest. */
function unreadAfter(channel: Channel, messageId: number): number {
  if (channel.lastMessageId !== null && messageId >= channel.lastMessageId) {
    unreadParts.delete(channel.id);
    return 0;
  }
  const parts = partsOf(channel);
  const listed = Math.max(0, channel.unreadCount - parts.live.length);
  parts.live = parts.live.filter((id) => id > messageId);
  if (parts.listedUpTo !== null && messageId >= parts.listedUpTo) parts.listedUpTo = null;
  return (parts.listedUpTo === null ? 0 : listed) + parts.live.length;
}

export const channelsStore: Store<ChannelsState> = sealedStore(store, seal);

/** The open channel; reading it seals nothing. */
export function activeChannelId(): number | null {
  return store.getState().activeChannelId;
}

// The account's own, like every key of account-storage.ts: one account's last
// message must not hide the next account's unread one.
const LAST_SENT = "lastSent";

function readLastSent(): Record<string, number> {
  const parsed = readAccountJson(LAST_SENT);
  return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, number>) : {};
}

/** Losing the write only means an own message may count as unread once. */
export function rememberLastSent(channelId: number, messageId: number): void {
  const map = readLastSent();
  map[String(channelId)] = messageId;
  writeAccountJson(LAST_SENT, map);
}

function channelFromWire(wire: WireChannel, base: Partial<Channel>): Channel {
  return {
    id: wire.id,
    name: wire.name,
    type: wire.type,
    category: wire.category ?? null,
    position: wire.position ?? 0,
    unreadCount: 0,
    lastMessageId: null,
    lastReadMessageId: 0,
    audio_bitrate: wire.audio_bitrate || 0,
    serverId: wire.server_id || DEFAULT_SERVER_ID,
    ...base,
  };
}

export function setChannels(list: readonly WireChannel[]): void {
  const lastSent = readLastSent();
  store.setState((s) => {
    const entries: [number, Channel][] = [];
    for (const wire of list) {
      const lastMessageId = wire.last_message_id ?? null;
      let unreadCount = wire.unread_count || 0;
      // The newest message is the user's own: nothing there is unread.
      if (unreadCount > 0 && lastMessageId !== null && lastSent[String(wire.id)] === lastMessageId) unreadCount = 0;
      if (wire.id === s.activeChannelId) unreadCount = 0;
      entries.push([
        wire.id,
        channelFromWire(wire, { unreadCount, lastMessageId, lastReadMessageId: wire.last_read_message_id || 0 }),
      ]);
    }
    // An open direct conversation is not among the server channels a ready lists: it stays.
    for (const [id] of entries) unreadParts.delete(id);
    const listed = new Set(entries.map(([id]) => id));
    for (const channel of s.channels.values())
      if (channel.type === "dm" && !listed.has(channel.id)) entries.push([channel.id, channel]);
    return { ...s, channels: EntryMap.from(entries), listed: true };
  });
}

export function addChannel(wire: WireChannel): void {
  store.setState((s) => ({ ...s, channels: EntryMap.of(s.channels).set(wire.id, channelFromWire(wire, {})) }));
}

function updateChannel(id: number, change: (channel: Channel) => Channel): void {
  store.setState((s) => {
    const channel = s.channels.get(id);
    if (!channel) return s;
    const next = change(channel);
    return next === channel ? s : { ...s, channels: EntryMap.of(s.channels).set(id, next) };
  });
}

export function patchChannel(patch: { id: number; name?: string; position?: number; audio_bitrate?: number }): void {
  updateChannel(patch.id, (c) => ({
    ...c,
    ...(patch.name !== undefined ? { name: patch.name } : {}),
    ...(patch.position !== undefined ? { position: patch.position } : {}),
    ...(patch.audio_bitrate !== undefined ? { audio_bitrate: patch.audio_bitrate } : {}),
  }));
}

export function setChannelPosition(id: number, position: number): void {
  updateChannel(id, (c) => (c.position === position ? c : { ...c, position }));
}

export function removeChannel(id: number): void {
  store.setState((s) => {
    if (!s.channels.has(id)) return s;
    const channels = EntryMap.of(s.channels).delete(id);
    return { ...s, channels, activeChannelId: s.activeChannelId === id ? null : s.activeChannelId };
  });
}

/**
 * Keeps the channels of the servers listed, and the direct conversations: a
 * server left or deleted takes its channels with it, the open one too, so
 * nothing more is shown or sent there.
 */
export function keepChannelsOf(serverIds: ReadonlySet<number>): void {
  store.setState((s) => {
    const gone = [...s.channels.values()].filter((c) => c.type !== "dm" && !serverIds.has(c.serverId));
    if (gone.length === 0) return s;
    let channels = EntryMap.of(s.channels);
    for (const c of gone) channels = channels.delete(c.id);
    const activeGone = gone.some((c) => c.id === s.activeChannelId);
    return { ...s, channels, activeChannelId: activeGone ? null : s.activeChannelId };
  });
}

export function setActiveChannel(id: number | null): void {
  store.setState((s) => {
    const channel = id === null ? undefined : s.channels.get(id);
    if (channel) unreadParts.delete(channel.id);
    if (!channel || channel.unreadCount === 0) return s.activeChannelId === id ? s : { ...s, activeChannelId: id };
    return {
      ...s,
      activeChannelId: id,
      channels: EntryMap.of(s.channels).set(channel.id, { ...channel, unreadCount: 0 }),
    };
  });
}

/**
 * A message came live: it is the channel's newest, and `unread` counts it (not
 * in the open channel, not the user's own).
 */
export function channelMessageArrived(id: number, messageId: number, unread: boolean): void {
  const counts = unread && store.getState().activeChannelId !== id;
  store.setState((s) => {
    const channel = s.channels.get(id);
    if (!channel || (!counts && channel.lastMessageId !== null && channel.lastMessageId >= messageId)) return s;
    if (counts) partsOf(channel).live.push(messageId);
    const lastMessageId = Math.max(channel.lastMessageId ?? 0, messageId);
    const unreadCount = channel.unreadCount + (counts ? 1 : 0);
    if (unseen.has(channel)) {
      channel.unreadCount = unreadCount;
      channel.lastMessageId = lastMessageId;
      return s;
    }
    const next = { ...channel, unreadCount, lastMessageId };
    unseen.add(next);
    return { ...s, channels: EntryMap.of(s.channels).set(id, next) };
  });
}

export function clearChannelUnread(id: number): void {
  unreadParts.delete(id);
  updateChannel(id, (c) => (c.unreadCount === 0 ? c : { ...c, unreadCount: 0 }));
}

export function markChannelRead(id: number, messageId: number): void {
  updateChannel(id, (c) => {
    if (messageId <= c.lastReadMessageId) return c;
    return { ...c, lastReadMessageId: messageId, unreadCount: unreadAfter(c, messageId) };
  });
}

export function selectActiveChannel(): Channel | null {
  const { channels, activeChannelId } = channelsStore.getState();
  return activeChannelId === null ? null : (channels.get(activeChannelId) ?? null);
}

export function selectChannelsByCategory(serverId?: number): Map<string | null, Channel[]> {
  const groups = new Map<string | null, Channel[]>();
  for (const channel of channelsStore.getState().channels.values()) {
    if (channel.type === "dm" || (serverId !== undefined && channel.serverId !== serverId)) continue;
    const group = groups.get(channel.category);
    if (group) group.push(channel);
    else groups.set(channel.category, [channel]);
  }
  for (const group of groups.values()) group.sort((a, b) => a.position - b.position);
  return groups;
}
