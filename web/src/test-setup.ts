// Every test starts with empty storage, a fresh IndexedDB and the stores as they
// start. A test fails that leaves behind what it started: a scope it made
// undestroyed, a store subscriber, a listener on a fake shell, a pending fake
// timer, a timeout, interval or animation frame still pending under real timers,
// a listener on the window, document, root, body or a media query list added
// without a signal, an observer still observing, a log or language subscription
// never dropped, or a node in the body put there by a view since destroyed (see
// testing/leak-watch.ts): whatever it started must be stopped by what started it.
import "fake-indexeddb/auto";
import { afterEach, beforeEach, vi } from "vitest";
import { setStorageAccount } from "./base/account-storage";
import { resetStoresForTesting } from "./base/store";
import { takeInstalledFakeShells } from "./testing/fake-shell";
import { findLeaks, installLeakWatch, startLeakWatch, watchedGlobal } from "./testing/leak-watch";

installLeakWatch();

// jsdom lays nothing out, so every element would have no boxes and count as hidden
// to the focus trap: a connected element shows unless it or an ancestor is hidden
// (by the attribute or its own style: computed styles would cost seconds on big lists).
Element.prototype.getClientRects = function (this: Element): DOMRectList {
  let shown = this.isConnected;
  for (let e: Element | null = this; shown && e; e = e.parentElement)
    if (e.hasAttribute("hidden") || (e instanceof HTMLElement && e.style.display === "none")) shown = false;
  const rects = shown ? [new DOMRect(0, 0, 1, 1)] : [];
  return Object.assign(rects, { item: (i: number) => rects[i] ?? null }) as unknown as DOMRectList;
};
beforeEach(() => startLeakWatch());

function pendingTimerFailure(): Error | null {
  if (!vi.isFakeTimers()) return null;
  const count = vi.getTimerCount();
  return count > 0 ? new Error(`the test left ${count} fake timer(s) pending`) : null;
}

// A test that switches back to real timers itself is checked at that moment,
// since switching drops the pending fake timers unseen.
const useRealTimers = vi.useRealTimers.bind(vi);
vi.useRealTimers = () => {
  const failure = pendingTimerFailure();
  const result = useRealTimers();
  if (failure) throw failure;
  return result;
};

// An observer class or `matchMedia` a test stubs in is watched as the real one is.
const stubGlobal = vi.stubGlobal.bind(vi);
vi.stubGlobal = (name, value) => stubGlobal(name, watchedGlobal(String(name), value));

afterEach(() => {
  const failures: string[] = [];
  const subscribers = resetStoresForTesting();
  if (subscribers > 0) failures.push(`the test left ${subscribers} store subscriber(s)`);
  setStorageAccount(null);
  const timers = pendingTimerFailure();
  if (timers) failures.push(timers.message);
  failures.push(...findLeaks());
  useRealTimers();
  for (const shell of takeInstalledFakeShells()) {
    const open = shell.openListeners();
    if (Object.keys(open).length > 0) failures.push(`the test left shell listeners: ${JSON.stringify(open)}`);
  }
  localStorage.clear();
  sessionStorage.clear();
  document.body.innerHTML = "";
  document.body.className = "";
  document.documentElement.className = "";
  document.documentElement.removeAttribute("style");
  if (failures.length > 0) throw new Error(failures.join("; "));
});
