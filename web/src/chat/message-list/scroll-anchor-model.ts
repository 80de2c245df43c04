// Where the message list holds its scroll position while its items change and
// settle: at the bottom while it follows the newest, else at the message being
// read or jumped to. It also keeps which rendered items still owe their heights.
// No DOM: the view reads the numbers, asks, and writes what it is told.
//
// What it keeps: across any change of the items (older pages in front, live
// messages behind, an item remeasured) the first item that starts in view stays
// where it was on screen, unless the view is pressed against the list's end; a
// jumped-to message stays at the top; while the list follows the newest, its
// bottom is in view.
import type { ReadingPlace } from "./list-options";
import type { VirtualWindow } from "./list-window-model";

/** A scroll this close to the bottom follows the newest again. */
export const AT_BOTTOM_PX = 8;
/** The first place: this far above the unread divider. */
const ABOVE_DIVIDER_PX = 12;

/** An item held by its index while heights change around it, and how far the view's top lies below its top. */
export interface ItemHold {
  index: number;
  delta: number;
}

/** The list's items as the anchor sees them: which are messages. */
export interface AnchorItems {
  /** The message of item `index`; null for a divider or a gap. */
  messageAt(index: number): number | null;
  /** The index of message `id`'s item; -1 when the list lacks it. */
  indexOf(id: number): number;
}

export class ScrollAnchor<Item extends object = object> {
  /**
   * The list follows the newest message: it was at the bottom (8 px) while its
   * window held the newest, and stays there through every change of content or size.
   */
  private stuck = true;
  /** Where the list last put its bottom; a scroll above it is the user's. */
  private bottomTop = Infinity;
  /** Not yet placed at the unread divider or the bottom: the history is still on its way. */
  private placed = false;
  /** A jumped-to message stays at the top of the view while the items around it settle. */
  private jump: ReadingPlace | null = null;
  /** The user asked for the newest: the list follows the bottom while the latest page comes. */
  private toLatest = false;
  /** The list moved its items itself since the user last moved the pointer or scrolled. */
  private moved = false;
  /** Each rendered item's border-box height when it was last measured. */
  private readonly measuredAt = new WeakMap<Item, number>();
  /** Items whose heights are read when the size observer next reports, after layout. */
  private readonly unmeasured = new Set<Item>();

  /** `startAt`: built again where the user read; it holds that place as a jump does, until they scroll. */
  constructor(
    private readonly win: VirtualWindow,
    private readonly items: AnchorItems,
    startAt?: ReadingPlace,
  ) {
    if (startAt) {
      this.jump = { ...startAt };
      this.stuck = false;
      this.placed = true;
    }
  }

  /** The list follows the newest (a jump may hold it elsewhere for now). */
  get following(): boolean {
    return this.stuck;
  }

  /** A change of the items or sizes keeps the bottom in view. */
  get holdsBottom(): boolean {
    return !this.jump && this.stuck;
  }

  get isPlaced(): boolean {
    return this.placed;
  }

  get jumpedTo(): ReadingPlace | null {
    return this.jump;
  }

  /** The hover fade is off: the list moved items under a resting pointer. */
  get itemsMoved(): boolean {
    return this.moved;
  }

  /** The message being read at `y` (the items' own coordinates): the first at or below the top edge. */
  readingAt(y: number): ReadingPlace | null {
    for (let i = this.win.indexAt(Math.max(0, y)); i < this.win.length; i++) {
      const id = this.items.messageAt(i);
      if (id !== null) return { id, delta: y - this.win.offsetOf(i) };
    }
    return null;
  }

  /**
   * What a change of the items keeps in place: the jumped-to message, or the one
   * read at `y()`; null at the bottom or with nothing shown. `y` is read only
   * when needed, so that the bottom's case lays nothing out.
   */
  placeToKeep(y: () => number): ReadingPlace | null {
    if (this.jump) return this.jump;
    return this.holdsBottom || this.win.length === 0 ? null : this.readingAt(y());
  }

  /** What a list built again in its place carries over; null while it follows the newest. */
  placeToRemember(y: () => number): ReadingPlace | null {
    return this.stuck ? null : (this.jump ?? this.readingAt(y()));
  }

  /** `place` held by its item's index, for `topOf`; null when its message is gone. */
  holdOf(place: ReadingPlace): ItemHold | null {
    const index = this.items.indexOf(place.id);
    return index < 0 ? null : { index, delta: place.delta };
  }

