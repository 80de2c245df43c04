// The face of a store whose module changes in place what no one outside has seen
// yet, so that a burst of changes does not copy per change: whatever is read, or
// handed to a subscriber, is sealed first, and its module copies it before any
// further change. Subscribers comparing by identity see a new value once per
// notification; nothing they were given changes.
import type { Store } from "../../base/store";

export function sealedStore<S>(store: Store<S>, seal: () => void): Store<S> {
  const sealing =
    <A extends unknown[], R>(f: (...args: A) => R) =>
    (...args: A): R => {
      seal();
      return f(...args);
    };
  return {
    getState: sealing(store.getState),
    setState: sealing(store.setState),
    subscribe: (listener) => store.subscribe(sealing(listener)),
    subscribeSelector: (selector, callback, equal) => store.subscribeSelector(sealing(selector), callback, equal),
    select: sealing(store.select),
    flush: store.flush,
  };
}
