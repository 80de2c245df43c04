// The items of the window that are in the document, in document order, each with
// the scope of its listeners. Moving the window adds and removes them at its
// edges; a rebuild keeps, by key, every element whose item did not change, so a
// new message or a reaction leaves a playing video, a paused GIF, a selection and
// the other pictures as they were.
import type { CleanupScope } from "../../base/cleanup";

export interface RenderedItem {
  el: HTMLElement;
  scope: CleanupScope;
  key: string;
  /** What the element was built from; another value builds it again. */
  version: readonly unknown[];
}

export interface ItemSource {
  render(index: number, signal: AbortSignal): HTMLElement;
  key(index: number): string;
  version(index: number): readonly unknown[];
}

const sameVersion = (a: readonly unknown[], b: readonly unknown[]): boolean =>
  a.length === b.length && a.every((v, i) => v === b[i]);

export class RenderedItems {
  /** The rendered items in document order. */
  list: RenderedItem[] = [];

  constructor(
    private readonly scope: CleanupScope,
    private readonly content: () => HTMLElement,
    private readonly items: ItemSource,
    private readonly onDrop: (el: HTMLElement) => void,
  ) {}

  private renderOne(index: number): RenderedItem {
    const scope = this.scope.child();
    const el = this.items.render(index, scope.signal);
    return { el, scope, key: this.items.key(index), version: this.items.version(index) };
  }

  /** The items [from, to) as new elements in one fragment, recorded in `into`. */
  private renderRange(from: number, to: number, into: RenderedItem[]): DocumentFragment {
    const fragment = document.createDocumentFragment();
    for (let i = from; i < to; i++) {
      const r = this.renderOne(i);
      into.push(r);
      fragment.append(r.el);
    }
    return fragment;
  }

  private end(r: RenderedItem): void {
    r.el.remove();
    r.scope.destroy();
    this.onDrop(r.el);
  }

  /**
   * Whether every rendered item is still the item at its place from `start`, with
   * the same version: then a change of the list (a live arrival) only moves the
   * window's edges.
   */
  unchanged(start: number, count: number): boolean {
    if (start < 0 || this.list.length === 0 || start + this.list.length > count) return false;
    return this.list.every(
      (r, k) => r.key === this.items.key(start + k) && sameVersion(r.version, this.items.version(start + k)),
    );
  }

  /** Takes the rendered items [from, to) out of the document and ends their listeners. */
  drop(from: number, to: number): void {
    for (const r of this.list.splice(from, to - from)) this.end(r);
  }

  /**
   * The window [start, end) anew: an element whose key and version stay is kept
   * where it is, the others are built; nothing kept is moved unless the order
   * changed. Returns the indices of the items built.
   */
  private rebuild(next: { start: number; end: number }): number[] {
    const content = this.content();
    const old = new Map(this.list.map((r) => [r.key, r]));
    const built: number[] = [];
    const list: RenderedItem[] = [];
    for (let i = next.start; i < next.end; i++) {
      const kept = old.get(this.items.key(i));
      if (kept && sameVersion(kept.version, this.items.version(i))) {
        old.delete(kept.key);
        list.push(kept);
      } else {
        list.push(this.renderOne(i));
        built.push(i);
      }
    }
    for (const r of old.values()) this.end(r);
    // Whatever else the content holds (the welcome, the skeleton) goes.
    const mine = new Set(list.map((r) => r.el));
    for (const child of [...content.children]) if (!mine.has(child as HTMLElement)) child.remove();
    let cursor: Element | null = content.firstElementChild;
    for (const r of list) {
      if (r.el === cursor) cursor = cursor.nextElementSibling;
      else content.insertBefore(r.el, cursor);
    }
    this.list = list;
    return built;
  }

  /**
   * Moves the window `win` to `next` by adding and removing items at its edges;
   * the items both windows share stay as they are. A jump past the old window,
   * or a forced render, rebuilds it by key: then it returns the indices built.
   */
  move(win: { start: number; end: number }, next: { start: number; end: number }, forced: boolean): number[] | null {
    const prev = { start: win.start, end: win.end };
    win.start = next.start;
    win.end = next.end;
    const content = this.content();
    const overlaps =
      !forced &&
      next.start < prev.end &&
      next.end > prev.start &&
      this.list.length === prev.end - prev.start &&
      this.list.length === content.children.length;
    if (!overlaps) return this.rebuild(next);
    if (next.end < prev.end) this.drop(this.list.length - (prev.end - next.end), this.list.length);
    if (next.start > prev.start) this.drop(0, next.start - prev.start);
    if (next.start < prev.start) {
      const head: RenderedItem[] = [];
      content.prepend(this.renderRange(next.start, prev.start, head));
      this.list.unshift(...head);
    }
    if (next.end > prev.end) content.append(this.renderRange(prev.end, next.end, this.list));
    return null;
  }
}
