// Watches, for the test setup, what a test starts and leaves running:
// - a scope made during the test and never destroyed, whatever it holds (a view
//   left mounted redraws detached elements on every store change), and what such
//   a scope holds (listeners on the page, timers, frames);
// - a timeout, interval or animation frame the page's code or the test set and
//   left pending, under real timers (fake ones are counted by the setup);
// - a listener on the window, the document, its root or body element, or a
//   media query list, added without a signal and never removed, wherever it was
//   added (the foundations included);
// - a resize, intersection or mutation observer left observing;
// - a subscription to the log or to the language never dropped;
// - a node that a view put into `document.body` still there after every view
//   live before it was destroyed.
// Only what the page's own code (under src, tests included) created counts: the
// test runner's and the libraries' own timers are theirs to end.
import { CleanupScope, setScopeTracker, type Destroyable } from "../base/cleanup";
import type { Equality, Store } from "../base/store";
import { setSubscriptionTracker } from "../base/subscriptions";

interface Listener {
  target: EventTarget;
  type: string;
  listener: EventListenerOrEventListenerObject;
  capture: boolean;
  where: string;
}

interface BodyNode {
  node: Node;
  /** The scope whose listener, timer or store callback appended it; none for a plain call such as a mount. */
  scope: CleanupScope | null;
  /** Scopes first used before that callback (or call) began were the views around it. */
  before: number;
  where: string;
}

const open: Listener[] = [];
const appended: BodyNode[] = [];
// Scopes by the order of their first use; the live ones are those not destroyed.
const serials = new WeakMap<CleanupScope, number>();
const used = new Set<CleanupScope>();
let nextSerial = 0;
// The scope whose callback runs now, innermost last, with the serial count at its start.
const running: { scope: CleanupScope; before: number }[] = [];
let installed = false;

// What each scope holds from the moment it took its first `document` or `window`
// listener or timer until it is destroyed, with where it took the first.
interface Holdings {
  where: string;
  listeners: Set<string>;
  intervals: number;
  timeouts: number;
  frames: number;
}
const holdings = new Map<CleanupScope, Holdings>();

function holdingsOf(scope: CleanupScope): Holdings {
  let held = holdings.get(scope);
  if (!held)
    holdings.set(scope, (held = { where: caller(), listeners: new Set(), intervals: 0, timeouts: 0, frames: 0 }));
  return held;
}

const PAGE_FRAME = /(\/(?:[^/\s()]+\/)*web\/src\/[^\s():?]+)[^:\s()]*:(\d+)/;

/** A stack deep enough to reach the page's code from a library's. */
function stackHere(): Error {
  const limit = Error.stackTraceLimit;
  Error.stackTraceLimit = 60;
  const made = new Error();
  Error.stackTraceLimit = limit;
  return made;
}

/** The first frame of `made` in the page's own code outside `skip`, as "path:line"; "" when none is. */
function pageFrame(made: Error, skip: RegExp = /\/testing\/leak-watch\.ts$/): string {
  for (const line of (made.stack ?? "").split("\n").slice(1)) {
    const match = PAGE_FRAME.exec(line);
    if (!match || skip.test(match[1])) continue;
    return `${match[1].replace(/^.*\/web\/src\//, "")}:${match[2]}`;
  }
  return "";
}

/**
 * The frame that called into this file, as "path:line", when it is the page's
 * own code; "" when a library or the environment called (a timer jsdom sets for
 * a storage write is its own).
 */
function directCaller(made: Error): string {
  for (const line of (made.stack ?? "").split("\n").slice(1)) {
    if (/\/testing\/leak-watch\.ts:/.test(line)) continue;
    const match = PAGE_FRAME.exec(line);
    return match ? `${match[1].replace(/^.*\/web\/src\//, "")}:${match[2]}` : "";
  }
  return "";
}

/** The first frame in the page's own code below this file, as "path:line". */
const caller = (): string => pageFrame(stackHere());

function register(scope: CleanupScope): void {
  if (!serials.has(scope)) serials.set(scope, nextSerial++);
  used.add(scope);
}

function within<A extends unknown[], R>(scope: CleanupScope, fn: (...args: A) => R): (...args: A) => R {
  return (...args: A): R => {
    running.push({ scope, before: nextSerial });
    try {
      return fn(...args);
    } finally {
      running.pop();
    }
  };
}

