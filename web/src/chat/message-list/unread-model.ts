// What the list knows of the unread messages: where the "New messages" divider
// stands (and whether it was dismissed), the channel's unread count and newest
// id, and how many live messages came while the user read elsewhere.
import { channelsStore } from "../../link/stores/channels";
import { runAt, type ChannelHistory } from "../../link/stores/history-runs";
import { selectHistory, type Message } from "../../link/stores/messages";
import { buildItems } from "./items";

export interface ChannelUnread {
  count: number;
  lastId: number;
}

export function readChannelUnread(channelId: number): ChannelUnread {
  const ch = channelsStore.getState().channels.get(channelId);
  return { count: ch?.unreadCount ?? 0, lastId: ch?.lastMessageId ?? 0 };
}

/** The message the list's divider stands before, for a window and the id read up to; null: none. */
export function unreadDividerAt(messages: readonly Message[], afterId: number): number | null {
  const divider = buildItems(messages, afterId).find((i) => i.kind === "unread-divider");
  return divider?.kind === "unread-divider" ? divider.firstUnreadId : null;
}

/**
 * How far a read can be reported once `seen` was in view, read up to `lastRead`:
 * only over what the list held whole from there. A gap between them stands for
 * messages never shown: the read stops before it (null: nothing more to report).
 */
export function readableUpTo(h: ChannelHistory, lastRead: number, seen: number): number | null {
  if (lastRead <= 0 || seen <= lastRead) return seen;
  const run = runAt(h, seen);
  if (!run || run.start || run.first <= lastRead) return seen;
  const read = runAt(h, lastRead);
  return read && read.last > lastRead ? read.last : null;
}

/** `readableUpTo` for a channel's window, read up to its mark or to what the list reported since. */
export function readableIn(channelId: number, reported: number, seen: number): number | null {
  const lastRead = channelsStore.getState().channels.get(channelId)?.lastReadMessageId ?? 0;
  return readableUpTo(selectHistory(channelId), Math.max(reported, lastRead), seen);
}

export class UnreadModel {
  private dismissed = false;
  /** The channel's unread count and newest message id, as the channels store has them. */
  channel: ChannelUnread = { count: 0, lastId: 0 };
  /** Live messages that came while the newest was out of view. */
  unseen = 0;

  constructor(
    /** The divider stands before the first message after this id (0: none). */
    readonly afterId: number,
    private readonly currentUserId: number | undefined,
  ) {}

  /**
   * Whether the divider still shows: once a read past it was reported, or the
   * user's own message came after it, it goes for good.
   */
  showsDivider(messages: readonly Message[], lastReported: number): boolean {
    if (this.dismissed || this.afterId <= 0) return false;
    const last = messages[messages.length - 1];
    const ownAfter = last && last.user.id === this.currentUserId && last.id > this.afterId;
    if (lastReported > this.afterId || ownAfter) {
      this.dismissed = true;
      return false;
    }
    return true;
  }

  /** The user went to the newest: the divider goes. True when it was still up. */
  dismiss(): boolean {
    if (this.dismissed || this.afterId <= 0) return false;
    this.dismissed = true;
    return true;
  }

  /** The count the scroll-to-latest button shows. */
  badge(): number {
    return Math.max(this.unseen, this.channel.count);
  }

  /** Messages that came after the last read are still on their way (the window is not at the newest). */
  unreadComing(lastId: number): boolean {
    return !this.dismissed && this.afterId > 0 && lastId > this.afterId;
  }
}
