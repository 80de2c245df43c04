// Watches, for the test setup, four leaks a test would not see: a scope made
// during the test and never destroyed, whatever it holds (a view left mounted
// redraws detached elements on every store change); a `document` or `window`
// listener added without a signal and never removed; a scope never destroyed
// while it still holds such a listener or a timer; and a node that a view put
// into `document.body` still there after every view live before it was destroyed. Nodes and listeners are told apart by the module that added
// them: the foundations and the composition root may add listeners of their own.
import { CleanupScope, setScopeTracker, type Destroyable } from "../base/cleanup";
import type { Equality, Store } from "../base/store";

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
}
const holdings = new Map<CleanupScope, Holdings>();

function holdingsOf(scope: CleanupScope): Holdings {
  let held = holdings.get(scope);
  if (!held) holdings.set(scope, (held = { where: caller(), listeners: new Set(), intervals: 0, timeouts: 0 }));
  return held;
}

/** The first frame in the page's own code below this file, as "path:line". */
function caller(): string {
  const limit = Error.stackTraceLimit;
  Error.stackTraceLimit = 60;
  const stack = new Error().stack ?? "";
  Error.stackTraceLimit = limit;
  for (const line of stack.split("\n").slice(1)) {
    const match = /(\/(?:[^/\s()]+\/)*web\/src\/[^\s():?]+)[^:\s()]*:(\d+)/.exec(line);
    if (!match || match[1].endsWith("/testing/leak-watch.ts")) continue;
    return `${match[1].replace(/^.*\/web\/src\//, "")}:${match[2]}`;
  }
  return "";
}

// The foundations and the composition root own listeners that live with the page.
const mayListenForever = (where: string): boolean =>
  where === "" || where.startsWith("base/") || where.startsWith("main.ts");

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

function watchScopes(): void {
  const proto = CleanupScope.prototype;
  const original = {
    addCleanup: proto.addCleanup,
    onEvent: proto.onEvent,
    onStoreChange: proto.onStoreChange,
    onInterval: proto.onInterval,
    onTimeout: proto.onTimeout,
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
    if (!this.isDestroyed && watched(target))
      holdingsOf(this).listeners.add(`a ${target === document ? "document" : "window"} "${type}" listener`);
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
    return original.onInterval.call(this, within(this, callback), periodMs);
  };
  proto.onTimeout = function (callback, delayMs) {
    register(this);
    if (this.isDestroyed) return original.onTimeout.call(this, callback, delayMs);
    const held = holdingsOf(this);
    held.timeouts++;
    let pending = true;
    const settle = (): void => {
      if (pending) held.timeouts--;
      pending = false;
    };
    const run = within(this, callback);
    const cancel = original.onTimeout.call(
      this,
      () => {
        settle();
        run();
      },
      delayMs,
    );
    return () => {
      settle();
      cancel();
    };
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
const watched = (target: EventTarget): boolean => target === document || isWindow(target);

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
    if (mayListenForever(where)) return add.call(this, type, listener, options);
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
function madeAt(made: Error): string {
  for (const line of (made.stack ?? "").split("\n").slice(1)) {
    const match = /(\/(?:[^/\s()]+\/)*web\/src\/[^\s():?]+)[^:\s()]*:(\d+)/.exec(line);
    if (!match || /\/(testing\/leak-watch|base\/cleanup)\.ts$/.test(match[1])) continue;
    return `${match[1].replace(/^.*\/web\/src\//, "")}:${match[2]}`;
  }
  return "an unknown place";
}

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
}

/** Forgets what came before the test, e.g. what modules did when they were imported. */
export function startLeakWatch(): void {
  madeScopes.clear();
  open.length = 0;
  holdings.clear();
  appended.length = 0;
  used.clear();
  running.length = 0;
}

function scopeLeaks(): string[] {
  const leaks: string[] = [];
  for (const [scope, held] of holdings) {
    if (scope.isDestroyed) continue;
    const parts = [...held.listeners];
    if (held.intervals > 0) parts.push(held.intervals === 1 ? "an interval" : `${held.intervals} intervals`);
    if (held.timeouts > 0) parts.push(held.timeouts === 1 ? "a pending timeout" : `${held.timeouts} pending timeouts`);
    if (parts.length > 0)
      leaks.push(
        `a scope first given a listener or timer at ${held.where} was never destroyed; it holds ${parts.join(", ")}`,
      );
  }
  return leaks;
}

/**
 * The leaks standing now, one text each; `made` (scopes left undestroyed),
 * `listeners`, `scopes` (what an undestroyed scope holds) and `nodes` are each
 * checked unless false.
 */
export function findLeaks(
  check: { made?: boolean; listeners?: boolean; scopes?: boolean; nodes?: boolean } = {},
): string[] {
  const leaks: string[] = [];
  if (check.made !== false) leaks.push(...undestroyedScopes());
  if (check.scopes !== false) leaks.push(...scopeLeaks());
  if (check.listeners !== false)
    for (const l of open) {
      const target = l.target === document ? "document" : "window";
      leaks.push(`a ${target} "${l.type}" listener added without a signal at ${l.where} was left behind`);
    }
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
