// What a message list is handed and what it offers.
import type { ShowMenu } from "./list-parts";
import type { MessageCallbacks } from "./message-item";

export interface MessageListOptions extends MessageCallbacks {
  channelId: number;
  channelName: string;
  channelType?: string;
  initialUnreadAfterId?: number;
  onMarkRead: (messageId: number) => void;
  onScrollTop: () => void;
  /** A gap in the history shown was reached: load the page after `after` or before `before`; true once placed. */
  onLoadGap?: (at: { after: number } | { before: number }) => Promise<boolean>;
  /** The latest page is wanted (the window holds an older page). */
  onJumpToLatest?: () => void;
  /** Opens the "Copy" menu over a selection; without it the engine's menu stays. */
  showMenu?: ShowMenu;
}

export interface MessageList {
  mount(container: HTMLElement): void;
  destroy(): void;
  scrollToMessage(messageId: number): boolean;
  /** The channel was renamed: the welcome of an empty channel follows. */
  setChannelName(name: string): void;
}
