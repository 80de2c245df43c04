import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { HYSTERESIS, OVERSCAN, RenderGuard, RenderSpacing, toMeasure, VirtualWindow } from "./list-window-model";
import { propertyOptions } from "../../testing/property-runs";

const items = (n: number, from = 0) => Array.from({ length: n }, (_, i) => ({ key: `k${from + i}`, estimate: 50 }));

describe("virtual window", () => {
  it("gives offsets from estimates, then from measured heights kept by key across new items", () => {
    const w = new VirtualWindow();
    w.setItems(items(10));
    expect([w.offsetOf(0), w.offsetOf(3), w.offsetOf(10), w.total(), w.indexAt(149), w.indexAt(150)]).toEqual([
      0, 150, 500, 500, 2, 3,
    ]);
    // Only a height that differs is a change the view has to write back.
    expect([w.setMeasured(1, 80), w.setMeasured(1, 80), w.setMeasured(2, 0), w.setMeasured(0, 50)]).toEqual([
      true,
      false,
      false, // not laid out: the estimate stays
      false,
    ]);
    expect(w.offsetOf(3)).toBe(180);
    // Two older items in front: k1 keeps its measured height at its new index.
    w.setItems(items(12, -2));
    expect([w.heightOf(3), w.heightOf(4), w.offsetOf(5)]).toEqual([80, 50, 280]);
  });

  it.each([
    ["first render around the viewport", -1, 0, 5000, { start: 100 - OVERSCAN, end: 112 + OVERSCAN + 1 }],
    ["viewport well inside: kept", 60, 160, 5000, null],
    ["viewport near the top edge: moved", 95, 160, 4800, { start: 96 - OVERSCAN, end: 108 + OVERSCAN + 1 }],
    ["at the very start: kept", 0, 40, 0, null],
  ])("%s", (_n, start, end, scrollTop, expected) => {
    const w = new VirtualWindow();
    w.setItems(items(200));
    w.start = start;
    w.end = end;
    expect(w.choose(scrollTop, 600)).toEqual(expected);
  });

  it("keeps the window until the viewport is within the hysteresis of its edge", () => {
    const w = new VirtualWindow();
    w.setItems(items(200));
    Object.assign(w, w.choose(5000, 600));
    const edge = (w.start + HYSTERESIS) * 50;
    expect(w.choose(edge, 600)).toBeNull();
    expect(w.choose(edge - 50, 600)).not.toBeNull();
    expect(w.spacers()).toEqual({ top: w.start * 50, bottom: (200 - w.end) * 50 });
  });

  it.each([
    [
      "a rebuild: the items built and the first",
      { start: 10, end: 20 },
      { start: 30, end: 34 },
      [32, 33],
      -1,
      [30, 32, 33],
    ],
    ["a rebuild that kept the old first: it too", { start: 10, end: 20 }, { start: 9, end: 20 }, [19], 10, [9, 10, 19]],
    ["unmoved: none", { start: 10, end: 20 }, { start: 10, end: 20 }, null, -1, []],
    [
      "grown upwards: the new ones and the old first",
      { start: 10, end: 20 },
      { start: 7, end: 18 },
      null,
      -1,
      [7, 8, 9, 10],
    ],
    [
      "moved down: the new first and the new ones",
      { start: 10, end: 20 },
      { start: 12, end: 22 },
      null,
      -1,
      [12, 20, 21],
    ],
    ["grown at both ends", { start: 10, end: 20 }, { start: 9, end: 21 }, null, -1, [9, 10, 20]],
  ])("after a move, measures %s", (_n, prev, next, built, wasFirst, expected) => {
    expect(toMeasure(prev, next, built, wasFirst)).toEqual(expected);
  });

  it("guards against a runaway loop and makes up the skipped render once", () => {
    const pending: (() => void)[] = [];
    const guard = new RenderGuard(3, 2000, (fn) => pending.push(fn));
    let madeUp = 0;
    const runs = Array.from({ length: 6 }, () => guard.allow(() => madeUp++));
    expect(runs).toEqual([true, true, true, false, false, false]);
    expect(pending).toHaveLength(2); // the period's reset and one make-up
    pending.forEach((fn) => fn());
    expect(madeUp).toBe(1);
    expect(guard.allow(() => madeUp++)).toBe(true);
  });

  it("spaces the traffic's renders: at once after a quiet spell, never closer than the spacing, none late", () => {
    const SPACING = 100;
    fc.assert(
      fc.property(fc.array(fc.integer({ min: 0, max: 250 }), { minLength: 1, maxLength: 60 }), (gaps) => {
        let now = 0;
        const timers: { at: number; fn: () => void }[] = [];
        const renders: number[] = [];
        const spacing = new RenderSpacing(
          () => renders.push(now),
          SPACING,
          (fn, ms) => timers.push({ at: now + ms, fn }),
        );
        const runUntil = (t: number) => {
          for (;;) {
            timers.sort((a, b) => a.at - b.at);
            if (!timers.length || timers[0].at > t) break;
            const next = timers.shift()!;
            now = next.at;
            next.fn();
          }
          now = t;
        };
        const asked: number[] = [];
        for (const gap of gaps) {
          runUntil(now + gap);
          const quiet = renders.length === 0 || now - renders[renders.length - 1] >= SPACING;
          const before = renders.length;
          asked.push(now);
          spacing.request();
          if (quiet) expect(renders).toHaveLength(before + 1);
        }
        runUntil(now + 10 * SPACING);
        // Shown within the spacing, however fast they came.
        for (const t of asked) expect([t, renders.some((r) => r >= t && r <= t + SPACING)]).toEqual([t, true]);
        for (let i = 1; i < renders.length; i++) expect(renders[i] - renders[i - 1]).toBeGreaterThanOrEqual(SPACING);
      }),
      propertyOptions(731, 300),
    );
  });
});
