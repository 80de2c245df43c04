// Per-view bundle of listeners, subscriptions, timers, animation frames and child views, released
// at once by destroy.
import { createLogger } from "./logger";
import type { Equality, Store } from "./store";

const log = createLogger("cleanup");

/** Anything destroyed with its owner: a child view, a list, a dialog. */
export interface Destroyable {
  destroy(): void;
}

/**
 * Hears every scope made, owned by another and destroyed, and those that live as
 * long as the page: how the tests find a view nobody destroyed, whatever it holds.
 */
export interface ScopeTracker {
  made(scope: CleanupScope): void;
  owned(scope: CleanupScope, owner: CleanupScope): void;
  destroyed(scope: CleanupScope): void;
  livesWithPage(scope: CleanupScope): void;
}

let tracker: ScopeTracker | null = null;

/** Installs the tracker that hears every scope from now on; null stops it. */
export function setScopeTracker(next: ScopeTracker | null): void {
  tracker = next;
}

/** Marks a scope that nothing ends, kept for the page's life by the composition root. */
export function livesWithPage(scope: CleanupScope): CleanupScope {
  tracker?.livesWithPage(scope);
  return scope;
}

export class CleanupScope {
  /** `onError` hears each failure of a child or clean-up; by default it is logged. */
  constructor(private readonly onError: (error: unknown) => void = (e) => log.error("Cleanup failed", e)) {
    tracker?.made(this);
  }

  private readonly controller = new AbortController();
  private cleanups: (() => void)[] = [];
  private owned: Destroyable[] = [];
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

  /**
   * The one way a view follows a store: `callback` hears each change of what
   * `selector` picks (compared by `equal`, shallowly by default) until the scope's destroy.
   */
  onStoreChange<S, T>(
    store: Store<S>,
    selector: (state: S) => T,
    callback: (value: T) => void,
    equal?: Equality<T>,
  ): void {
    this.addCleanup(store.subscribeSelector(selector, callback, equal));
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
    if (this.destroyed) return;
    const timer = setInterval(callback, periodMs);
    this.addCleanup(() => clearInterval(timer));
  }

  /**
   * Runs `callback` once after `delayMs` unless the scope is destroyed first.
   * Returns a cancel that also forgets the timer.
   */
  onTimeout(callback: () => void, delayMs: number): () => void {
    if (this.destroyed) return () => undefined;
    let cancel = (): void => undefined;
    const timer = setTimeout(() => {
      this.removeCleanup(cancel);
      callback();
    }, delayMs);
    cancel = () => {
      clearTimeout(timer);
      this.removeCleanup(cancel);
    };
    this.cleanups.push(cancel);
    return cancel;
  }

  /**
   * Runs `callback` at the next animation frame unless the scope is destroyed
   * first. Returns a cancel that also forgets the frame.
   */
  onFrame(callback: (time: number) => void): () => void {
    if (this.destroyed) return () => undefined;
    let cancel = (): void => undefined;
    const frame = requestAnimationFrame((time) => {
      this.removeCleanup(cancel);
      callback(time);
    });
    cancel = () => {
      cancelAnimationFrame(frame);
      this.removeCleanup(cancel);
    };
    this.cleanups.push(cancel);
    return cancel;
  }

  /**
   * One update per frame however often it is asked for: `request` puts a run at
   * the next frame unless one is waiting already. Nothing runs after the scope's
   * destroy. For layout and scroll work that many events may ask for at once.
   */
  frameTask(callback: () => void): FrameTask {
    let cancel: (() => void) | null = null;
    const scope = this;
    return {
      request: () => {
        if (cancel !== null || this.destroyed) return;
        cancel = this.onFrame(() => {
          cancel = null;
          callback();
        });
      },
      cancel: () => {
        const pending = cancel;
        cancel = null;
        pending?.();
      },
      get isPending() {
        return cancel !== null && !scope.isDestroyed;
      },
    };
  }

