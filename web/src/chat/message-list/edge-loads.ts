// Loads older history when the viewport nears the top of the list; it ends when
// the messages store shows its page. Gaps within and below the list load as items
// of their own (message-list.ts).
import { messagesStore, selectHasMore } from "../../link/stores/messages";
import { measure } from "./list-parts";

const LOAD_OLDER_PX = 50;

export interface EdgeView {
  loadingOlder(): HTMLElement | undefined;
}

export class EdgeLoads {
  private loading = false;
  /** The older load ended: the loader goes once the list has taken its reading place. */
  private olderEnded = false;
  private watched;

  constructor(
    private readonly channelId: number,
    private readonly view: EdgeView,
    private readonly asks: { onScrollTop: () => void },
  ) {
    this.watched = this.shape();
  }

  // The count and the oldest: a full window takes a page in at its start and gives
  // up as many messages at its end, so its count alone stays the same.
  private shape() {
    const list = messagesStore.getState().messagesByChannel.get(this.channelId) ?? [];
    return {
      count: list.length,
      first: list[0]?.id ?? 0,
      more: messagesStore.getState().hasMore.get(this.channelId) ?? true,
    };
  }

  /** True when an older load ended with this change (its page is in, or there is no more). */
  onStoreChange(): boolean {
    const next = this.shape();
    const watched = this.watched;
    this.watched = next;
    if (!this.loading) return false;
    if (next.count === watched.count && next.first === watched.first && next.more) return false;
    this.loading = false;
    this.olderEnded = true;
    return true;
  }

  /** Hides the loader of an ended load; its height, which left the top of the list. */
  takeLoader(): number {
    if (!this.olderEnded) return 0;
    this.olderEnded = false;
    const older = this.view.loadingOlder();
    if (!older || older.hidden) return 0;
    const height = measure(older);
    older.hidden = true;
    return height;
  }

  onScroll(c: HTMLElement): void {
    if (c.scrollTop < LOAD_OLDER_PX && !this.loading && selectHasMore(this.channelId)) {
      this.loading = true;
      const older = this.view.loadingOlder();
      if (older) older.hidden = false;
      this.asks.onScrollTop();
    }
  }
}
