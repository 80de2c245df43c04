// Which messages the user has seen: an item at least half in view counts, and
// the highest seen id is reported once, half a second later.
import type { CleanupScope } from "../../base/cleanup";
import { createLogger } from "../../base/logger";

const log = createLogger("message-list");
const READ_DELAY_MS = 500;

export class ReadTracker {
  private observer: IntersectionObserver | null = null;
  private highestSeen = 0;
  private timing = false;
  /** The last id reported read. */
  lastReported = 0;

  constructor(
    private readonly scope: CleanupScope,
    private readonly onMarkRead: (messageId: number) => void,
    /** How far a read may be reported with this id seen (null: not yet). */
    private readonly readable: (seen: number) => number | null = (seen) => seen,
  ) {}

  attach(root: HTMLElement): void {
    if (typeof IntersectionObserver === "undefined") return;
    this.observer = new IntersectionObserver((e) => this.onVisible(e), { root, threshold: 0.5 });
    this.scope.addCleanup(() => this.observer?.disconnect());
  }

  /** Watches an item of a message not yet reported. */
  watch(el: HTMLElement, messageId: number): void {
    if (this.observer && messageId > this.lastReported) this.observer.observe(el);
  }

  /** Stops watching an item that left the document. */
  unwatch(el: HTMLElement): void {
    this.observer?.unobserve(el);
  }

  report(id: number, fromClick: boolean): void {
    this.lastReported = id;
    try {
      this.onMarkRead(id);
    } catch (error) {
      log.warn(fromClick ? "onMarkRead from click handler threw" : "onMarkRead callback threw", { error });
    }
  }

  private onVisible(entries: IntersectionObserverEntry[]): void {
    for (const entry of entries) {
      if (!entry.isIntersecting || entry.intersectionRatio < 0.5) continue;
      const el = entry.target as HTMLElement;
      this.observer?.unobserve(el);
      const id = parseInt(el.dataset.messageId ?? "", 10);
      if (!(id > this.highestSeen)) continue;
      this.highestSeen = id;
      if (this.timing) continue;
      this.timing = true;
      this.scope.onTimeout(() => {
        this.timing = false;
        const upTo = this.readable(this.highestSeen);
        if (upTo !== null && upTo > this.lastReported) this.report(upTo, false);
      }, READ_DELAY_MS);
    }
  }
}
