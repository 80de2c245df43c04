import { describe, expect, it } from "vitest";
import { EntryMap } from "./entry-map";

// Replays the same random changes on a Map and an EntryMap and compares them.
function replay(steps: number, keys: number, seed = 7) {
  let random = seed;
  const next = () => (random = (random * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const plain = new Map<number, string>();
  let map = EntryMap.from<number, string>();
  const versions = [map];
  for (let i = 0; i < steps; i++) {
    const key = Math.floor(next() * keys);
    if (next() < 0.3) {
      plain.delete(key);
      map = map.delete(key);
    } else {
      plain.set(key, `v${i}`);
      map = map.set(key, `v${i}`);
    }
    versions.push(map);
  }
  return { plain, map, versions };
}

describe("entry map", () => {
  it("holds what a Map holds, in a Map's order, through overlays and folds", () => {
    const { plain, map } = replay(3000, 200);
    expect([...map]).toEqual([...plain]);
    expect(map.size).toBe(plain.size);
    for (let key = 0; key < 200; key++) {
      expect(map.has(key)).toBe(plain.has(key));
      expect(map.get(key)).toBe(plain.get(key));
    }
    expect([...map.keys()]).toEqual([...plain.keys()]);
    expect([...map.values()]).toEqual([...plain.values()]);
  });

  it("leaves every earlier version as it was", () => {
    const first = EntryMap.from([
      [1, "a"],
      [2, "b"],
    ]);
    const second = first.set(1, "A").delete(2).set(3, "c");
    expect([...first]).toEqual([
      [1, "a"],
      [2, "b"],
    ]);
    expect([...second]).toEqual([
      [1, "A"],
      [3, "c"],
    ]);
    expect(second.set(2, "b2").delete(1).set(1, "again").size).toBe(3);
  });

  it("makes two versions from one without either changing the other", () => {
    const start = EntryMap.from([
      [1, "a"],
      [2, "b"],
    ]);
    const one = start.set(1, "A");
    const two = start.set(2, "B");
    const three = one.set(3, "c");
    const four = one.delete(1);
    expect([[...start], [...one], [...two], [...three], [...four]]).toEqual([
      [
        [1, "a"],
        [2, "b"],
      ],
      [
        [1, "A"],
        [2, "b"],
      ],
      [
        [1, "a"],
        [2, "B"],
      ],
      [
        [1, "A"],
        [2, "b"],
        [3, "c"],
      ],
      [[2, "b"]],
    ]);
    expect([two.changedKeys(start), four.changedKeys(one), three.changedKeys(start)]).toEqual([[2], [1], [1, 3]]);
  });

  it("names the keys that changed since an earlier version, or says it cannot", () => {
    const { versions } = replay(400, 50);
    let known = 0;
    for (let i = 1; i < versions.length; i++) {
      for (const back of [1, 5]) {
        if (i - back < 0) continue;
        const older = versions[i - back];
        const newer = versions[i];
        const changed = newer.changedKeys(older);
        if (changed === null) continue;
        known++;
        const expected = [...new Set([...older.keys(), ...newer.keys()])].filter(
          (k) => older.get(k) !== newer.get(k) || older.has(k) !== newer.has(k),
        );
        expect(new Set(changed)).toEqual(new Set(expected));
      }
    }
    expect(known).toBeGreaterThan(versions.length);
    expect(EntryMap.from([[1, "a"]]).changedKeys(new Map([[1, "a"]]))).toBeNull();
  });
});
