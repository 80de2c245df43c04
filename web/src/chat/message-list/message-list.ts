// The windowed message list of one channel: only the items around the viewport
// are in the document, the spacers stand for the rest; which ones is the virtual
// window's choice, from estimated and then measured heights.
import { CleanupScope } from "../../base/cleanup";
import { createLogger } from "../../base/logger";
import { TRAFFIC_SPACING_MS } from "../../base/view";
import { liveRun } from "../../link/stores/history-runs";
import { messagesStore, selectHistory, setReadingPlace } from "../../link/stores/messages";
import { pauseGifsWithWindow } from "../content/gif-playback";
import { keepActionsInView } from "./actions-in-view";
import { estimateHeight, itemKey } from "./items";
import {
  buildListParts,
  measure,
  observeItemSizes,
  selectionMenu,
  skeleton,
  welcome,
  type ItemSizes,
  type ListParts,
} from "./list-parts";
import { followItemPrefs } from "./message-item";
import { installMessageKeys } from "./message-keys";
import type { ListSnapshot, MessageList, MessageListOptions } from "./list-options";
import { EdgeLoads } from "./edge-loads";
import { ListContent } from "./list-content";
import { GapLoads } from "./gap-loads";
import { watchListStores } from "./list-stores";
import { ReadTracker } from "./read-tracker";
import { RenderedItems } from "./rendered-items";
import { RenderGuard, RenderSpacing, toMeasure, VirtualWindow } from "./list-window-model";
import { ScrollAnchor } from "./scroll-anchor-model";
import { readableIn, readChannelUnread, UnreadModel } from "./unread-model";

export { badgeText, skeleton, type ShowMenu } from "./list-parts";
export type { ListSnapshot, MessageList, MessageListOptions, ReadingPlace } from "./list-options";
export { OVERSCAN } from "./list-window-model";

const log = createLogger("message-list");

const NEAR_BOTTOM_PX = 100;
const GUARD_PERIOD_MS = 2000;
const MAX_FORCED_REBUILDS = 30;
const MAX_FULL_RENDERS = 20;

export function createMessageList(options: MessageListOptions): MessageList {
  return new MessageListView(options);
}

class MessageListView implements MessageList {
  private readonly channelId: number;
  private channelName: string;
  private readonly scope = new CleanupScope();
  private readonly win = new VirtualWindow();
  private readonly fullGuard: RenderGuard;
  private readonly windowGuard: RenderGuard;
  private readonly arrivals: RenderSpacing;
  private container: HTMLElement | null = null;
  private root: HTMLElement | null = null;
  private ui!: ListParts;
  private readonly content: ListContent;
  /** The rendered items in document order, each with the scope of its listeners. */
  private readonly shown: RenderedItems;
  /** Where the scroll position is held, and which items still owe their heights. */
  private readonly anchor: ScrollAnchor<Element>;
  private readonly unread: UnreadModel;
  private renderAllRunning = false;
  // The scroll's work, once a frame however fast the events come.
  private readonly scrollWork = this.scope.frameTask(() => {
    // The items the window is chosen from are the store's, not those of a render still spaced.
    if (!this.arrivals.flush()) this.renderWindow();
    this.tellReadingPlace();
  });
  private readonly reads: ReadTracker;
  private readonly edges: EdgeLoads;
  private sizes: ItemSizes | null = null;
  private readonly gaps: GapLoads;

  constructor(private readonly options: MessageListOptions) {
    this.channelId = options.channelId;
    this.channelName = options.channelName;
    this.unread = new UnreadModel(options.initialUnreadAfterId ?? 0, options.currentUserId);
    this.gaps = new GapLoads(options.onLoadGap, () => {
      this.arrivals.flush();
      this.win.invalidate();
      this.renderWindow();
    });
    this.reads = new ReadTracker(this.scope, options.onMarkRead, (seen) =>
      readableIn(this.channelId, this.reads.lastReported, seen),
    );
    this.content = new ListContent(options, this.gaps, this.reads, () => this.loadGaps());
    const content = this.content;
    const items = {
      messageAt: (i: number) => content.messageAt(i),
      indexOf: (id: number) => content.indexOfMessage(id),
    };
    this.anchor = new ScrollAnchor(this.win, items, options.startAt);
    const later = (fn: () => void, ms: number): void => void this.scope.onTimeout(fn, ms);
    this.fullGuard = new RenderGuard(MAX_FULL_RENDERS, GUARD_PERIOD_MS, later);
    this.windowGuard = new RenderGuard(MAX_FORCED_REBUILDS, GUARD_PERIOD_MS, later);
    this.arrivals = new RenderSpacing(() => this.renderAll(true), TRAFFIC_SPACING_MS, later);
    this.shown = new RenderedItems(
      this.scope,
      () => this.ui.content,
      {
        render: (i, signal) => {
          const el = content.render(i, signal);
          this.sizes?.observe(el);
          return el;
        },
        key: (i) => content.key(i),
        version: (i) => content.version(i),
      },
      (el) => {
        this.reads.unwatch(el);
        this.sizes?.unobserve(el);
      },
    );
    const view = {
      loadingOlder: () => this.ui?.loadingOlder,
    };
    this.edges = new EdgeLoads(this.channelId, view, options);
    this.scope.onStoreChange(
      messagesStore,
      (s) => s,
      (s) => {
        // An older load that brought nothing new: no render follows to take the loader away.
        if (this.edges.onStoreChange() && s.messagesByChannel.get(this.channelId) === this.content.messages)
          this.dropLoader();
      },
    );
  }

