// Which items of a long list are in the document: heights (estimated until
// measured, then cached by item key across rebuilds), offsets over a prefix-sum
// tree, the choice of the window around the viewport with hysteresis, and the
// guards that stop a runaway render loop and the spacing of the renders that
// follow the traffic. No DOM: the view feeds it numbers.
import { PrefixSumTree } from "./prefix-sum-tree";

export const OVERSCAN = 20;
/**
 * The window moves only when the viewport comes this close to one of its edges.
 * Close to OVERSCAN, so a scroll moves it by a few items a frame rather than by
 * many at once in one long frame.
 */
export const HYSTERESIS = 16;

export interface WindowItem {
  key: string;
  estimate: number;
}

export interface Range {
  start: number;
  end: number;
}

export class VirtualWindow {
  private readonly heights = new Map<string, number>();
  private keys: readonly string[] = [];
  private tree = new PrefixSumTree(0);
  /** The rendered range; `start` -1 until the first render or after `invalidate`. */
  start = -1;
  end = 0;

  get length(): number {
    return this.keys.length;
  }

  /** New items: measured heights are kept for the keys that stay. */
  setItems(items: readonly WindowItem[]): void {
    this.setKeys(
      items.map((i) => i.key),
      (i) => items[i].estimate,
    );
  }

  /** The same, with an estimate asked only for an item not measured before. */
  setKeys(keys: readonly string[], estimate: (index: number) => number): void {
    this.keys = keys;
    this.tree = new PrefixSumTree(keys.length);
    keys.forEach((key, i) => this.tree.set(i, this.heights.get(key) ?? estimate(i)));
  }

  heightOf(index: number): number {
    return index >= 0 && index < this.keys.length ? this.tree.get(index) : 0;
  }

  /** The top of item `index`; the total height for `index` = length. */
  offsetOf(index: number): number {
    return index <= 0 ? 0 : this.tree.prefixSum(Math.min(index, this.keys.length) - 1);
  }

  total(): number {
    return this.tree.total();
  }

  /** The item under pixel `y`. */
  indexAt(y: number): number {
    return this.tree.findIndex(y);
  }

  /** A measured height; 0 (not laid out) is ignored. True when the height changed. */
  setMeasured(index: number, height: number): boolean {
    if (height <= 0 || index < 0 || index >= this.keys.length) return false;
    this.heights.set(this.keys[index], height);
    if (this.tree.get(index) === height) return false;
    this.tree.set(index, height);
    return true;
  }

  /** The next render rebuilds the window wherever it is. */
  invalidate(): void {
    this.start = -1;
  }

  get forced(): boolean {
    return this.start < 0;
  }

  /**
   * The range to render for a viewport, or null when the current one still
   * serves: the viewport stays at least HYSTERESIS items inside it.
   */
  choose(scrollTop: number, viewport: number): Range | null {
    const first = this.indexAt(scrollTop);
    const last = this.indexAt(scrollTop + viewport);
    if (!this.forced) {
      const inside = first - this.start >= HYSTERESIS || this.start === 0;
      const below = this.end - 1 - last >= HYSTERESIS || this.end === this.length;
      if (inside && below && first >= this.start && last < this.end) return null;
    }
    const next = { start: Math.max(0, first - OVERSCAN), end: Math.min(this.length, last + OVERSCAN + 1) };
    if (!this.forced && next.start === this.start && next.end === this.end) return null;
    return next;
  }

  /** The spacers' heights for the rendered range. */
  spacers(): { top: number; bottom: number } {
    return { top: this.offsetOf(this.start), bottom: Math.max(0, this.total() - this.offsetOf(this.end)) };
  }

  clear(): void {
    this.heights.clear();
    this.keys = [];
    this.tree = new PrefixSumTree(0);
    this.start = -1;
    this.end = 0;
  }
}

/**
 * The items whose heights must be read after the window moved from `prev` to
 * `next`: after a rebuild, the items it built (`built`), its first item and the
 * kept item that was first before (`wasFirst`, -1 for none), whose top margin
 * depends on it; otherwise the new ones at both edges and the item that became
 * or stopped being the first. The others keep their heights until they are
 * reported resized.
 */
export function toMeasure(prev: Range, next: Range, built: readonly number[] | null, wasFirst = -1): number[] {
  const out: number[] = [];
  const add = (from: number, to: number): void => {
    for (let i = from; i < to; i++) out.push(i);
  };
  if (built) {
    const picked = new Set(built);
    if (next.start < next.end) picked.add(next.start);
    if (wasFirst >= 0) picked.add(wasFirst);
    return [...picked].sort((a, b) => a - b);
  }
  if (next.start < prev.start) add(next.start, Math.min(prev.start + 1, next.end));
  else if (next.start > prev.start && next.start < next.end) out.push(next.start);
  if (next.end > prev.end) add(Math.max(prev.end, out.length > 0 ? out[out.length - 1] + 1 : next.start), next.end);
  return out;
}

/**
 * Spaces a render that follows the service's traffic: the first after a quiet
 * spell runs at once, and those that come while it cools share one render when it
 * has. However fast the traffic, it renders at most once per `spacingMs` and shows
 * each change within `spacingMs`; what the user does (`flush`) shows it at once.
 */
export class RenderSpacing {
  private cooling = false;
  private pending = false;

  constructor(
    private readonly render: () => void,
    private readonly spacingMs: number,
    private readonly later: (fn: () => void, ms: number) => void,
  ) {}

  request(): void {
    if (this.cooling) {
      this.pending = true;
      return;
    }
    this.cooling = true;
    this.later(() => this.cooled(), this.spacingMs);
    this.render();
  }

  /** For the user's own scroll, jump or click: a pending render runs now. True when one ran. */
  flush(): boolean {
    if (!this.pending) return false;
    this.pending = false;
    this.render();
    return true;
  }

  private cooled(): void {
    this.cooling = false;
    if (!this.pending) return;
    this.pending = false;
    this.request();
  }
}

/**
 * Counts renders in a period; past `limit` it refuses and makes up the skipped
 * render once, when the period is over.
 */
export class RenderGuard {
  /** Renders counted in this period. */
  count = 0;
  private trailing = false;

  constructor(
    private readonly limit: number,
    private readonly periodMs: number,
    private readonly later: (fn: () => void, ms: number) => void,
  ) {}

  /** True when this render may run; `makeUp` runs once after a refusal. */
  allow(makeUp: () => void): boolean {
    if (++this.count === 1) this.later(() => (this.count = 0), this.periodMs);
    if (this.count <= this.limit) return true;
    if (!this.trailing) {
      this.trailing = true;
      this.later(() => {
        this.trailing = false;
        makeUp();
      }, this.periodMs);
    }
    return false;
  }
}
