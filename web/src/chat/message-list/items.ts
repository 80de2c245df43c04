// The list's items (day dividers, the unread divider, messages), their keys and
// height estimates used until an item has been measured.
import { EntryMap } from "../../link/stores/entry-map";
import type { Member } from "../../link/stores/members";
import type { Message } from "../../link/stores/messages";
import { localDay, parseTimestamp, shouldGroupMessages } from "../../presentation/dates";

export type ListItem =
  | { kind: "divider"; timestamp: string }
  | { kind: "unread-divider"; firstUnreadId: number }
  | { kind: "message"; message: Message; isGrouped: boolean }
  /** Messages the service has between `after` and `before` (null: past the last run) that are not loaded. */
  | { kind: "gap"; after: number; before: number | null };

export function itemKey(item: ListItem | undefined, index: number): string {
  if (!item) return `idx-${index}`;
  if (item.kind === "divider") return `div-${item.timestamp}`;
  if (item.kind === "unread-divider") return `unread-${item.firstUnreadId}`;
  if (item.kind === "gap") return `gap-${item.after}`;
  return `msg-${item.message.id}`;
}

const IMAGE_LINK_RE = /\.(png|jpe?g|gif|webp)(\?\S*)?(\s|$)/i;
const VIDEO_LINK_RE = /https?:\/\/(www\.)?(youtube\.com\/watch\?\S*v=|youtu\.be\/)[\w-]+/i;

export function estimateHeight(item: ListItem): number {
  if (item.kind === "divider") return 32;
  if (item.kind === "unread-divider") return 28;
  if (item.kind === "gap") return 56;
  const m = item.message;
  let height = item.isGrouped ? 22 : 61;
  for (const a of m.attachments as { mime?: string }[])
    if (typeof a?.mime === "string" && a.mime.startsWith("image/")) height += 220;
  if (IMAGE_LINK_RE.test(m.content)) height += 220;
  if (VIDEO_LINK_RE.test(m.content)) height += 320;
  return height;
}

/**
 * Each message's moment and local day, parsed once: the items are built again at
 * every change of the channel, and parsing a timestamp costs microseconds, so a
 * busy channel of 500 messages would spend milliseconds on each new one.
 */
export class MessageTimes {
  private readonly known = new WeakMap<Message, { time: number; day: number }>();

  private of(m: Message): { time: number; day: number } {
    let t = this.known.get(m);
    if (!t) {
      const d = parseTimestamp(m.timestamp);
      t = { time: d.getTime(), day: localDay(d) };
      this.known.set(m, t);
    }
    return t;
  }

  time = (m: Message): number => this.of(m).time;
  sameDay = (a: Message, b: Message): boolean => this.of(a).day === this.of(b).day;
}

/** `unreadAfterId` 0 places no unread divider; `gaps` stand after the messages they name. */
export function buildItems(
  messages: readonly Message[],
  unreadAfterId: number,
  times: MessageTimes = new MessageTimes(),
  gaps: readonly { after: number; before: number | null }[] = [],
): ListItem[] {
  const items: ListItem[] = [];
  let unreadPlaced = unreadAfterId <= 0;
  let prev: Message | null = null;
  const gapAfter = new Map(gaps.map((g) => [g.after, g]));
  for (const message of messages) {
    if (!prev || !times.sameDay(prev, message)) items.push({ kind: "divider", timestamp: message.timestamp });
    if (!unreadPlaced && message.id > unreadAfterId) {
      items.push({ kind: "unread-divider", firstUnreadId: message.id });
      unreadPlaced = true;
    }
    const isGrouped = prev !== null && shouldGroupMessages(prev, message, times.time);
    items.push({ kind: "message", message, isGrouped });
    prev = message;
    const gap = message.id > 0 ? gapAfter.get(message.id) : undefined;
    if (gap) {
      items.push({ kind: "gap", ...gap });
      // What follows a gap starts afresh: no group, a day divider of its own.
      prev = null;
    }
  }
  return items;
}

/** Same roles for the same users: a status or name change is no reason to re-render. */
export function sameRoles(a: ReadonlyMap<number, Member>, b: ReadonlyMap<number, Member>): boolean {
  if (a === b) return true;
  if (a.size !== b.size) return false;
  // A presence change must not cost a walk of every member: look at the changed ones when known.
  const changed = b instanceof EntryMap ? b.changedKeys(a) : null;
  for (const id of changed ?? a.keys()) if (b.get(id)?.role !== a.get(id)?.role) return false;
  return true;
}