  /** The height of the loader above the items while it shows. */
  private loaderHeight(): number {
    const older = this.ui?.loadingOlder;
    return older && !older.hidden ? measure(older) : 0;
  }

  private dropLoader(): void {
    const c = this.container;
    const height = this.edges.takeLoader();
    if (c && height > 0) c.scrollTop = Math.max(0, c.scrollTop - height);
  }

  private distanceFromBottom(): number {
    const c = this.container;
    return c ? c.scrollHeight - c.scrollTop - c.clientHeight : 0;
  }

  private showsUnreadDivider(): boolean {
    return this.unread.showsDivider(this.content.messages, this.reads.lastReported);
  }

  private rebuildItems(): void {
    this.content.takeMessages();
    this.content.build(this.showsUnreadDivider() ? this.unread.afterId : 0);
    const items = this.content.items;
    this.win.setKeys(
      items.map((item, i) => itemKey(item, i)),
      (i) => estimateHeight(items[i]),
    );
  }

  // Reads only, then the window's bookkeeping: the caller writes after it, so
  // layout is forced at most once. True when a height changed.
  private measureItems(indices: readonly number[]): boolean {
    const els = indices.map((i) => this.shown.list[i - this.win.start]?.el);
    const heights = els.map((el) => (el ? measure(el) : 0));
    els.forEach((el) => el && this.anchor.measured(el, el.offsetHeight));
    let changed = false;
    indices.forEach((index, k) => (changed = this.win.setMeasured(index, heights[k]) || changed));
    return changed;
  }

  private setSpacers(): void {
    if (this.win.forced) return;
    const { top, bottom } = this.win.spacers();
    this.ui.top.style.height = `${top}px`;
    this.ui.bottom.style.height = `${bottom}px`;
  }

  private renderEmpty(): void {
    if (!this.win.forced) return;
    this.shown.drop(0, this.shown.list.length);
    this.ui.content.replaceChildren(
      messagesStore.getState().loadedChannels.has(this.channelId)
        ? welcome(this.channelName, this.options.channelType === "dm")
        : skeleton(8),
    );
    this.ui.top.style.height = "0px";
    this.ui.bottom.style.height = "0px";
    this.win.start = 0;
    this.win.end = 0;
  }

  /**
   * `bottom`: the viewport the list is about to scroll to, given by the caller so
   * that nothing is read between its writes; the items it builds are then
   * measured by the resize observer, after the frame's layout.
   */
  private renderWindow(bottom?: { top: number; height: number }): void {
    const c = this.container;
    if (!c) return;
    if (this.content.items.length === 0) return this.renderEmpty();
    const forced = this.win.forced;
    const next = bottom ? this.win.choose(bottom.top, bottom.height) : this.win.choose(c.scrollTop, c.clientHeight);
    if (!next) return;
    // Scroll-driven moves are the normal case; only forced rebuilds can run away.
    if (forced && !this.windowGuard.allow(() => this.renderAll())) {
      // Once per period: a frozen list leaves its trace without flooding the log.
      if (this.windowGuard.count === MAX_FORCED_REBUILDS + 1)
        log.error("[MessageList] renderWindow REBUILD called >30 times in 2s — breaking loop");
      return;
    }
    log.debug("renderWindow REBUILD", { ...next, windowChanged: !forced });
    // At the bottom the caller scrolls there next: no reading place to keep, and no read.
    const hold = forced || bottom ? null : this.anchor.holdAt(c.scrollTop);
    const prev = { start: this.win.start, end: this.win.end };
    const firstEl = this.shown.list[0]?.el;
    const built = this.shown.move(this.win, next, forced);
    const kept = built ? this.shown.list.findIndex((r) => r.el === firstEl) : -1;
    const indices = toMeasure(prev, next, built, kept < 0 ? -1 : next.start + kept);
    const added = built ? built.length > 0 : next.end > prev.end || next.start < prev.start;
    // Every item built is reported by the observer once laid out: the others wait with it.
    if (bottom && this.sizes && added)
      for (const i of indices) {
        const el = this.shown.list[i - next.start]?.el;
        if (el) this.anchor.measureAfterLayout(el);
      }
    else this.measureItems(indices);
    this.setSpacers();
    if (hold) this.align(this.anchor.topOf(hold));
    this.loadGaps();
  }

