// What a message list shows: the channel's messages as the store has them, the
// items built from them (day dividers, the unread divider, gaps), and how each
// item's element is built and when it must be built again.
import { gapsOf } from "../../link/stores/history-runs";
import { messagesStore, selectHistory, type Message } from "../../link/stores/messages";
import type { GapLoads } from "./gap-loads";
import { buildItems, itemKey, MessageTimes, type ListItem } from "./items";
import type { MessageListOptions } from "./list-options";
import { createDayDivider, createUnreadDivider, renderMessage, type ItemPrefs } from "./message-item";
import type { ReadTracker } from "./read-tracker";

export class ListContent {
  messages: readonly Message[] = [];
  items: ListItem[] = [];
  private readonly times = new MessageTimes();
  /** Counts the changes of the members' roles: every item shows its author's colour. */
  rolesSeen = 0;
  prefs: ItemPrefs | undefined;

  constructor(
    private readonly options: MessageListOptions,
    private readonly gaps: GapLoads,
    private readonly reads: ReadTracker,
    /** A gap's Retry was pressed. */
    private readonly loadGaps: () => void,
  ) {}

  /** The store's messages of the channel; the items follow with `build`. */
  takeMessages(): void {
    this.messages = messagesStore.getState().messagesByChannel.get(this.options.channelId) ?? [];
  }

  /** `unreadAfterId` 0: no unread divider. */
  build(unreadAfterId: number): void {
    this.items = buildItems(this.messages, unreadAfterId, this.times, gapsOf(selectHistory(this.options.channelId)));
  }

  indexOfMessage(id: number): number {
    return this.items.findIndex((it) => it.kind === "message" && it.message.id === id);
  }

  messageAt(i: number): number | null {
    const item = this.items[i];
    return item?.kind === "message" ? item.message.id : null;
  }

  key(i: number): string {
    return itemKey(this.items[i], i);
  }

  /** What an item's element is built from: the same values keep it through a rebuild. */
  version(i: number): readonly unknown[] {
    const item = this.items[i];
    if (item.kind === "gap") return this.gaps.version(item);
    if (item.kind !== "message") return [];
    const m = item.message;
    const replied = m.replyTo === null ? null : this.messages.find((r) => r.id === m.replyTo);
    return [m, item.isGrouped, replied, this.rolesSeen];
  }

  render(i: number, signal: AbortSignal): HTMLElement {
    const item = this.items[i];
    if (item.kind === "divider") return createDayDivider(item.timestamp);
    if (item.kind === "unread-divider") return createUnreadDivider();
    if (item.kind === "gap") return this.gaps.render(item, signal, this.loadGaps);
    const el = renderMessage(item.message, item.isGrouped, this.messages, this.options, signal, this.prefs);
    // Pictures decode off the main thread, so a frame never waits for one.
    for (const img of el.getElementsByTagName("img")) img.decoding = "async";
    if (item.message.user.id !== this.options.currentUserId) this.reads.watch(el, item.message.id);
    return el;
  }
}
