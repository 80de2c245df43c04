// One list of elements kept in step with a list of items by key: a row is built
// once per key (again, in its place, only when its version changed), patched
// while its key stays, moved only when its order changed and removed with its key.
// The member, channel and server lists go through this, never through a rebuild
// of the whole list.
import type { CleanupScope, Destroyable } from "./cleanup";

export type ListKey = string | number;

export interface ListRow<T> {
  element: Element;
  /** Patches the row for the item's new value; not called right after `create`. */
  update?(item: T): void;
  destroy?(): void;
}

export interface KeyedListOptions<T> {
  key(item: T): ListKey;
  create(item: T): ListRow<T>;
  /**
   * What the row shows that `update` cannot patch: when it differs (`!==`) from
   * the value the row was built with, the row is built again in its place.
   */
  version?(item: T): unknown;
  /**
   * Holds the rows in boxes of `size` to twice that many, each of the class
   * `className`, so that the engine can skip a box out of view as a whole
   * (`content-visibility`) instead of judging every row in every frame.
   */
  chunks?: { size: number; className: string };
}

/** Rows per box for the long lists of the side panels: a few boxes fill a panel. */
export const PANEL_CHUNK_ROWS = 24;

export interface KeyedList<T> extends Destroyable {
  /** Brings the container to `items`; a repeated key after its first item is skipped. */
  update(items: readonly T[]): void;
  /**
   * Adds one item before the row of `before` (at the end for null), without walking the others; false when its key
   * is shown or `before` is not. A `row` taken from another list is patched for the item and kept instead of a new one.
   */
  insert(item: T, before: ListKey | null, row?: ListRow<T>): boolean;
  /** Takes the row of one key out of the list, neither destroyed nor built again, for another list to insert. */
  take(key: ListKey): ListRow<T> | undefined;
  /** Removes the row of one key, without walking the others. */
  remove(key: ListKey): void;
  /** The row shown for a key. */
  row(key: ListKey): ListRow<T> | undefined;
  /** Keys in their shown order. */
  keys(): ListKey[];
}

/**
 * A list in `container`, which holds the list's elements (or their boxes) and
 * nothing else. With a scope, the list is its child: the rows are destroyed with it.
 */
