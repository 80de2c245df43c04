import { describe, expect, it, vi } from "vitest";
import { CleanupScope } from "./cleanup";
import { createKeyedList, type ListRow } from "./keyed-list";

interface Item {
  id: number;
  text: string;
}

function setup(scope?: CleanupScope, version?: (item: Item) => unknown, chunkSize?: number) {
  const container = document.createElement("ul");
  const made: number[] = [];
  const updated: number[] = [];
  const destroyed: number[] = [];
  const list = createKeyedList<Item>(
    container,
    {
      key: (item) => item.id,
      create(item): ListRow<Item> {
        made.push(item.id);
        const element = document.createElement("li");
        element.textContent = item.text;
        return {
          element,
          update(next) {
            updated.push(next.id);
            element.textContent = next.text;
          },
          destroy: () => destroyed.push(item.id),
        };
      },
      version,
      chunks: chunkSize ? { size: chunkSize, className: "box" } : undefined,
    },
    scope,
  );
  const shown = () => [...container.querySelectorAll("li")].map((li) => li.textContent);
  return { container, list, made, updated, destroyed, shown };
}

const items = (...ids: number[]): Item[] => ids.map((id) => ({ id, text: `t${id}` }));

describe("keyed list", () => {
  it.each([
    ["appends to an empty list", [], [1, 2, 3], 3],
    ["leaves an unchanged list alone", [1, 2, 3], [1, 2, 3], 0],
    ["moves only the first item to the end", [1, 2, 3, 4, 5], [2, 3, 4, 5, 1], 1],
    ["moves only the last item to the front", [1, 2, 3, 4, 5], [5, 1, 2, 3, 4], 1],
    ["reverses with one move fewer than items", [1, 2, 3, 4, 5], [5, 4, 3, 2, 1], 4],
    ["inserts in the middle with one operation", [1, 2, 4], [1, 2, 3, 4], 1],
    ["removes without inserting", [1, 2, 3, 4], [1, 3], 0],
    ["swaps two with one move", [1, 2, 3, 4], [1, 3, 2, 4], 1],
    ["replaces every key", [1, 2], [3, 4], 2],
  ])("%s", (_name, before, after, inserts) => {
    const { container, list, shown } = setup();
    list.update(items(...before));
    const kept = new Map([...container.children].map((el, i) => [before[i], el]));
    const insertBefore = vi.spyOn(container, "insertBefore");
    list.update(items(...after));
    expect(shown()).toEqual(after.map((id) => `t${id}`));
    expect(list.keys()).toEqual(after);
    expect(insertBefore).toHaveBeenCalledTimes(inserts);
    // A key that stays keeps its element.
    for (const [i, id] of after.entries()) if (kept.has(id)) expect(container.children[i]).toBe(kept.get(id));
  });

  it("builds a row once per key, patches kept rows and destroys removed ones", () => {
    const { list, made, updated, destroyed, shown } = setup();
    list.update(items(1, 2, 3));
    list.update([
      { id: 3, text: "three" },
      { id: 1, text: "one" },
    ]);
    expect(made).toEqual([1, 2, 3]);
    expect(updated).toEqual([3, 1]);
    expect(destroyed).toEqual([2]);
    expect(shown()).toEqual(["three", "one"]);
  });

  it("hands a taken row to another list, patched there, neither destroyed nor built again", () => {
    const a = setup();
    const b = setup();
    a.list.update(items(1, 2, 3));
    b.list.update(items(7, 9));
    const row = a.list.take(2)!;
    expect(a.list.keys()).toEqual([1, 3]);
    expect(a.shown()).toEqual(["t1", "t3"]);
    expect(b.list.insert({ id: 2, text: "two" }, 9, row)).toBe(true);
    expect(b.list.row(2)).toBe(row);
    expect(b.shown()).toEqual(["t7", "two", "t9"]);
    expect([a.made, b.made, a.destroyed, b.destroyed]).toEqual([[1, 2, 3], [7, 9], [], []]);
    expect(a.list.take(2)).toBeUndefined();
  });

  it("builds a row again in its place when its version changed, patching the others", () => {
    const { container, list, made, updated, destroyed, shown } = setup(undefined, (item) => item.text.length);
    list.update(items(1, 2, 3));
    const [first, , third] = container.children;
    const insertBefore = vi.spyOn(container, "insertBefore");
    list.update([
      { id: 1, text: "t9" },
      { id: 2, text: "longer" },
      { id: 3, text: "t3" },
    ]);
    expect(shown()).toEqual(["t9", "longer", "t3"]);
    expect(made).toEqual([1, 2, 3, 2]);
    expect(updated).toEqual([1, 3]);
    expect(destroyed).toEqual([2]);
    expect(insertBefore).not.toHaveBeenCalled();
    expect(container.children[0]).toBe(first);
    expect(container.children[2]).toBe(third);
    expect(list.row(2)?.element).toBe(container.children[1]);
    // A rebuilt row that also moves lands at its new place.
    list.update([
      { id: 2, text: "longer" },
      { id: 3, text: "t3" },
      { id: 1, text: "rebuilt" },
    ]);
    expect(shown()).toEqual(["longer", "t3", "rebuilt"]);
    expect(made).toEqual([1, 2, 3, 2, 1]);
  });

  it("shows a repeated key once, at its first place", () => {
    const { list, shown } = setup();
    list.update([...items(1, 2), { id: 1, text: "again" }]);
    expect(shown()).toEqual(["t1", "t2"]);
  });

  it("keeps any order right over many random changes", () => {
    // Some rows are also built again (their text is their version).
    const { list, shown } = setup(undefined, (item) => item.text);
    let seed = 7;
    const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
    for (let round = 0; round < 200; round++) {
      const ids = [...new Set(Array.from({ length: Math.floor(random() * 12) }, () => Math.floor(random() * 15)))];
      const next = ids.map((id) => ({ id, text: `${random() < 0.3 ? "v" : "t"}${id}` }));
      list.update(next);
      expect(shown()).toEqual(next.map((item) => item.text));
    }
  });

  it("is destroyed with its scope, rows and elements with it", () => {
    const scope = new CleanupScope();
    const { list, destroyed, container } = setup(scope);
    list.update(items(1, 2));
    scope.destroy();
    expect(destroyed).toEqual([1, 2]);
    expect(container.children).toHaveLength(0);
  });

  it("keeps rows in boxes of a bounded size, in order, over random updates, inserts, takes and removes", () => {
    const size = 3;
    const { container, list, shown } = setup(undefined, (item) => item.text, size);
    let seed = 11;
    const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
    let expected: Item[] = [];
    for (let round = 0; round < 300; round++) {
      const pick = random();
      if (pick < 0.3) {
        const ids = [...new Set(Array.from({ length: Math.floor(random() * 30) }, () => Math.floor(random() * 40)))];
        expected = ids.map((id) => ({ id, text: `${random() < 0.3 ? "v" : "t"}${id}` }));
        list.update(expected);
      } else if (pick < 0.7) {
        const item = { id: 100 + round, text: `n${round}` };
        const at = Math.floor(random() * (expected.length + 1));
        expect(list.insert(item, at < expected.length ? expected[at].id : null)).toBe(true);
        expected.splice(at, 0, item);
      } else if (expected.length > 0) {
        const at = Math.floor(random() * expected.length);
        if (pick < 0.85) list.remove(expected[at].id);
        else expect(list.take(expected[at].id)).toBeDefined();
        expected.splice(at, 1);
      }
      expect(shown()).toEqual(expected.map((item) => item.text));
      for (const box of container.children) {
        expect(box.className).toBe("box");
        expect(box.childElementCount).toBeGreaterThan(0);
        expect(box.childElementCount).toBeLessThanOrEqual(2 * size);
      }
    }
  });

  it("fills boxes to their size when rows come in order, and leaves none behind when destroyed", () => {
    const { container, list } = setup(undefined, undefined, 4);
    list.update(items(...Array.from({ length: 10 }, (_, i) => i)));
    for (let i = 10; i < 13; i++) list.insert({ id: i, text: `t${i}` }, null);
    expect([...container.children].map((box) => box.childElementCount).reduce((a, b) => a + b)).toBe(13);
    expect(container.children.length).toBeLessThanOrEqual(5);
    list.destroy();
    expect(container.children).toHaveLength(0);
  });
});
