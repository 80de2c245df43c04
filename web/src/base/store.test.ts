import { afterEach, describe, expect, it, vi } from "vitest";
import { createStore as createPageStore, holdNotificationsForBurst, shallowEqual, type Store } from "./store";

// Each test ends the subscriptions it made, as a view's scope would.
const stops: (() => void)[] = [];
afterEach(() => {
  for (const stop of stops.splice(0)) stop();
});
function createStore<S>(initial: S): Store<S> {
  const store = createPageStore(initial);
  const kept = (off: () => void): (() => void) => (stops.push(off), off);
  return {
    ...store,
    subscribe: (listener) => kept(store.subscribe(listener)),
    subscribeSelector: (selector, callback, equal) => kept(store.subscribeSelector(selector, callback, equal)),
  };
}

describe("createStore", () => {
  it("applies at once and notifies once per run of script with the last state", async () => {
    const store = createStore({ n: 0 });
    const seen = vi.fn();
    store.subscribe(seen);
    store.setState((s) => ({ n: s.n + 1 }));
    store.setState((s) => ({ n: s.n + 1 }));
    expect(store.getState()).toEqual({ n: 2 });
    expect(seen).not.toHaveBeenCalled();
    await Promise.resolve();
    expect(seen).toHaveBeenCalledTimes(1);
    expect(seen).toHaveBeenCalledWith({ n: 2 });
  });

  it("notifies even when the updater returns the same state", async () => {
    const store = createStore({ n: 0 });
    const seen = vi.fn();
    store.subscribe(seen);
    store.setState((s) => s);
    await Promise.resolve();
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it("leaves state and pending mark alone when the updater throws", async () => {
    const store = createStore(1);
    const seen = vi.fn();
    store.subscribe(seen);
    expect(() =>
      store.setState(() => {
        throw new Error("bad updater");
      }),
    ).toThrow("bad updater");
    await Promise.resolve();
    expect(store.getState()).toBe(1);
    expect(seen).not.toHaveBeenCalled();
  });

  it("flush notifies now and the queued microtask then sends nothing more", async () => {
    const store = createStore(0);
    const seen = vi.fn();
    const off = store.subscribe(seen);
    store.setState(() => 5);
    store.flush();
    expect(seen).toHaveBeenCalledWith(5);
    await Promise.resolve();
    expect(seen).toHaveBeenCalledTimes(1);
    off();
    store.setState(() => 6);
    await Promise.resolve();
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it("subscribeSelector calls back only when the selected value changes", async () => {
    const store = createStore({ ids: [1, 2], names: new Map([["a", "Ann"]]), other: 0 });
    const ids = vi.fn();
    const names = vi.fn();
    store.subscribeSelector((s) => [...s.ids], ids);
    store.subscribeSelector((s) => new Map(s.names), names);
    expect(ids).not.toHaveBeenCalled();
    store.setState((s) => ({ ...s, other: 1 }));
    await Promise.resolve();
    expect(ids).not.toHaveBeenCalled();
    expect(names).not.toHaveBeenCalled();
    store.setState((s) => ({ ...s, ids: [2, 1] }));
    await Promise.resolve();
    expect(ids).toHaveBeenCalledWith([2, 1]);
    expect(names).not.toHaveBeenCalled();
    expect(store.select((s) => s.ids.length)).toBe(2);
  });

  it("queues the next notification when a subscriber changes the store", async () => {
    const store = createStore(0);
    const seen: number[] = [];
    store.subscribe((n) => {
      seen.push(n);
      if (n < 2) store.setState((x) => x + 1);
    });
    store.setState(() => 1);
    await Promise.resolve();
    await Promise.resolve();
    expect(seen).toEqual([1, 2]);
  });
});

describe("a burst", () => {
  it("tells each store changed over several runs of script once, in the order of first change, with its final state", async () => {
    const a = createStore(0);
    const b = createStore(0);
    const seen: string[] = [];
    a.subscribe((n) => seen.push(`a${n} b${b.getState()}`));
    b.subscribe((n) => seen.push(`b${n}`));
    holdNotificationsForBurst();
    a.setState(() => 1);
    await Promise.resolve();
    b.setState(() => 1);
    holdNotificationsForBurst();
    a.setState(() => 2);
    await Promise.resolve();
    expect(seen).toEqual([]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen).toEqual(["a2 b1", "b1"]);
    a.setState(() => 3);
    await Promise.resolve();
    expect(seen).toEqual(["a2 b1", "b1", "a3 b1"]);
  });

  it("ends at the next animation frame when it goes on for some milliseconds and the queued tasks have not run", () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    const store = createStore(0);
    const seen = vi.fn();
    store.subscribe(seen);
    holdNotificationsForBurst();
    store.setState(() => 1);
    vi.advanceTimersByTime(1);
    holdNotificationsForBurst();
    vi.advanceTimersToNextFrame();
    expect(seen).not.toHaveBeenCalled();
    vi.advanceTimersByTime(4);
    holdNotificationsForBurst();
    store.setState(() => 2);
    vi.advanceTimersToNextFrame();
    expect(seen).toHaveBeenCalledExactlyOnceWith(2);
  });

  it("asks for no animation frame while it lasts less", async () => {
    const ask = vi.spyOn(globalThis, "requestAnimationFrame");
    const store = createStore(0);
    const seen = vi.fn();
    store.subscribe(seen);
    holdNotificationsForBurst();
    store.setState(() => 1);
    holdNotificationsForBurst();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen).toHaveBeenCalledExactlyOnceWith(1);
    expect(ask).not.toHaveBeenCalled();
  });
});

describe("shallowEqual", () => {
  const same = {};
  it.each([
    [same, same, true],
    [1, 1, true],
    [null, {}, false],
    [1, "1", false],
    [new Map(), {}, true],
    [[1, 2], [1, 2], true],
    [[1, 2], [2, 1], false],
    [[1], [1, 2], false],
    [new Map([["a", 1]]), new Map([["a", 1]]), true],
    [new Map([["a", 1]]), new Map([["b", 1]]), false],
    [new Set([1, 2]), new Set([2, 1]), true],
    [new Set([1]), new Set([2]), false],
    [{ a: 1, b: same }, { b: same, a: 1 }, true],
    [{ a: {} }, { a: {} }, false],
    [{ a: 1 }, { a: 1, b: 2 }, false],
  ])("%o vs %o is %s", (a, b, expected) => {
    expect(shallowEqual(a, b)).toBe(expected);
  });
});