// One wrapper per handler and scope, so a handler added twice is still one listener.
const wrapped = new WeakMap<CleanupScope, WeakMap<EventListener, EventListener>>();
function wrapHandler(scope: CleanupScope, handler: EventListener): EventListener {
  let own = wrapped.get(scope);
  if (!own) wrapped.set(scope, (own = new WeakMap()));
  let wrapper = own.get(handler);
  if (!wrapper) own.set(handler, (wrapper = within(scope, handler)));
  return wrapper;
}

// The scope whose timer or frame is being set now: what it sets is the scope's to end.
let makingFor: CleanupScope | null = null;
function madeFor<R>(scope: CleanupScope, make: () => R): R {
  const outer = makingFor;
  makingFor = scope;
  try {
    return make();
  } finally {
    makingFor = outer;
  }
}

function watchScopes(): void {
  const proto = CleanupScope.prototype;
  const original = {
    addCleanup: proto.addCleanup,
    onEvent: proto.onEvent,
    onStoreChange: proto.onStoreChange,
    onInterval: proto.onInterval,
    onTimeout: proto.onTimeout,
    onFrame: proto.onFrame,
    child: proto.child,
    addChild: proto.addChild,
    onListen: proto.onListen,
  };
  proto.addCleanup = function (cleanup) {
    register(this);
    return original.addCleanup.call(this, cleanup);
  };
  proto.onEvent = function (target, type, handler, options) {
    register(this);
    if (!this.isDestroyed && watched(target)) holdingsOf(this).listeners.add(`${nameOf(target)} "${type}" listener`);
    const h = typeof handler === "function" ? wrapHandler(this, handler) : handler;
    return original.onEvent.call(this, target, type, h, options);
  };
  proto.onStoreChange = function <S, T>(
    this: CleanupScope,
    store: Store<S>,
    selector: (state: S) => T,
    callback: (value: T) => void,
    equal?: Equality<T>,
  ): void {
    register(this);
    original.onStoreChange.call<
      CleanupScope,
      [Store<S>, (state: S) => T, (value: T) => void, Equality<T> | undefined],
      void
    >(this, store, selector, within(this, callback), equal);
  };
  proto.onInterval = function (callback, periodMs) {
    register(this);
    if (!this.isDestroyed) holdingsOf(this).intervals++;
    return madeFor(this, () => original.onInterval.call(this, within(this, callback), periodMs));
  };
  // A timeout or frame counts as held until it ran or was cancelled.
  const once = <A extends unknown[]>(
    scope: CleanupScope,
    kind: "timeouts" | "frames",
    callback: (...args: A) => void,
    start: (run: (...args: A) => void) => () => void,
  ): (() => void) => {
    register(scope);
    if (scope.isDestroyed) return madeFor(scope, () => start(callback));
    const held = holdingsOf(scope);
    held[kind]++;
    let pending = true;
    const settle = (): void => {
      if (pending) held[kind]--;
      pending = false;
    };
    const run = within(scope, callback);
    const cancel = madeFor(scope, () =>
      start((...args) => {
        settle();
        run(...args);
      }),
    );
    return () => {
      settle();
      cancel();
    };
  };
  proto.onTimeout = function (callback, delayMs) {
    return once(this, "timeouts", callback, (run) => original.onTimeout.call(this, run, delayMs));
  };
  proto.onFrame = function (callback) {
    return once(this, "frames", callback, (run) => original.onFrame.call(this, run));
  };
  proto.child = function () {
    register(this);
    return original.child.call(this);
  };
  proto.addChild = function <C extends Destroyable>(this: CleanupScope, child: C): C {
    register(this);
    return original.addChild.call<CleanupScope, [C], C>(this, child);
  };
  proto.onListen = function (listening) {
    register(this);
    return original.onListen.call(this, listening);
  };
}

function noteAppend(parent: Node, nodes: readonly (Node | string)[]): void {
  if (parent !== document.body) return;
  const where = caller();
  // What a test puts into the body itself is the test's to clear.
  if (where === "" || where.includes(".test.ts")) return;
  const { scope, before } = running[running.length - 1] ?? { scope: null, before: nextSerial };
  for (const node of nodes) if (typeof node !== "string") appended.push({ node, scope, before, where });
}

