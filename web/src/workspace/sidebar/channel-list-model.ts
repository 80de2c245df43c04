// What the channel list shows, computed from the stores without any element:
// the entries of the active server in order, and the channel kept active.
import { channelsStore, selectChannelsByCategory, setActiveChannel, type Channel } from "../../link/stores/channels";
import { hasNoServers, serversStore } from "../../link/stores/servers";
import { selectCategoryCollapsed } from "../../link/stores/ui";
import { can, Permission } from "../moderation/permissions";

const SKELETON_WIDTHS = ["medium", "long", "short", "long", "medium"];

export type ChannelEntry =
  | { kind: "text"; channel: Channel; group: readonly Channel[]; mayReorder: boolean }
  | { kind: "voice"; channel: Channel }
  | { kind: "voice-users"; channel: Channel };

export type ListEntry =
  | { kind: "skeleton"; width: string; index: number }
  /** A server whose channels came and are none. */
  | { kind: "empty" }
  /** A create control where no category header offers one: an empty server, channels without a category. */
  | { kind: "create" }
  | { kind: "category"; category: string; collapsed: boolean; manage: boolean }
  | { kind: "channels"; category: string | null; channels: ChannelEntry[] };

const categoryKey = (category: string | null): string => (category === null ? "\u0000" : category);

export const listEntryKey = (e: ListEntry): string =>
  e.kind === "skeleton"
    ? `skeleton:${e.index}`
    : e.kind === "empty" || e.kind === "create"
      ? e.kind
      : `${e.kind}:${categoryKey(e.category)}`;

export const channelEntryKey = (e: ChannelEntry): string => `${e.kind}:${e.channel.id}`;

// An announcement channel is no default: the first channel opened is one to talk in.
function lowestTextChannel(serverId: number): Channel | null {
  let best: Channel | null = null;
  for (const c of channelsStore.getState().channels.values()) {
    if (c.serverId !== serverId || c.type !== "text") continue;
    if (!best || c.position < best.position) best = c;
  }
  return best;
}

/** Keeps an active channel of the active server when it has a text channel. */
export function ensureActiveChannel(): void {
  const serverId = serversStore.getState().activeServerId;
  if (serverId === null) return;
  const { channels, activeChannelId } = channelsStore.getState();
  const active = activeChannelId === null ? undefined : channels.get(activeChannelId);
  if (active && (active.serverId === serverId || active.type === "dm")) return;
  setActiveChannel(lowestTextChannel(serverId)?.id ?? null);
}

/**
 * The list's entries for the active server: skeletons until the service's
 * channels came, then its channels, or that it has none; and for who may
 * manage channels, a create control wherever no category header offers one.
 * Without any server, nothing.
 */
export function channelListEntries(reorderable: boolean, creatable = true): ListEntry[] {
  const serverId = serversStore.getState().activeServerId;
  const groups = serverId === null ? new Map<string | null, Channel[]>() : selectChannelsByCategory(serverId);
  const next: ListEntry[] = [];
  const manage = can(Permission.MANAGE_CHANNELS);
  // In no server at all, there is nothing to list, nor to wait for.
  if (serverId === null && hasNoServers(serversStore.getState())) return next;
  if (groups.size === 0) {
    if (!channelsStore.getState().listed || serverId === null) {
      SKELETON_WIDTHS.forEach((width, index) => next.push({ kind: "skeleton", width, index }));
      return next;
    }
    next.push({ kind: "empty" });
  }
  const mayReorder = manage && reorderable;
  for (const [category, channels] of groups) {
    if (category !== null) {
      const collapsed = selectCategoryCollapsed(category);
      next.push({ kind: "category", category, collapsed, manage });
      if (collapsed) continue;
    }
    const rows: ChannelEntry[] = [];
    for (const channel of channels) {
      if (channel.type !== "voice") rows.push({ kind: "text", channel, group: channels, mayReorder });
      else rows.push({ kind: "voice", channel }, { kind: "voice-users", channel });
    }
    next.push({ kind: "channels", category, channels: rows });
  }
  if (manage && creatable && (groups.size === 0 || groups.has(null))) next.push({ kind: "create" });
  return next;
}
