// The gaps of the history shown that are being loaded, and those whose load
// failed: a gap near the viewport loads, from the run above it when the user
// reads down to it, from the run below when they read up to it. One load per
// gap at a time; a failed one waits for its Retry.
import { createHistoryGap } from "./message-item";
import { itemKey, type ListItem } from "./items";
import type { VirtualWindow } from "./list-window-model";
import type { MessageListOptions } from "./list-options";

type GapItem = Extract<ListItem, { kind: "gap" }>;

export class GapLoads {
  private readonly state = new Map<string, "loading" | "failed">();

  constructor(
    private readonly load: MessageListOptions["onLoadGap"],
    /** A load failed: the gap shows its Retry. */
    private readonly onFailed: () => void,
  ) {}

  /** What a gap's element is built from. */
  version(item: GapItem): readonly unknown[] {
    return [this.state.get(itemKey(item, 0))];
  }

  render(item: GapItem, signal: AbortSignal, retry: () => void): HTMLElement {
    const key = itemKey(item, 0);
    const onRetry = (): void => {
      this.state.delete(key);
      retry();
    };
    return createHistoryGap(this.state.get(key) === "failed" ? "failed" : "loading", onRetry, signal);
  }

  /**
   * Starts the loads of the gaps in the window. `middle` is read only when a gap
   * is there to load: the window was just written, so a read would lay the page
   * out once more at every render.
   */
  loadIn(items: readonly ListItem[], win: VirtualWindow, middle: () => number): void {
    const load = this.load;
    if (!load) return;
    let mid: number | null = null;
    for (let i = Math.max(0, win.start); i < Math.min(win.end, items.length); i++) {
      const item = items[i];
      if (item.kind !== "gap") continue;
      const key = itemKey(item, i);
      if (this.state.has(key)) continue;
      this.state.set(key, "loading");
      mid ??= middle();
      const down = item.before === null || win.offsetOf(i) >= mid;
      void load(down ? { after: item.after } : { before: item.before! }).then((placed) => {
        if (this.state.get(key) !== "loading") return;
        if (placed) this.state.delete(key);
        else {
          this.state.set(key, "failed");
          this.onFailed();
        }
      });
    }
  }
}