function watchBody(): void {
  const appendChild = Node.prototype.appendChild;
  const insertBefore = Node.prototype.insertBefore;
  const append = Element.prototype.append;
  const prepend = Element.prototype.prepend;
  Node.prototype.appendChild = function <T extends Node>(this: Node, node: T): T {
    noteAppend(this, [node]);
    return appendChild.call(this, node) as T;
  };
  Node.prototype.insertBefore = function <T extends Node>(this: Node, node: T, child: Node | null): T {
    noteAppend(this, [node]);
    return insertBefore.call(this, node, child) as T;
  };
  Element.prototype.append = function (this: Element, ...nodes: (Node | string)[]): void {
    noteAppend(this, nodes);
    append.apply(this, nodes);
  };
  Element.prototype.prepend = function (this: Element, ...nodes: (Node | string)[]): void {
    noteAppend(this, nodes);
    prepend.apply(this, nodes);
  };
}

// The test environment's window may be reached as more than one object.
const isWindow = (target: EventTarget): boolean =>
  target === window || target === globalThis || target === document.defaultView;
// The media query lists `matchMedia` handed out: they live as long as the page.
const mediaLists = new WeakSet<object>();
// What lives as long as the page, so that a listener on it outlives every view.
const watched = (target: EventTarget): boolean =>
  isWindow(target) ||
  target === document ||
  target === document.documentElement ||
  target === document.body ||
  mediaLists.has(target);
const nameOf = (target: EventTarget): string =>
  isWindow(target)
    ? "a window"
    : target === document
      ? "a document"
      : target === document.body
        ? "a document.body"
        : target === document.documentElement
          ? "a document.documentElement"
          : "a media query list";

const captureOf = (options?: boolean | EventListenerOptions): boolean =>
  typeof options === "boolean" ? options : options?.capture === true;

// A `once` listener is wrapped so that its call also ends its record.
const onceWrappers = new WeakMap<EventListenerOrEventListenerObject, EventListener>();

function forget(target: EventTarget, type: string, listener: unknown, capture: boolean): void {
  const i = open.findIndex(
    (l) => l.target === target && l.type === type && l.listener === listener && l.capture === capture,
  );
  if (i >= 0) open.splice(i, 1);
}

type Add = EventTarget["addEventListener"];
type Remove = EventTarget["removeEventListener"];

/** Wraps one pair of add and remove; `fixed` is the target when the pair is bound to one. */
function watchPair(owner: { addEventListener: Add; removeEventListener: Remove }, fixed?: EventTarget): void {
  const add = owner.addEventListener;
  const remove = owner.removeEventListener;
  owner.addEventListener = function (
    this: EventTarget,
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | AddEventListenerOptions,
  ): void {
    const target = fixed ?? this;
    const signal = typeof options === "object" ? options.signal : undefined;
    if (!watched(target) || !listener || signal) return add.call(this, type, listener, options);
    const where = caller();
    // Added by no code of the page's: the environment's or a library's own.
    if (where === "") return add.call(this, type, listener, options);
    const capture = captureOf(options);
    if (open.some((l) => l.target === target && l.type === type && l.listener === listener && l.capture === capture))
      return add.call(this, type, listener, options);
    open.push({ target, type, listener, capture, where });
    if (typeof options === "object" && options.once) {
      const wrapper: EventListener = (event) => {
        forget(target, type, listener, capture);
        if (typeof listener === "function") listener.call(target, event);
        else listener.handleEvent(event);
      };
      onceWrappers.set(listener, wrapper);
      return add.call(this, type, wrapper, options);
    }
    return add.call(this, type, listener, options);
  };
  owner.removeEventListener = function (
    this: EventTarget,
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | EventListenerOptions,
  ): void {
    const target = fixed ?? this;
    if (listener && watched(target)) {
      forget(target, type, listener, captureOf(options));
      const wrapper = onceWrappers.get(listener);
      if (wrapper) remove.call(this, type, wrapper, options);
    }
    return remove.call(this, type, listener, options);
  };
}

function watchListeners(): void {
  watchPair(EventTarget.prototype);
  // The test environment may give the window functions of its own, bound to it.
  if (window.addEventListener !== EventTarget.prototype.addEventListener) watchPair(window, window);
}