  /**
   * A timer that can be started again: each `schedule` puts the run `delayMs`
   * (or the given delay) from now, replacing a countdown still going. Nothing
   * runs after the scope's destroy. For debounces and "for a moment" feedback.
   */
  restartableTimer(callback: () => void, delayMs: number): RestartableTimer {
    let cancel: (() => void) | null = null;
    const stop = (): void => {
      const pending = cancel;
      cancel = null;
      pending?.();
    };
    return {
      schedule: (delay = delayMs) => {
        stop();
        const own = this.onTimeout(() => {
          if (cancel === own) cancel = null;
          callback();
        }, delay);
        if (!this.destroyed) cancel = own;
      },
      cancel: stop,
      get isScheduled() {
        return cancel !== null;
      },
    };
  }

  /**
   * Ends with whatever owns it: destroyed when `owner` aborts, at once when it
   * already has. A popup opened by a view closes with that view.
   */
  endWith(owner: AbortSignal | undefined): void {
    if (!owner || this.destroyed) return;
    if (owner.aborted) this.destroy();
    else this.onEvent(owner, "abort", () => this.destroy(), { once: true });
  }

  /** A sub-scope destroyed with this one (or earlier, by its own destroy). */
  child(): CleanupScope {
    const sub = new CleanupScope(this.onError);
    tracker?.owned(sub, this);
    if (this.destroyed) {
      sub.destroy();
      return sub;
    }
    this.owned.push(sub);
    sub.addCleanup(() => this.forget(sub));
    return sub;
  }

  /**
   * Holds at most one child: setting another destroys the one before, and the
   * scope's destroy clears it. For the "one open at a time" menus and dialogs.
   */
  slot<T extends Destroyable>(): Slot<T> {
    const slot = new Slot<T>();
    this.addChild(slot);
    return slot;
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
    if (child instanceof CleanupScope) tracker?.owned(child, this);
    if (this.destroyed) child.destroy();
    else this.owned.push(child);
    return child;
  }

  /** Destroys a child now, before the scope, and forgets it. */
  destroyChild(child: Destroyable): void {
    if (!this.forget(child)) return;
    child.destroy();
  }

  private forget(child: Destroyable): boolean {
    const i = this.owned.indexOf(child);
    if (i < 0) return false;
    this.owned.splice(i, 1);
    return true;
  }

  private removeCleanup(cleanup: () => void): void {
    const i = this.cleanups.indexOf(cleanup);
    if (i >= 0) this.cleanups.splice(i, 1);
  }

  /**
   * Aborts the signal, destroys the children newest first, then runs the
   * clean-ups in registration order. A child or clean-up that throws is reported
   * and the rest still run, so one fault leaks no listener or timer.
   */
  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    tracker?.destroyed(this);
    this.controller.abort();
    const children = this.owned;
    this.owned = [];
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

/** See `CleanupScope.restartableTimer`. */
export interface RestartableTimer {
  /** Runs the callback after the delay from now; a countdown already going starts again. */
  schedule(delayMs?: number): void;
  /** Stops the countdown, if one is going. */
  cancel(): void;
  readonly isScheduled: boolean;
}

/** See `CleanupScope.frameTask`. */
export interface FrameTask {
  /** Runs the callback at the next frame, once however often it is asked before then. */
  request(): void;
  /** Drops the waiting run, if any. */
  cancel(): void;
  readonly isPending: boolean;
}

/** One child at a time; see `CleanupScope.slot`. */
export class Slot<T extends Destroyable> implements Destroyable {
  private held: T | null = null;
  private closed = false;

  get value(): T | null {
    return this.held;
  }

  /** Destroys the held child, if any, and holds `next`; after destroy `next` is destroyed at once. */
  set(next: T): T {
    this.clear();
    if (this.closed) next.destroy();
    else this.held = next;
    return next;
  }

  /** Destroys the held child and holds nothing. */
  clear(): void {
    const held = this.held;
    this.held = null;
    held?.destroy();
  }

  /** Forgets `child` without destroying it, when it closed itself. */
  release(child: T): void {
    if (this.held === child) this.held = null;
  }

  destroy(): void {
    this.closed = true;
    this.clear();
  }
}
