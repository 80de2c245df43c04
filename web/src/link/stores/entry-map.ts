// An immutable map whose `set` and `delete` cost about as much as a Map's instead
// of a copy of every entry: the versions made one after another from a shared
// base share one log of their changes, and a version reads the log up to its own
// place in it. Once the log grows, the newest version is folded into a new base.
// A store replaces its map with the result, so selectors comparing by identity
// still see the change, and `changedKeys` tells a view which entries changed
// since a version it drew.

const REMOVED: unique symbol = Symbol("removed");
const UNSET: unique symbol = Symbol("unset");
type Slot<V> = V | typeof REMOVED;

/** The changes made over one base, in order: version n is the base with the first n changes. */
class ChangeLog<K, V> {
  /** Per key, the versions that changed it and what it became, oldest first. */
  readonly history = new Map<K, { version: number; slot: Slot<V> }[]>();
  /** The key each version changed: `keys[n - 1]` for version n. */
  readonly keys: K[] = [];

  constructor(
    /** The log and version this log's base was folded from, kept for `changedKeys` across a fold or two. */
    public previous: { log: ChangeLog<K, V>; version: number } | null,
  ) {}

  get head(): number {
    return this.keys.length;
  }

  slotAt(key: K, version: number): Slot<V> | typeof UNSET {
    const history = this.history.get(key);
    if (history === undefined) return UNSET;
    for (let i = history.length - 1; i >= 0; i--) if (history[i].version <= version) return history[i].slot;
    return UNSET;
  }

  append(key: K, slot: Slot<V>): number {
    this.keys.push(key);
    const change: { version: number; slot: Slot<V> } = { version: this.keys.length, slot };
    const history = this.history.get(key);
    if (history === undefined) this.history.set(key, [change]);
    else history.push(change);
    return this.keys.length;
  }
}

/** How many logs back `changedKeys` can look; older ones are let go. */
const KEPT_LOGS = 3;

export class EntryMap<K, V> implements ReadonlyMap<K, V> {
  private constructor(
    private readonly base: ReadonlyMap<K, V>,
    private readonly log: ChangeLog<K, V>,
    private readonly version: number,
    readonly size: number,
  ) {}

  static from<K, V>(entries: Iterable<readonly [K, V]> = []): EntryMap<K, V> {
    const base = new Map<K, V>(entries);
    return new EntryMap(base, new ChangeLog<K, V>(null), 0, base.size);
  }

  /** `map` itself when it is one, else a new one holding its entries. */
  static of<K, V>(map: ReadonlyMap<K, V>): EntryMap<K, V> {
    return map instanceof EntryMap ? (map as EntryMap<K, V>) : EntryMap.from(map);
  }

  private slot(key: K): Slot<V> | typeof UNSET {
    return this.version === 0 ? UNSET : this.log.slotAt(key, this.version);
  }

  get(key: K): V | undefined {
    const slot = this.slot(key);
    if (slot === UNSET) return this.base.get(key);
    return slot === REMOVED ? undefined : slot;
  }

  has(key: K): boolean {
    const slot = this.slot(key);
    return slot === UNSET ? this.base.has(key) : slot !== REMOVED;
  }

  /** This version's entries in one Map, made at its first walk, so walks run at a Map's speed. */
  private merged: Map<K, V> | null = null;

  private walkable(): ReadonlyMap<K, V> {
    if (this.version === 0) return this.base;
    if (this.merged === null) {
      const merged = new Map<K, V>();
      const { history } = this.log;
      for (const [key, value] of this.base) {
        const slot = history.has(key) ? this.log.slotAt(key, this.version) : UNSET;
        if (slot === UNSET) merged.set(key, value);
        else if (slot !== REMOVED) merged.set(key, slot);
      }
      for (const key of history.keys()) {
        if (this.base.has(key)) continue;
        const slot = this.log.slotAt(key, this.version);
        if (slot !== UNSET && slot !== REMOVED) merged.set(key, slot);
      }
      this.merged = merged;
    }
    return this.merged;
  }

  set(key: K, value: V): EntryMap<K, V> {
    // A key removed and set again goes to the end, as in a Map; a version that
    // is not the log's newest starts a log of its own. Both fold first.
    if (this.slot(key) === REMOVED || this.version !== this.log.head) return this.fold().set(key, value);
    const size = this.has(key) ? this.size : this.size + 1;
    return this.changed(key, value, size);
  }

  delete(key: K): EntryMap<K, V> {
    if (!this.has(key)) return this;
    if (this.version !== this.log.head) return this.fold().delete(key);
    return this.changed(key, REMOVED, this.size - 1);
  }

  /**
   * The keys whose entries differ (by identity) between `older` and this map,
   * when that is known without walking every entry; null when it is not.
   */
  changedKeys(older: ReadonlyMap<K, V>): K[] | null {
    if (!(older instanceof EntryMap)) return null;
    const other = older as EntryMap<K, V>;
    const candidates = new Set<K>();
    const between = (log: ChangeLog<K, V>, a: number, b: number): void => {
      for (let i = Math.min(a, b); i < Math.max(a, b); i++) candidates.add(log.keys[i]);
    };
    // Back from this version through the logs it was folded from, to the other's.
    let log = this.log;
    let version = this.version;
    for (let hops = 0; log !== other.log; hops++) {
      if (log.previous === null || hops >= KEPT_LOGS) return null;
      between(log, 0, version);
      ({ log, version } = log.previous);
    }
    between(log, other.version, version);
    const changed: K[] = [];
    for (const key of candidates)
      if (this.get(key) !== other.get(key) || this.has(key) !== other.has(key)) changed.push(key);
    return changed;
  }

  forEach(callback: (value: V, key: K, map: ReadonlyMap<K, V>) => void, thisArg?: unknown): void {
    for (const [key, value] of this.walkable()) callback.call(thisArg, value, key, this);
  }

  entries(): IterableIterator<[K, V]> {
    return this.walkable().entries() as IterableIterator<[K, V]>;
  }

  keys(): IterableIterator<K> {
    return this.walkable().keys() as IterableIterator<K>;
  }

  values(): IterableIterator<V> {
    return this.walkable().values() as IterableIterator<V>;
  }

  [Symbol.iterator](): IterableIterator<[K, V]> {
    return this.entries();
  }

  get [Symbol.toStringTag](): string {
    return "EntryMap";
  }

  private changed(key: K, slot: Slot<V>, size: number): EntryMap<K, V> {
    const next = new EntryMap(this.base, this.log, this.log.append(key, slot), size);
    // Folding costs one copy of the base; a log of a quarter of it spreads that thinly.
    return this.log.head > Math.max(64, this.base.size / 4) ? next.fold() : next;
  }

  private fold(): EntryMap<K, V> {
    // The merged walk of this version is nobody else's: it becomes the new base as it is.
    const base = this.walkable();
    const log = new ChangeLog<K, V>({ log: this.log, version: this.version });
    // Only the last few logs are kept for `changedKeys`; the older ones may go.
    let kept = log.previous;
    for (let i = 1; kept !== null && i < KEPT_LOGS; i++) kept = kept.log.previous;
    if (kept !== null) kept.log.previous = null;
    return new EntryMap(base, log, 0, this.size);
  }
}