// Timeouts, intervals and frames set under real timers and not yet run or
// cleared, each with the stack it was set on and how to end it; those a scope
// set are the scope's to end, and are not kept here.
interface Pending {
  what: "timeout" | "interval" | "frame";
  made: Error;
  end: () => void;
}
const timers = new Map<unknown, Pending>();
const frames = new Map<unknown, Pending>();

/** Ends the record of `id`; a Node timer may be cleared by its number too. */
function settle(records: Map<unknown, Pending>, id: unknown): void {
  if (records.delete(id) || typeof id !== "number") return;
  for (const key of records.keys())
    if (typeof key === "object" && key !== null && Number(key) === id) return void records.delete(key);
}

type Callback = (...args: unknown[]) => void;

type Start = (handler: Callback, delay?: number, ...args: unknown[]) => unknown;
type Clear = (id: unknown) => void;

function watchTimers(host: typeof globalThis): void {
  const own = host as unknown as Record<"setTimeout" | "setInterval" | "clearTimeout" | "clearInterval", unknown>;
  const setT = own.setTimeout as Start;
  const setI = own.setInterval as Start;
  const clearT = own.clearTimeout as Clear;
  const clearI = own.clearInterval as Clear;
  const set =
    (what: "timeout" | "interval", start: Start, clear: Clear) =>
    (handler: unknown, delay?: number, ...args: unknown[]): unknown => {
      if (typeof handler !== "function" || makingFor) return start.call(host, handler as Callback, delay, ...args);
      const made = stackHere();
      let id: unknown = null;
      const run: Callback = (...a) => {
        if (what === "timeout") timers.delete(id);
        (handler as Callback)(...a);
      };
      id = start.call(host, run, delay, ...args);
      timers.set(id, { what, made, end: () => clear.call(host, id) });
      return id;
    };
  // Node's timers keep their promise forms under symbols: the wrappers keep them too.
  const keeping = <F extends object>(wrapper: F, original: unknown): F => {
    for (const key of Object.getOwnPropertySymbols(original))
      Object.defineProperty(wrapper, key, Object.getOwnPropertyDescriptor(original, key)!);
    return wrapper;
  };
  Object.assign(own, {
    setTimeout: keeping(set("timeout", setT, clearT), setT),
    setInterval: keeping(set("interval", setI, clearI), setI),
    clearTimeout: (id: unknown) => {
      settle(timers, id);
      clearT.call(host, id);
    },
    clearInterval: (id: unknown) => {
      settle(timers, id);
      clearI.call(host, id);
    },
  });
}

function watchFrames(host: typeof globalThis): void {
  const request = host.requestAnimationFrame;
  const cancel = host.cancelAnimationFrame;
  if (typeof request !== "function") return;
  Object.assign(host, {
    requestAnimationFrame: (callback: FrameRequestCallback): number => {
      if (makingFor) return request.call(host, callback);
      const made = stackHere();
      const id = request.call(host, (time) => {
        frames.delete(id);
        callback(time);
      });
      frames.set(id, { what: "frame", made, end: () => cancel.call(host, id) });
      return id;
    },
    cancelAnimationFrame: (id: number): void => {
      frames.delete(id);
      cancel.call(host, id);
    },
  });
}

// Observers made and observing something, with the stack each was made on.
interface Observing {
  kind: string;
  made: Error;
  targets: Set<unknown>;
}
const observers = new Map<object, Observing>();
const OBSERVERS = ["ResizeObserver", "IntersectionObserver", "MutationObserver"];

interface AnObserver {
  observe(target: unknown, ...rest: unknown[]): void;
  unobserve?(target: unknown): void;
  disconnect?(): void;
}
type ObserverClass = new (...args: never[]) => AnObserver;

/** The observer class `base`, each instance of which is watched while it observes. */
function watchedObserver(kind: string, base: ObserverClass): ObserverClass {
  const record = (observer: object): Observing => {
    let entry = observers.get(observer);
    if (!entry) observers.set(observer, (entry = { kind, made: stackHere(), targets: new Set() }));
    return entry;
  };
  return class extends base {
    override observe(target: unknown, ...rest: unknown[]): void {
      record(this).targets.add(target);
      super.observe(target, ...rest);
    }
    override unobserve(target: unknown): void {
      observers.get(this)?.targets.delete(target);
      super.unobserve?.(target);
    }
    override disconnect(): void {
      observers.delete(this);
      super.disconnect?.();
    }
  };
}