export function createKeyedList<T>(
  container: Element,
  options: KeyedListOptions<T>,
  scope?: CleanupScope,
): KeyedList<T> {
  let order: ListKey[] = [];
  const rows = new Map<ListKey, ListRow<T>>();
  const versions = new Map<ListKey, unknown>();
  const place = options.chunks ? chunkedPlacement(container, options.chunks.size, options.chunks.className) : null;

  /** Puts an element before `anchor`, a row's element, or at the end. */
  function insertElement(element: Element, anchor: Element | null): void {
    if (place) place.insert(element, anchor);
    else container.insertBefore(element, anchor);
  }

  function removeElement(element: Element): void {
    if (place) place.remove(element);
    else element.remove();
  }

  function drop(key: ListKey): void {
    const row = rows.get(key);
    if (!row) return;
    rows.delete(key);
    versions.delete(key);
    removeElement(row.element);
    row.destroy?.();
  }

  function update(items: readonly T[]): void {
    const nextOrder: ListKey[] = [];
    const nextItems = new Map<ListKey, T>();
    for (const item of items) {
      const key = options.key(item);
      if (nextItems.has(key)) continue;
      nextItems.set(key, item);
      nextOrder.push(key);
    }

    for (const key of order) if (!nextItems.has(key)) drop(key);
    const kept = order.filter((key) => nextItems.has(key));
    const oldIndex = new Map(kept.map((key, i) => [key, i]));

    for (const key of nextOrder) {
      const item = nextItems.get(key) as T;
      const row = rows.get(key);
      const version = options.version?.(item);
      if (row && version === versions.get(key)) {
        row.update?.(item);
        continue;
      }
      const built = options.create(item);
      rows.set(key, built);
      versions.set(key, version);
      if (!row) continue;
      // Built again: the new row takes the old one's place, so it counts as kept.
      row.element.replaceWith(built.element);
      row.destroy?.();
    }

    if (sameOrder(order, nextOrder)) return;
    // Rows whose old positions rise along the new order stay; the rest move.
    const staying = longestIncreasing(nextOrder.map((key) => oldIndex.get(key) ?? -1));
    let anchor: Element | null = null;
    for (let i = nextOrder.length - 1; i >= 0; i--) {
      const element = rows.get(nextOrder[i])!.element;
      if (!staying.has(i)) insertElement(element, anchor);
      anchor = element;
    }
    order = nextOrder;
  }

  function insert(item: T, before: ListKey | null, row?: ListRow<T>): boolean {
    const key = options.key(item);
    const at = before === null ? order.length : order.indexOf(before);
    if (rows.has(key) || at < 0) return false;
    const built = row ?? options.create(item);
    if (row) row.update?.(item);
    rows.set(key, built);
    versions.set(key, options.version?.(item));
    insertElement(built.element, before === null ? null : rows.get(before)!.element);
    order.splice(at, 0, key);
    return true;
  }

  function remove(key: ListKey): void {
    if (!rows.has(key)) return;
    drop(key);
    order.splice(order.indexOf(key), 1);
  }

  function take(key: ListKey): ListRow<T> | undefined {
    const row = rows.get(key);
    if (!row) return undefined;
    rows.delete(key);
    versions.delete(key);
    removeElement(row.element);
    order.splice(order.indexOf(key), 1);
    return row;
  }

  const list: KeyedList<T> = {
    update,
    insert,
    remove,
    take,
    row: (key) => rows.get(key),
    keys: () => [...order],
    destroy() {
      for (const key of order) drop(key);
      order = [];
    },
  };
  scope?.addChild(list);
  return list;
}

/**
 * Rows in boxes of `size` to `2 * size` (fewer only at the ends of a run of
 * removals): a box that grows past that is split in two, an emptied one goes.
 */
function chunkedPlacement(container: Element, size: number, className: string) {
  const newBox = (): Element => {
    const box = document.createElement("div");
    box.className = className;
    return box;
  };
  const dropIfEmpty = (box: Element | null): void => {
    if (box && box !== container && box.parentElement === container && box.childElementCount === 0) box.remove();
  };
  return {
    insert(element: Element, anchor: Element | null): void {
      const from = element.parentElement;
      let box: Element;
      if (anchor) {
        box = anchor.parentElement!;
        box.insertBefore(element, anchor);
      } else {
        const last = container.lastElementChild;
        box = last && last.childElementCount < size ? last : newBox();
        if (box !== last) container.append(box);
        box.append(element);
      }
      if (box.childElementCount > 2 * size) {
        const head = newBox();
        container.insertBefore(head, box);
        for (let i = 0; i < size; i++) head.append(box.firstElementChild!);
      }
      if (from !== box) dropIfEmpty(from);
    },
    remove(element: Element): void {
      const from = element.parentElement;
      element.remove();
      dropIfEmpty(from);
    },
  };
}

function sameOrder(a: readonly ListKey[], b: readonly ListKey[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** Indices of one longest strictly increasing run of the non-negative values. */
function longestIncreasing(values: readonly number[]): Set<number> {
  const tails: number[] = [];
  const previous = new Array<number>(values.length).fill(-1);
  for (let i = 0; i < values.length; i++) {
    const value = values[i];
    if (value < 0) continue;
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (values[tails[mid]] < value) low = mid + 1;
      else high = mid;
    }
    if (low > 0) previous[i] = tails[low - 1];
    tails[low] = i;
  }
  const result = new Set<number>();
  for (let i = tails.length > 0 ? tails[tails.length - 1] : -1; i >= 0; i = previous[i]) result.add(i);
  return result;
}
