// What a message list is handed and what it offers.
import type { ShowMenu } from "./list-parts";
import type { MessageCallbacks } from "./message-item";

export interface MessageListOptions extends MessageCallbacks {
  channelId: number;
  channelName: string;
  channelType?: string;
  initialUnreadAfterId?: number;
  /** Opens at this message, as it was shown before (a list built again), instead of the newest. */
  startAt?: ReadingPlace;
  onMarkRead: (messageId: number) => void;
  onScrollTop: () => void;
  /** A gap in the history shown was reached: load the page after `after` or before `before`; true once placed. */
  onLoadGap?: (at: { after: number } | { before: number }) => Promise<boolean>;
  /** The latest page is wanted (the window holds an older page). */
  onJumpToLatest?: () => void;
  /** Opens the "Copy" menu over a selection; without it the engine's menu stays. */
  showMenu?: ShowMenu;
}

/** A message being read, and how far the view's top edge lies below its top. */
export interface ReadingPlace {
  id: number;
  delta: number;
}

/** What a list built again in its place carries over. */
export interface ListSnapshot {
  /** Null while the list follows the newest. */
  at: ReadingPlace | null;
  /** The "New messages" divider still shown after this id (0: none). */
  unreadAfterId: number;
}

export interface MessageList {
  mount(container: HTMLElement): void;
  destroy(): void;
  scrollToMessage(messageId: number): boolean;
  /** The channel was renamed: the welcome of an empty channel follows. */
  setChannelName(name: string): void;
  snapshot(): ListSnapshot;
}