type MatchMedia = (query: string) => unknown;
const listsWatched = new WeakSet<object>();

/** `matchMedia`, whose lists count as page-lifetime targets of listeners. */
function watchedMatchMedia(matchMedia: MatchMedia): MatchMedia {
  return function (this: unknown, query: string): unknown {
    const list = matchMedia.call(this, query);
    if (typeof list === "object" && list !== null && !listsWatched.has(list)) {
      listsWatched.add(list);
      mediaLists.add(list);
      const own = list as Partial<{ addEventListener: Add; removeEventListener: Remove }> & {
        addListener?: (listener: EventListener) => void;
        removeListener?: (listener: EventListener) => void;
      };
      if (
        own.addEventListener &&
        own.removeEventListener &&
        own.addEventListener !== EventTarget.prototype.addEventListener
      )
        watchPair(own as { addEventListener: Add; removeEventListener: Remove }, list as EventTarget);
      const { addListener, removeListener } = own;
      // The older pair of the list: a listener of its "change".
      if (addListener)
        own.addListener = (listener) => {
          const where = caller();
          if (where !== "") open.push({ target: list as EventTarget, type: "change", listener, capture: false, where });
          addListener.call(list, listener);
        };
      if (removeListener)
        own.removeListener = (listener) => {
          forget(list as EventTarget, "change", listener, false);
          removeListener.call(list, listener);
        };
    }
    return list;
  };
}

/**
 * The value a test stubs a global with, watched as the global it replaces would
 * be: an observer class, or `matchMedia`.
 */
export function watchedGlobal(name: string, value: unknown): unknown {
  if (typeof value !== "function") return value;
  if (OBSERVERS.includes(name)) return watchedObserver(name, value as ObserverClass);
  if (name === "matchMedia") return watchedMatchMedia(value as MatchMedia);
  return value;
}

function watchObservers(): void {
  const host = globalThis as unknown as Record<string, unknown>;
  for (const name of [...OBSERVERS, "matchMedia"])
    if (typeof host[name] === "function") host[name] = watchedGlobal(name, host[name]);
}

// Subscriptions to the log and the language not yet dropped.
const subscriptions = new Set<{ source: string; made: Error }>();

function trackSubscriptions(): void {
  setSubscriptionTracker({
    subscribed(source) {
      const entry = { source, made: stackHere() };
      subscriptions.add(entry);
      return () => void subscriptions.delete(entry);
    },
  });
}

/** What the page's code set, observed or subscribed and left running; each ended once reported. */
function leftRunning(): string[] {
  const leaks: string[] = [];
  const texts = { timeout: "a timeout set", interval: "an interval set", frame: "an animation frame asked for" };
  for (const records of [timers, frames])
    for (const [id, entry] of records) {
      const where = directCaller(entry.made);
      if (where === "") continue;
      leaks.push(`${texts[entry.what]} at ${where} was left pending`);
      records.delete(id);
      entry.end();
    }
  for (const [observer, entry] of observers) {
    const where = directCaller(entry.made);
    if (where === "" || entry.targets.size === 0) continue;
    leaks.push(`a ${entry.kind} made at ${where} was never disconnected`);
    observers.delete(observer);
    (observer as AnObserver).disconnect?.();
  }
  for (const entry of subscriptions) {
    const where = pageFrame(
      entry.made,
      /\/(testing\/leak-watch|base\/subscriptions|presentation\/i18n|base\/logger)\.ts$/,
    );
    if (where !== "") leaks.push(`a ${entry.source} subscription made at ${where} was never dropped`);
  }
  subscriptions.clear();
  return leaks;
}

// Every scope made since the test began and not destroyed, with the stack it was
// made on (read only when it is reported); and the scopes that live with the page.
const madeScopes = new Map<CleanupScope, Error>();
const owners = new WeakMap<CleanupScope, CleanupScope>();
const pageLifetime = new WeakSet<CleanupScope>();

function trackScopes(): void {
  setScopeTracker({
    made: (scope) => void madeScopes.set(scope, new Error()),
    owned: (scope, owner) => void owners.set(scope, owner),
    destroyed: (scope) => void madeScopes.delete(scope),
    livesWithPage: (scope) => void pageLifetime.add(scope),
  });
}

