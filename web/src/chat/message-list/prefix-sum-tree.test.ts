import { describe, expect, it } from "vitest";
import { PrefixSumTree } from "./prefix-sum-tree";

// A seeded generator keeps failures reproducible.
function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => (s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32;
}

function naiveFind(heights: number[], y: number): number {
  let sum = 0;
  for (let i = 0; i < heights.length; i++) {
    sum += heights[i];
    if (sum > y) return i;
  }
  return Math.max(0, heights.length - 1);
}

describe("PrefixSumTree", () => {
  it("agrees with a plain array over random sizes, updates and queries", () => {
    const next = rng(7);
    for (let round = 0; round < 60; round++) {
      const size = 1 + Math.floor(next() * 300);
      const tree = new PrefixSumTree(size);
      const heights = new Array<number>(size).fill(0);
      for (let op = 0; op < 200; op++) {
        const i = Math.floor(next() * size);
        const h = Math.floor(next() * 400);
        tree.set(i, h);
        heights[i] = h;
      }
      const total = heights.reduce((a, b) => a + b, 0);
      expect(tree.total()).toBe(total);
      for (let q = 0; q < 50; q++) {
        const i = Math.floor(next() * size) - 1;
        expect(tree.prefixSum(i)).toBe(heights.slice(0, i + 1).reduce((a, b) => a + b, 0));
        const y = Math.floor(next() * (total + 50));
        expect(tree.findIndex(y)).toBe(naiveFind(heights, y));
      }
      expect(tree.get(size - 1)).toBe(heights[size - 1]);
    }
  });

  it("gives the next item for an offset where one ends, and 0 sums for an empty tree", () => {
    const tree = new PrefixSumTree(3);
    [10, 20, 30].forEach((h, i) => tree.set(i, h));
    expect([0, 9, 10, 29, 30, 59, 60, 1000].map((y) => tree.findIndex(y))).toEqual([0, 0, 1, 1, 2, 2, 2, 2]);
    expect(tree.prefixSum(-1)).toBe(0);
    expect(new PrefixSumTree(0).total()).toBe(0);
  });
});
