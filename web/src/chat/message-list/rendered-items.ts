// The items of the window that are in the document, in document order, each with
// the scope of its listeners; moving the window adds and removes them at its edges.
import type { CleanupScope } from "../../base/cleanup";

export interface RenderedItem {
  el: HTMLElement;
  scope: CleanupScope;
}

export class RenderedItems {
  /** The rendered items in document order. */
  list: RenderedItem[] = [];

  constructor(
    private readonly scope: CleanupScope,
    private readonly content: () => HTMLElement,
    private readonly render: (index: number, signal: AbortSignal) => HTMLElement,
    private readonly onDrop: (el: HTMLElement) => void,
  ) {}

  /** The items [from, to) as new elements in one fragment, recorded in `into`. */
  private renderRange(from: number, to: number, into: RenderedItem[]): DocumentFragment {
    const fragment = document.createDocumentFragment();
    for (let i = from; i < to; i++) {
      const scope = this.scope.child();
      const el = this.render(i, scope.signal);
      into.push({ el, scope });
      fragment.append(el);
    }
    return fragment;
  }

  /** Takes the rendered items [from, to) out of the document and ends their listeners. */
  drop(from: number, to: number): void {
    for (const r of this.list.splice(from, to - from)) {
      r.el.remove();
      r.scope.destroy();
      this.onDrop(r.el);
    }
  }

  /**
   * Moves the window `win` to `next` by adding and removing items at its edges;
   * the items both windows share stay as they are. A jump past the old window,
   * or a forced render, builds it anew: then it returns true.
   */
  move(win: { start: number; end: number }, next: { start: number; end: number }, forced: boolean): boolean {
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
    if (!overlaps) {
      this.drop(0, this.list.length);
      const all: RenderedItem[] = [];
      content.replaceChildren(this.renderRange(next.start, next.end, all));
      this.list = all;
      return true;
    }
    if (next.end < prev.end) this.drop(this.list.length - (prev.end - next.end), this.list.length);
    if (next.start > prev.start) this.drop(0, next.start - prev.start);
    if (next.start < prev.start) {
      const head: RenderedItem[] = [];
      content.prepend(this.renderRange(next.start, prev.start, head));
      this.list.unshift(...head);
    }
    if (next.end > prev.end) content.append(this.renderRange(prev.end, next.end, this.list));
    return false;
  }
}