function livesWithPage(scope: CleanupScope): boolean {
  for (let s: CleanupScope | undefined = scope; s; s = owners.get(s)) if (pageLifetime.has(s)) return true;
  return false;
}

/** Where the stack leaves the scope's own code: the module that made it, as "path:line". */
const madeAt = (made: Error): string =>
  pageFrame(made, /\/(testing\/leak-watch|base\/cleanup)\.ts$/) || "an unknown place";

function undestroyedScopes(): string[] {
  const counts = new Map<string, number>();
  for (const [scope, made] of madeScopes) {
    if (livesWithPage(scope)) continue;
    const where = madeAt(made);
    counts.set(where, (counts.get(where) ?? 0) + 1);
  }
  return [...counts].map(([where, n]) =>
    n === 1 ? `a scope made at ${where} was never destroyed` : `${n} scopes made at ${where} were never destroyed`,
  );
}

/** Installs the watch once per test file; call before the file's modules load. */
export function installLeakWatch(): void {
  if (installed) return;
  installed = true;
  trackScopes();
  watchScopes();
  watchBody();
  watchListeners();
  watchTimers(globalThis);
  watchFrames(globalThis);
  // The test environment's window may keep timer functions of its own.
  const view = window as unknown as typeof globalThis;
  if (view !== globalThis && view.setTimeout !== globalThis.setTimeout) watchTimers(view);
  if (view !== globalThis && view.requestAnimationFrame !== globalThis.requestAnimationFrame) watchFrames(view);
  watchObservers();
  trackSubscriptions();
}

/** Forgets what came before the test, e.g. what modules did when they were imported. */
export function startLeakWatch(): void {
  madeScopes.clear();
  open.length = 0;
  holdings.clear();
  appended.length = 0;
  used.clear();
  running.length = 0;
  timers.clear();
  frames.clear();
  observers.clear();
  subscriptions.clear();
}

function scopeLeaks(): string[] {
  const leaks: string[] = [];
  for (const [scope, held] of holdings) {
    if (scope.isDestroyed) continue;
    const parts = [...held.listeners];
    if (held.intervals > 0) parts.push(held.intervals === 1 ? "an interval" : `${held.intervals} intervals`);
    if (held.timeouts > 0) parts.push(held.timeouts === 1 ? "a pending timeout" : `${held.timeouts} pending timeouts`);
    if (held.frames > 0) parts.push(held.frames === 1 ? "a pending frame" : `${held.frames} pending frames`);
    if (parts.length > 0)
      leaks.push(
        `a scope first given a listener, timer or frame at ${held.where} was never destroyed; it holds ${parts.join(", ")}`,
      );
  }
  return leaks;
}

/**
 * The leaks standing now, one text each; `made` (scopes left undestroyed),
 * `listeners`, `scopes` (what an undestroyed scope holds), `running` (timers,
 * frames, observers and subscriptions left running, each ended once found) and
 * `nodes` are each checked unless false.
 */
export function findLeaks(
  check: { made?: boolean; listeners?: boolean; scopes?: boolean; nodes?: boolean; running?: boolean } = {},
): string[] {
  const leaks: string[] = [];
  if (check.running !== false) leaks.push(...leftRunning());
  if (check.made !== false) leaks.push(...undestroyedScopes());
  if (check.scopes !== false) leaks.push(...scopeLeaks());
  if (check.listeners !== false)
    for (const l of open)
      leaks.push(`${nameOf(l.target)} "${l.type}" listener added without a signal at ${l.where} was left behind`);
  if (check.nodes !== false) {
    let oldestLive = Infinity;
    const destroyed: number[] = [];
    for (const scope of used) {
      if (scope.isDestroyed) destroyed.push(serials.get(scope)!);
      else oldestLive = Math.min(oldestLive, serials.get(scope)!);
    }
    for (const entry of appended) {
      if (entry.node.parentNode !== document.body || oldestLive < entry.before) continue;
      // The view that added it is gone, and so is every view that stood around it.
      const gone = entry.scope ? entry.scope.isDestroyed : destroyed.some((serial) => serial < entry.before);
      if (gone) leaks.push(`a node appended to document.body at ${entry.where} outlived the view that added it`);
    }
  }
  return leaks;
}
