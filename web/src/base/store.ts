// The observable store every client-side store is built on. Notifications are
// batched: all setState calls of one run of script share one microtask, and those
// of a burst (see holdNotificationsForBurst) share its end. Every store is
// registered so that tests can put them all back to their start.

export type Listener<S> = (state: S) => void;
export type Equality<T> = (a: T, b: T) => boolean;

export interface Store<S> {
  getState(): S;
  setState(updater: (state: S) => S): void;
  subscribe(listener: Listener<S>): () => void;
  subscribeSelector<T>(selector: (state: S) => T, callback: (value: T) => void, equal?: Equality<T>): () => void;
  select<T>(selector: (state: S) => T): T;
  flush(): void;
}

export interface StoreOptions {
  /** Clears what the store's module keeps beside the state (timers, keys) on a reset for tests. */
  onReset?: () => void;
}

/** Each store's reset, giving how many subscribers it dropped. */
const resets = new Set<() => number>();

/**
 * Every store back to its initial state, without subscribers or a pending
 * notification. Gives how many subscribers were still there: each is a view or
 * watch that whoever started it never ended, and the tests' setup fails on them.
 */
export function resetStoresForTesting(): number {
  let dropped = 0;
  for (const reset of resets) dropped += reset();
  closeBurst();
  return dropped;
}

interface Burst {
  /** The stores changed during the burst, in the order of their first change. */
  notifiers: Set<() => void>;
  timer: ReturnType<typeof setTimeout>;
  frame: number | null;
  openedAt: number;
}

let burst: Burst | null = null;

/**
 * How long a burst goes on before it asks for an animation frame to end at. The
 * engine draws every frame asked for, even one cancelled with nothing changed,
 * and the engine's zero timer waits a millisecond, in which the next frames of the
 * same send often arrive.
 */
const FRAME_AFTER_MS = 4;

/**
 * Opens a burst unless one is open: the changes of the runs of script that follow
 * (frames a socket delivers one task after another) are told once, each store's
 * subscribers seeing its final state. It ends once the tasks already queued have
 * run or, for a burst still going after a few milliseconds, at the next animation
 * frame if that comes first, so the page renders what it holds.
 */
export function holdNotificationsForBurst(): void {
  if (!burst) {
    burst = { notifiers: new Set(), timer: setTimeout(endBurst, 0), frame: null, openedAt: performance.now() };
    return;
  }
  if (
    burst.frame === null &&
    typeof requestAnimationFrame === "function" &&
    performance.now() - burst.openedAt >= FRAME_AFTER_MS
  )
    burst.frame = requestAnimationFrame(endBurst);
}

function endBurst(): void {
  for (const notify of closeBurst()) {
    try {
      notify();
    } catch (error) {
      // One store's failing subscriber must not keep the others from hearing.
      queueMicrotask(() => {
        throw error;
      });
    }
  }
}

/** Ends the open burst and gives its stores' notifiers. */
function closeBurst(): Iterable<() => void> {
  const ending = burst;
  if (!ending) return [];
  burst = null;
  clearTimeout(ending.timer);
  if (ending.frame !== null) cancelAnimationFrame(ending.frame);
  return ending.notifiers;
}

export function createStore<S>(initial: S, options: StoreOptions = {}): Store<S> {
  let state = initial;
  let pending = false;
  const listeners = new Set<Listener<S>>();
  resets.add(() => {
    options.onReset?.();
    state = initial;
    pending = false;
    const dropped = listeners.size;
    listeners.clear();
    return dropped;
  });

  const notify = (): void => {
    pending = false;
    // A listener removed by an earlier one during this round is not called.
    for (const listener of [...listeners]) if (listeners.has(listener)) listener(state);
  };
  const notifyIfPending = (): void => {
    if (pending) notify();
  };

  const subscribe = (listener: Listener<S>): (() => void) => {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  };

  return {
    getState: () => state,
    setState(updater) {
      state = updater(state);
      if (pending) return;
      pending = true;
      if (burst) burst.notifiers.add(notifyIfPending);
      else queueMicrotask(notifyIfPending);
    },
    subscribe,
    subscribeSelector<T>(selector: (s: S) => T, callback: (value: T) => void, equal: Equality<T> = shallowEqual) {
      let last = selector(state);
      return subscribe((s) => {
        const next = selector(s);
        if (equal(last, next)) return;
        last = next;
        callback(next);
      });
    },
    select: (selector) => selector(state),
    flush() {
      if (pending) notify();
    },
  };
}

export function shallowEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
  if (a instanceof Map && b instanceof Map) {
    if (a.size !== b.size) return false;
    for (const [key, value] of a) if (!b.has(key) || !Object.is(b.get(key), value)) return false;
    return true;
  }
  if (a instanceof Set && b instanceof Set) {
    if (a.size !== b.size) return false;
    for (const member of a) if (!b.has(member)) return false;
    return true;
  }
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((value, i) => Object.is(value, b[i]));
  }
  const keysA = Object.keys(a);
  if (keysA.length !== Object.keys(b).length) return false;
  const recA = a as Record<string, unknown>;
  const recB = b as Record<string, unknown>;
  return keysA.every((key) => Object.is(recA[key], recB[key]));
}