  private loadGaps(): void {
    const c = this.container;
    if (c) this.gaps.loadIn(this.content.items, this.win, () => c.scrollTop + c.clientHeight / 2);
  }

  private align(target: number): void {
    const c = this.container;
    if (c && Math.abs(c.scrollTop - target) > 1) c.scrollTop = target;
  }

  /** The view's top in the items' coordinates: they start below the loader while it shows. */
  private itemsTop(): number {
    return this.container!.scrollTop - this.loaderHeight();
  }

  /** The top of a rendered message's box below the container's top; null when it is not rendered. */
  private screenTop(id: number): number | null {
    const el = this.ui.content.querySelector<HTMLElement>(`[data-message-id="${id}"]`);
    return el ? el.getBoundingClientRect().top - this.container!.getBoundingClientRect().top : null;
  }

  /**
   * `arrival`: a render of the channel's messages as they came at the newest,
   * spaced by `arrivals`. Spaced, they cannot run away, so the loop guard does not
   * count them: counted, a channel of more than ten messages a second stopped
   * showing them for a second in every two.
   */
  private renderAll(arrival = false): void {
    const c = this.container;
    if (!c) {
      log.warn("[reconnect-diag] renderAll: root is null — bailing");
      return;
    }
    if (this.renderAllRunning) {
      log.warn("[reconnect-diag] renderAll: renderAllRunning guard hit — bailing");
      return;
    }
    if (!arrival && !this.fullGuard.allow(() => this.renderAll())) {
      if (this.fullGuard.count === MAX_FULL_RENDERS + 1) {
        log.error("[MessageList] renderAll called >20 times in 2s — breaking loop");
        log.warn("[reconnect-diag] renderAll: renderAllCount guard hit", { count: this.fullGuard.count });
      }
      return;
    }
    this.renderAllRunning = true;
    try {
      // Reading forward through older pages the bottom is no place to hold: what was read stays.
      const atBottom = this.anchor.holdsBottom;
      // Read before anything is written, so that this read lays nothing out.
      const viewport = atBottom ? c.clientHeight : 0;
      const kept = this.anchor.placeToKeep(() => this.itemsTop());
      // Where the message read is on screen: a margin that changes with its neighbours
      // (a day divider that moved away) must not move its text either.
      const seen = kept && !this.anchor.jumpedTo ? this.screenTop(kept.id) : null;
      // The loader of an older load goes once the reading place is taken; the anchor allows for it.
      this.edges.takeLoader();
      this.rebuildItems();
      // The first unread came: the list goes there at once. Drawn at the bottom first,
      // where a scroll not yet heard still holds it, it would load the gap there.
      if (!this.anchor.isPlaced && this.content.items.some((i) => i.kind === "unread-divider")) {
        this.win.invalidate();
        this.placeFirst();
        return;
      }
      const hold = kept ? this.anchor.holdOf(kept) : null;
      if (!atBottom && hold) c.scrollTop = this.anchor.topOf(hold);
      // A live arrival at the bottom changes no rendered item: the window only moves
      // its edges, dropping what leaves the top and building the new message alone.
      if (!atBottom || !this.shown.unchanged(this.win.start, this.content.items.length)) this.win.invalidate();
      this.renderWindow(atBottom ? { top: Math.max(0, this.win.total() - viewport), height: viewport } : undefined);
      if (atBottom) {
        this.scrollToBottom();
        this.updateButton();
      } else if (hold) {
        this.align(this.anchor.topOf(hold));
        const now = seen === null ? null : this.screenTop(kept!.id);
        if (now !== null && Math.abs(now - seen!) > 1) c.scrollTop += now - seen!;
      }
      if (!this.anchor.isPlaced) this.placeFirst();
    } finally {
      this.renderAllRunning = false;
    }
  }

