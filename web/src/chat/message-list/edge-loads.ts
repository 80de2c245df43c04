// Loads at the two ends of the list: older history when the viewport nears the
// top, newer pages when a window that holds an older page reaches its bottom.
// Each load is asked for once and ends when the messages store shows its page.
import { messagesStore, selectHasMore, selectHasNewer } from "../../link/stores/messages";

const LOAD_OLDER_PX = 50;

export interface EdgeView {
  container(): HTMLElement | null;
  loadingOlder(): HTMLElement | undefined;
  atBottom(): boolean;
}

export class EdgeLoads {
  private loading = false;
  private loadingNewer = false;
  private watched;

  constructor(
    private readonly channelId: number,
    private readonly view: EdgeView,
    private readonly asks: { onScrollTop: () => void; onScrollBottom?: () => void },
  ) {
    this.watched = this.shape();
  }

  // The count and both ends: a full window takes a page in at one end and gives
  // up as many messages at the other, so its count alone stays the same.
  private shape() {
    const list = messagesStore.getState().messagesByChannel.get(this.channelId) ?? [];
    return {
      count: list.length,
      first: list[0]?.id ?? 0,
      last: list[list.length - 1]?.id ?? 0,
      more: messagesStore.getState().hasMore.get(this.channelId) ?? true,
      newer: selectHasNewer(this.channelId),
    };
  }

  /** The latest page replaces the window: no forward load from its old end. */
  holdNewer(): void {
    this.loadingNewer = true;
  }

  // Ends a load: older when the count or the oldest message changed or the service
  // says there is no more; newer when the count, the newest message or the flag changed.
  onStoreChange(): void {
    const next = this.shape();
    const watched = this.watched;
    const resized = next.count !== watched.count;
    if (resized || next.last !== watched.last || next.newer !== watched.newer) this.loadingNewer = false;
    if (resized || next.first !== watched.first || (this.loading && !next.more)) {
      this.loading = false;
      const older = this.view.loadingOlder();
      const c = this.view.container();
      if (older && !older.hidden) {
        const h = older.offsetHeight;
        older.hidden = true;
        if (c && h > 0) c.scrollTop = Math.max(0, c.scrollTop - h);
      }
    }
    this.watched = next;
  }

  onScroll(c: HTMLElement): void {
    if (c.scrollTop < LOAD_OLDER_PX && !this.loading && selectHasMore(this.channelId)) {
      this.loading = true;
      const older = this.view.loadingOlder();
      if (older) older.hidden = false;
      this.asks.onScrollTop();
    } else if (
      !this.loadingNewer &&
      this.asks.onScrollBottom &&
      this.view.atBottom() &&
      selectHasNewer(this.channelId)
    ) {
      this.loadingNewer = true;
      this.asks.onScrollBottom();
    }
  }
}
