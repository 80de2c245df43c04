// Per-view bundle of listeners, subscriptions, timers and child views, released
// at once by destroy.
import { createLogger } from "./logger";
import type { Store } from "./store";

const log = createLogger("cleanup");

/** Anything destroyed with its owner: a child view, a list, a dialog. */
export interface Destroyable {
  destroy(): void;
}

export class CleanupScope {
  /** `onError` hears each failure of a child or clean-up; by default it is logged. */
  constructor(private readonly onError: (error: unknown) => void = (e) => log.error("Cleanup failed", e)) {}

  private readonly controller = new AbortController();
  private cleanups: (() => void)[] = [];
  private children: Destroyable[] = [];
  private destroyed = false;

  get signal(): AbortSignal {
    return this.controller.signal;
  }

  get isDestroyed(): boolean {
    return this.destroyed;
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

  /**
   * Takes the disposer a native `listen` promises. Resolved after destroy, it is
   * called at once; a failed listen leaves nothing to undo.
   */
  onListen(listening: Promise<() => void>): void {
    listening.then(
      (unlisten) => this.addCleanup(unlisten),
      () => undefined,
    );
  }

  /** Holds a child until the scope's destroy; after destroy it is destroyed at once. */
  addChild<C extends Destroyable>(child: C): C {
    if (this.destroyed) child.destroy();
    else this.children.push(child);
    return child;
  }

  /** Destroys a child now, before the scope, and forgets it. */
  destroyChild(child: Destroyable): void {
    const i = this.children.indexOf(child);
    if (i < 0) return;
    this.children.splice(i, 1);
    child.destroy();
  }

  /**
   * Aborts the signal, destroys the children newest first, then runs the
   * clean-ups in registration order. A child or clean-up that throws is reported
   * and the rest still run, so one fault leaks no listener or timer.
   */
  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.controller.abort();
    const children = this.children;
    this.children = [];
    while (children.length > 0) this.guard(() => children.pop()!.destroy());
    const cleanups = this.cleanups;
    this.cleanups = [];
    for (const cleanup of cleanups) this.guard(cleanup);
  }

  private guard(run: () => void): void {
    try {
      run();
    } catch (e) {
      try {
        this.onError(e);
      } catch {
        // A failing reporter must not stop the teardown either.
      }
    }
  }
}