  /**
   * The first place once the history is there: 12 px above the unread divider, or
   * the bottom. While the pages after a cached seed are still on their way to the
   * unread messages, it waits at the bottom.
   */
  private placeFirst(): void {
    const c = this.container!;
    if (this.content.items.length === 0) return;
    const dividerIndex = this.content.items.findIndex((i) => i.kind === "unread-divider");
    const unreadComing = (): boolean =>
      this.showsUnreadDivider() &&
      this.unread.unreadComing(readChannelUnread(this.channelId).lastId) &&
      !this.atNewest();
    if (!this.anchor.placeFirst(dividerIndex, unreadComing)) return;
    c.scrollTop = this.anchor.dividerTop(dividerIndex);
    this.renderWindow();
    this.align(this.anchor.dividerTop(dividerIndex));
    this.updateButton();
  }

  /** Live messages join the window's newest run: its bottom is the newest. */
  private atNewest(): boolean {
    return liveRun(selectHistory(this.channelId)) !== undefined;
  }

  private updateBadge(): void {
    this.ui.latest.setCount(this.unread.badge());
  }

  private updateButton(): void {
    if (!this.container) return;
    const near = this.distanceFromBottom() < NEAR_BOTTOM_PX;
    const newest = this.atNewest();
    // A bottom that is not the newest: the way there stays offered.
    this.ui.button.classList.toggle("visible", !near || !newest);
    if (near && newest) this.unread.unseen = 0;
    this.updateBadge();
  }

  private onScroll(): void {
    const c = this.container;
    if (!c) return;
    this.anchor.scrolled(c.scrollTop, this.distanceFromBottom(), this.atNewest());
    this.edges.onScroll(c);
    this.updateButton();
    this.scrollWork.request();
  }

  /** The window keeps what lies around the message read, wherever the user scrolled to. */
  private tellReadingPlace(): void {
    if (!this.container || this.content.items.length === 0) return;
    const at = this.anchor.following ? null : (this.anchor.readingAt(this.itemsTop())?.id ?? null);
    if (at !== null && at <= 0) return;
    setReadingPlace(this.channelId, at);
  }

  // The observer calls this once per frame at most, after layout and before
  // paint: a picture that grows above the reading place is corrected in the same
  // frame, never painted shifted first.
  private onResize(resized: readonly Element[]): void {
    const c = this.container;
    if (!c) return;
    // The viewport itself changed (a reply bar, a second line, a banner, the window):
    // a list at the newest stays there.
    if (resized.includes(c) && this.anchor.viewportResized()) this.scrollToBottom();
    if (this.win.forced) return;
    // Only items that are still shown and whose box changed since they were measured,
    // and those left to this moment by a full render.
    const indices: number[] = [];
    const unmeasured = this.anchor.takeUnmeasured();
    for (const el of resized) {
      const k = this.shown.list.findIndex((r) => r.el === el);
      if (k >= 0 && this.anchor.resizedSinceMeasured(el, (el as HTMLElement).offsetHeight))
        indices.push(this.win.start + k);
    }
    for (const el of unmeasured) {
      const k = this.shown.list.findIndex((r) => r.el === el);
      if (k >= 0 && !indices.includes(this.win.start + k)) indices.push(this.win.start + k);
    }
    if (indices.length === 0) return;
    const hold = this.anchor.holdForRemeasure(c.scrollTop);
    if (!this.measureItems(indices)) return;
    this.setSpacers();
    if (hold) this.align(this.anchor.topOf(hold));
    else this.scrollToBottom();
  }

  private scrollToBottom(): void {
    const c = this.container;
    if (!c) return;
    c.scrollTop = c.scrollHeight;
    this.showItemsMoved(this.anchor.putBottom(c.scrollTop));
  }

  /**
   * Items the list moves under a resting pointer take its hover without the fade,
   * which the engine paints again in every frame on the main thread; in a busy
   * channel every arrival moves another message under the pointer. The user's own
   * move or scroll brings the fade back.
   */
  private showItemsMoved(changed: boolean): void {
    if (changed) this.container?.classList.toggle("items-moved", this.anchor.itemsMoved);
  }

