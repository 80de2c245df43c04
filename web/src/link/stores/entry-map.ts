// An immutable map whose `set` and `delete` cost about the square root of its size
// instead of a copy of every entry: changes sit in a small overlay over a shared
// base, folded into a new base once the overlay grows. A store replaces its map
// with the result, so selectors comparing by identity still see the change, and
// `changedKeys` tells a view which entries changed since a version it drew.

const REMOVED: unique symbol = Symbol("removed");
type Slot<V> = V | typeof REMOVED;

export class EntryMap<K, V> implements ReadonlyMap<K, V> {
  private constructor(
    private readonly base: ReadonlyMap<K, V>,
    private readonly overlay: ReadonlyMap<K, Slot<V>>,
    readonly size: number,
    /** The base this one's base was folded from, and the overlay folded into it. */
    private readonly foldedFrom: { base: ReadonlyMap<K, V>; keys: Iterable<K> } | null,
  ) {}

  static from<K, V>(entries: Iterable<readonly [K, V]> = []): EntryMap<K, V> {
    const base = new Map<K, V>(entries);
    return new EntryMap(base, new Map(), base.size, null);
  }

  /** `map` itself when it is one, else a new one holding its entries. */
  static of<K, V>(map: ReadonlyMap<K, V>): EntryMap<K, V> {
    return map instanceof EntryMap ? (map as EntryMap<K, V>) : EntryMap.from(map);
  }

  get(key: K): V | undefined {
    if (this.overlay.size > 0) {
      const slot = this.overlay.get(key);
      if (slot !== undefined || this.overlay.has(key)) return slot === REMOVED ? undefined : slot;
    }
    return this.base.get(key);
  }

  has(key: K): boolean {
    if (this.overlay.size > 0 && this.overlay.has(key)) return this.overlay.get(key) !== REMOVED;
    return this.base.has(key);
  }

  /** This version's entries in one Map, made at its first walk, so walks run at a Map's speed. */
  private merged: Map<K, V> | null = null;

  private walkable(): ReadonlyMap<K, V> {
    if (this.overlay.size === 0) return this.base;
    if (this.merged === null) {
      const merged = new Map<K, V>();
      for (const [key, value] of this.base) {
        const slot = this.overlay.has(key) ? this.overlay.get(key) : value;
        if (slot !== REMOVED) merged.set(key, slot as V);
      }
      for (const [key, slot] of this.overlay) if (slot !== REMOVED && !this.base.has(key)) merged.set(key, slot);
      this.merged = merged;
    }
    return this.merged;
  }

  set(key: K, value: V): EntryMap<K, V> {
    // A key removed and set again goes to the end, as in a Map: fold first.
    if (this.overlay.get(key) === REMOVED) return this.fold().set(key, value);
    const size = this.has(key) ? this.size : this.size + 1;
    return this.withOverlay(new Map(this.overlay).set(key, value), size);
  }

  delete(key: K): EntryMap<K, V> {
    if (!this.has(key)) return this;
    const overlay = new Map(this.overlay);
    if (this.base.has(key)) overlay.set(key, REMOVED);
    else overlay.delete(key);
    return this.withOverlay(overlay, this.size - 1);
  }

  /**
   * The keys whose entries differ (by identity) between `older` and this map,
   * when that is known without walking every entry; null when it is not.
   */
  changedKeys(older: ReadonlyMap<K, V>): K[] | null {
    if (!(older instanceof EntryMap)) return null;
    const other = older as EntryMap<K, V>;
    const candidates = new Set<K>(other.overlay.keys());
    if (other.base !== this.base) {
      if (this.foldedFrom?.base !== other.base) return null;
      for (const key of this.foldedFrom.keys) candidates.add(key);
    }
    for (const key of this.overlay.keys()) candidates.add(key);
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

  private withOverlay(overlay: Map<K, Slot<V>>, size: number): EntryMap<K, V> {
    const next = new EntryMap(this.base, overlay, size, this.foldedFrom);
    // Folding costs one copy of the base; an overlay of about √size spreads it thinly.
    return overlay.size > Math.max(32, Math.sqrt(this.base.size)) ? next.fold() : next;
  }

  private fold(): EntryMap<K, V> {
    const base = this.merged ?? new Map<K, V>(this.entries());
    return new EntryMap(base, new Map(), base.size, { base: this.base, keys: [...this.overlay.keys()] });
  }
}