  /** The item under `top`, held while the window's edges are measured. */
  holdAt(top: number): ItemHold {
    const index = this.win.indexAt(top);
    return { index, delta: top - this.win.offsetOf(index) };
  }

  /**
   * What a remeasure holds; null for the bottom. The first item that starts in
   * view is the one being read: a picture in the item cut by the top edge grows
   * above it and must not push it down.
   */
  holdForRemeasure(top: number): ItemHold | null {
    if (this.holdsBottom) return null;
    const jumped = this.jump ? this.items.indexOf(this.jump.id) : -1;
    if (jumped >= 0) return { index: jumped, delta: this.jump!.delta };
    let index = this.win.indexAt(top);
    if (this.win.offsetOf(index) < top && index + 1 < this.win.length) index++;
    return { index, delta: top - this.win.offsetOf(index) };
  }

  topOf(hold: ItemHold): number {
    return this.win.offsetOf(hold.index) + hold.delta;
  }

  /** The viewport itself changed size: true when the list goes back to its bottom. */
  viewportResized(): boolean {
    return this.holdsBottom;
  }

  /**
   * Any scroll, the user's or the list's own. Only a move up from where the list
   * put its bottom lets go of it: a viewport that shrank since is corrected by
   * the size observer, not taken as the user leaving.
   */
  scrolled(top: number, fromBottom: number, atNewest: boolean): void {
    const follows = atNewest || this.toLatest;
    const held = this.stuck && top >= this.bottomTop;
    this.stuck = follows && (held || fromBottom < AT_BOTTOM_PX);
  }

  /** The list put its bottom at `top`. True when that changed `itemsMoved`. */
  putBottom(top: number): boolean {
    const changed = top !== this.bottomTop && this.setMoved(true);
    this.bottomTop = top;
    return changed;
  }

  /** The user scrolled, pressed a key or touched the list: a jump's hold ends. True when that changed `itemsMoved`. */
  userTookOver(): boolean {
    this.jump = null;
    this.placed = true;
    this.toLatest = false;
    return this.setMoved(false);
  }

  /** The pointer moved: items under it take their hover fade again. True when that changed `itemsMoved`. */
  pointerMoved(): boolean {
    return this.setMoved(false);
  }

  /** A jump to a loaded message: it goes to the top. True when that changed `itemsMoved`. */
  jumpTo(id: number): boolean {
    this.jump = { id, delta: 0 };
    this.placed = true;
    this.stuck = false;
    // The jumped-to message's flash fades in and out.
    return this.setMoved(false);
  }

  /**
   * The way to the newest was taken. `atNewest`: the window already holds it;
   * else it follows the bottom while the latest page comes.
   */
  toNewest(atNewest: boolean): void {
    if (!atNewest) this.toLatest = true;
    this.jump = null;
    this.placed = true;
    this.stuck = true;
  }

  /** The window came to hold the newest. */
  reachedNewest(): void {
    if (!this.toLatest) return;
    this.toLatest = false;
    this.stuck = true;
  }

  /**
   * The first place once the history is there: true when it is above the
   * unread divider at `dividerIndex` (-1: none), see `dividerTop`. Without a
   * divider it is the bottom, unless the unread messages are still on their way.
   */
  placeFirst(dividerIndex: number, unreadComing: () => boolean): boolean {
    if (dividerIndex >= 0) {
      this.placed = true;
      this.stuck = false;
      return true;
    }
    if (!unreadComing()) this.placed = true;
    return false;
  }

  dividerTop(dividerIndex: number): number {
    return Math.max(0, this.win.offsetOf(dividerIndex) - ABOVE_DIVIDER_PX);
  }

  /** `item`'s box was `height` when it was measured. */
  measured(item: Item, height: number): void {
    this.measuredAt.set(item, height);
  }

  /** True when `item`'s box is not the one last measured. */
  resizedSinceMeasured(item: Item, height: number): boolean {
    return this.measuredAt.get(item) !== height;
  }

  /** `item` is measured when the size observer reports after layout, with those it resized. */
  measureAfterLayout(item: Item): void {
    this.unmeasured.add(item);
  }

  /** The items left to the observer's report, once. */
  takeUnmeasured(): Item[] {
    const items = [...this.unmeasured];
    this.unmeasured.clear();
    return items;
  }

  private setMoved(moved: boolean): boolean {
    if (moved === this.moved) return false;
    this.moved = moved;
    return true;
  }
}