  private onButtonClick(): void {
    this.arrivals.flush();
    const atNewest = this.atNewest();
    if (!atNewest) this.options.onJumpToLatest?.();
    this.anchor.toNewest(atNewest);
    this.scrollToBottom();
    const lastId = this.unread.channel.lastId;
    if (lastId > 0) this.reads.report(Math.max(this.reads.lastReported, lastId), true);
    this.unread.unseen = 0;
    const dividerShown = this.content.items.some((i) => i.kind === "unread-divider");
    if (dividerShown && this.unread.dismiss()) this.renderAll();
    this.updateButton();
  }

  private watchStores(): void {
    watchListStores(this.scope, this.channelId, {
      messages: (list, live) => {
        // A list that follows the newest shows it at once: no read of the layout, which the
        // frame may have left to do, to tell.
        const away = !this.anchor.following && this.distanceFromBottom() >= NEAR_BOTTOM_PX;
        if (live > 0 && away) {
          this.unread.unseen += live;
          this.updateBadge();
        }
        log.warn("[reconnect-diag] messagesByChannel changed, calling renderAll", {
          channelId: this.channelId,
          msgCount: list?.length ?? 0,
        });
        // Held at the newest, live messages render spaced; every other change, and a list
        // read elsewhere, renders as it comes.
        if (live > 0 && this.anchor.holdsBottom) this.arrivals.request();
        else if (!this.arrivals.flush()) this.renderAll();
      },
      // Reaching the newest (the latest page came) shows the way there no more.
      newest: (newest) => {
        if (newest) this.anchor.reachedNewest();
        this.updateButton();
      },
      loaded: () => this.renderAll(),
      roles: () => {
        this.content.rolesSeen++;
        this.renderAll();
      },
      unread: (next) => {
        this.unread.channel = next;
        this.updateBadge();
      },
    });
  }

  mount(parent: HTMLElement): void {
    this.ui = buildListParts();
    this.root = this.ui.root;
    this.container = this.ui.container;
    const c = this.container!;
    const scope = this.scope;
    this.content.prefs = followItemPrefs(scope);
    pauseGifsWithWindow(scope);
    scope.onEvent(c, "scroll", () => this.onScroll(), { passive: true });
    scope.onEvent(c, "mousemove", () => this.showItemsMoved(this.anchor.pointerMoved()), { passive: true });
    scope.onEvent(c, "contextmenu", (e) => selectionMenu(e as MouseEvent, this.options.showMenu, scope.signal));
    // The user takes over from a jump as soon as they scroll by hand.
    for (const type of ["wheel", "keydown", "pointerdown", "touchstart"])
      scope.onEvent(c, type, () => this.showItemsMoved(this.anchor.userTookOver()), { passive: true });
    scope.onEvent(this.ui.button, "click", () => this.onButtonClick());
    this.sizes = observeItemSizes(scope, (resized) => this.onResize(resized));
    this.sizes?.observe(c);
    keepActionsInView(scope, c);
    installMessageKeys(scope, c, this.ui.content);
    this.reads.attach(c);
    parent.append(this.root);
    this.unread.channel = readChannelUnread(this.channelId);
    this.renderAll();
    if (this.anchor.following) {
      this.scrollToBottom();
      scope.onFrame(() => this.anchor.following && this.scrollToBottom());
    }
    this.watchStores();
  }

  destroy(): void {
    this.scope.destroy();
    this.win.clear();
    this.root?.remove();
    this.root = null;
    this.container = null;
  }

  setChannelName(name: string): void {
    if (name === this.channelName) return;
    this.channelName = name;
    if (this.content.items.length > 0) return;
    this.win.invalidate();
    this.renderWindow();
  }

  snapshot(): ListSnapshot {
    const shown = this.container !== null && this.content.items.length > 0;
    return {
      at: shown ? this.anchor.placeToRemember(() => this.itemsTop()) : null,
      unreadAfterId: this.showsUnreadDivider() ? this.unread.afterId : 0,
    };
  }

  scrollToMessage(messageId: number): boolean {
    const c = this.container;
    if (!c) return false;
    this.arrivals.flush();
    const index = this.content.indexOfMessage(messageId);
    if (index < 0) return false;
    this.showItemsMoved(this.anchor.jumpTo(messageId));
    c.scrollTop = this.win.offsetOf(index);
    this.win.invalidate();
    this.renderWindow();
    // The items around the target are measured now: put it back at the top before paint.
    this.align(this.win.offsetOf(this.content.indexOfMessage(messageId)));
    const el = this.ui.content.querySelector<HTMLElement>(`[data-message-id="${messageId}"]`);
    if (el) {
      el.classList.add("highlight-flash");
      this.scope.onTimeout(() => el.classList.remove("highlight-flash"), 1500);
    }
    return true;
  }
}
