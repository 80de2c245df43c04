// Per-view bundle of listeners, subscriptions and timers, released at once by destroy.
import type { Store } from "./store";

export class CleanupScope {
  private readonly controller = new AbortController();
  private cleanups: (() => void)[] = [];
  private destroyed = false;

  get signal(): AbortSignal {
    return this.controller.signal;
  }

  addCleanup(cleanup: () => void): void {
    if (this.destroyed) cleanup();
    else this.cleanups.push(cleanup);
  }

  onStoreChange<S, T>(store: Store<S>, selector: (state: S) => T, callback: (value: T) => void): void {
    this.addCleanup(store.subscribeSelector(selector, callback));
  }

  onEvent(
    target: EventTarget,
    type: string,
    handler: EventListenerOrEventListenerObject,
    options: AddEventListenerOptions = {},
  ): void {
    if (this.destroyed) return;
    target.addEventListener(type, handler, { ...options, signal: this.signal });
  }

  onInterval(callback: () => void, periodMs: number): void {
    const timer = setInterval(callback, periodMs);
    this.addCleanup(() => clearInterval(timer));
  }

  /** A throwing clean-up ends the destroy there; the signal is already aborted. */
  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.controller.abort();
    const cleanups = this.cleanups;
    this.cleanups = [];
    for (const cleanup of cleanups) cleanup();
  }
}
