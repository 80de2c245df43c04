import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { VirtualWindow } from "./list-window-model";
import { ScrollAnchor } from "./scroll-anchor-model";
import type { ReadingPlace } from "./list-options";
import { propertyOptions } from "../../testing/property-runs";

interface Item {
  key: string;
  /** Null for a divider. */
  id: number | null;
  height: number;
}

/**
 * A list's viewport in numbers, driven as the message list drives its anchor:
 * the scroll position is clamped to the items' height, and a move of it reaches
 * the anchor as the engine's scroll event does, in the next frame, before the
 * size observer reports what that frame's layout resized.
 */
class ListSim {
  readonly win = new VirtualWindow();
  items: Item[] = [];
  top = 0;
  viewport = 600;
  /** The window holds the newest message. */
  atNewest = true;
  readonly anchor: ScrollAnchor;
  private nextKey = 0;
  private scrollEvent = false;

  constructor(heights: readonly number[], startAt?: ReadingPlace) {
    this.anchor = new ScrollAnchor(
      this.win,
      {
        messageAt: (i) => this.items[i]?.id ?? null,
        indexOf: (id) => this.items.findIndex((item) => item.id === id),
      },
      startAt,
    );
    this.setItems(this.make(heights, 1000));
    if (this.anchor.following) this.toBottom();
    this.frame();
  }

  /** Items of these heights with ids from `firstId`; a height below 0 is a divider of its size. */
  make(heights: readonly number[], firstId: number): Item[] {
    let id = firstId;
    return heights.map((h) => ({ key: `k${this.nextKey++}`, id: h < 0 ? null : id++, height: Math.abs(h) }));
  }

  private setItems(items: Item[]): void {
    this.items = items;
    this.win.setKeys(
      items.map((i) => i.key),
      (i) => items[i].height,
    );
  }

  get max(): number {
    return Math.max(0, this.win.total() - this.viewport);
  }

  private scrollTo(top: number): void {
    const next = Math.max(0, Math.min(top, this.max));
    if (next === this.top) return;
    this.top = next;
    this.scrollEvent = true;
  }

  /** The next frame: the scroll event of the moves since the last one. */
  frame(): void {
    if (!this.scrollEvent) return;
    this.scrollEvent = false;
    this.anchor.scrolled(this.top, this.max - this.top, this.atNewest);
  }

  private align(target: number): void {
    if (Math.abs(this.top - target) > 1) this.scrollTo(target);
  }

  private toBottom(): void {
    this.scrollTo(this.max);
    this.anchor.putBottom(this.top);
  }

  /** A change of the items (a page in front, messages behind), as a full render takes it. */
  change(items: Item[]): void {
    const atBottom = this.anchor.holdsBottom;
    const kept = this.anchor.placeToKeep(() => this.top);
    this.setItems(items);
    const hold = kept ? this.anchor.holdOf(kept) : null;
    if (!atBottom && hold) this.scrollTo(this.anchor.topOf(hold));
    if (atBottom) this.toBottom();
    else if (hold) this.align(this.anchor.topOf(hold));
  }

  prepend(heights: readonly number[]): void {
    const oldest = this.items.find((i) => i.id !== null)?.id ?? 1000;
    const count = heights.filter((h) => h >= 0).length;
    this.change([...this.make(heights, oldest - count), ...this.items]);
  }

  append(heights: readonly number[]): void {
    const newest = this.items.reduce((m, i) => Math.max(m, i.id ?? 0), 999);
    this.change([...this.items, ...this.make(heights, newest + 1)]);
  }

  /** The size observer reports item `index` at `height`. */
  remeasure(index: number, height: number): void {
    const hold = this.anchor.holdForRemeasure(this.top);
    this.items[index].height = height;
    if (!this.win.setMeasured(index, height)) return;
    if (hold) this.align(this.anchor.topOf(hold));
    else this.toBottom();
  }

  /** The viewport takes a new height in a frame's layout; the observer reports it after the scroll event. */
  resize(viewport: number): void {
    this.viewport = viewport;
    this.scrollTo(this.top);
    this.frame();
    if (this.anchor.viewportResized()) this.toBottom();
  }

  userScroll(top: number): void {
    this.frame();
    this.anchor.userTookOver();
    this.scrollTo(top);
    this.frame();
  }

  jump(id: number): void {
    const index = this.anchor.holdOf({ id, delta: 0 })?.index ?? -1;
    if (index < 0) return;
    this.anchor.jumpTo(id);
    this.scrollTo(this.win.offsetOf(index));
    this.frame();
  }

  toNewest(): void {
    this.anchor.toNewest(this.atNewest);
    this.toBottom();
  }

  reachNewest(): void {
    this.atNewest = true;
    this.anchor.reachedNewest();
  }

  /** The first item that starts in view: the one being read. */
  reader(): { key: string; screen: number } | null {
    let index = this.win.indexAt(this.top);
    if (this.win.offsetOf(index) < this.top) index++;
    if (index >= this.items.length) return null;
    return { key: this.items[index].key, screen: this.win.offsetOf(index) - this.top };
  }

  screenOf(key: string): number {
    return this.win.offsetOf(this.items.findIndex((i) => i.key === key)) - this.top;
  }

  screenOfMessage(id: number): number {
    return this.win.offsetOf(this.items.findIndex((i) => i.id === id)) - this.top;
  }
}

const fifty = (n: number): number[] => Array(n).fill(50);

describe("the scroll anchor decides", () => {
  // 100 items of 50 px, ids 1000-1099, in a 600 px viewport: the bottom is at 4400.
  it.each<[string, (s: ListSim) => void, { top: number; following: boolean }]>([
    ["a new list: at the bottom", () => undefined, { top: 4400, following: true }],
    [
      "an older page in front while reading: the view moves down by what came",
      (s) => (s.userScroll(1000), s.prepend(Array(10).fill(40))),
      { top: 1400, following: false },
    ],
    [
      "an older page in front, the message read cut by the top edge: cut as before",
      (s) => (s.userScroll(1025), s.prepend(Array(10).fill(40))),
      { top: 1425, following: false },
    ],
    [
      "an older page with a day divider: the view moves down by all of it",
      (s) => (s.userScroll(1000), s.prepend([-30, 60, 60])),
      { top: 1150, following: false },
    ],
    ["a live message at the bottom: followed", (s) => s.append([80]), { top: 4480, following: true }],
    [
      "a live message while reading: the view stays",
      (s) => (s.userScroll(1000), s.append([80])),
      { top: 1000, following: false },
    ],
    [
      "a live message 5 px above the bottom: still followed",
      (s) => (s.userScroll(4395), s.append([80])),
      { top: 4480, following: true },
    ],
    [
      "a jump: the message at the top, held there while a page comes in front",
      (s) => (s.jump(1040), s.prepend(fifty(10))),
      { top: 2500, following: false },
    ],
    [
      "a remeasure above the message read: the view moves with it",
      (s) => (s.userScroll(1000), s.remeasure(3, 150)),
      { top: 1100, following: false },
    ],
    [
      "a remeasure of the item cut by the top edge: the next one stays",
      (s) => (s.userScroll(1025), s.remeasure(20, 100)),
      { top: 1075, following: false },
    ],
    [
      "a remeasure below the message read: nothing moves",
      (s) => (s.userScroll(1000), s.remeasure(50, 10)),
      { top: 1000, following: false },
    ],
    ["a remeasure at the bottom: back to the bottom", (s) => s.remeasure(99, 300), { top: 4650, following: true }],
    ["the viewport shrinks at the bottom: back to the bottom", (s) => s.resize(300), { top: 4700, following: true }],
    ["the viewport grows at the bottom: still there", (s) => s.resize(900), { top: 4100, following: true }],
    [
      "the viewport shrinks while reading: the top stays",
      (s) => (s.userScroll(1000), s.resize(300)),
      { top: 1000, following: false },
    ],
    ["a scroll up from the bottom: let go", (s) => s.userScroll(4300), { top: 4300, following: false }],
    [
      "back within 8 px of the bottom: followed again",
      (s) => (s.userScroll(4300), s.userScroll(4393)),
      { top: 4393, following: true },
    ],
    [
      "within 8 px of a bottom that is not the newest: not followed",
      (s) => ((s.atNewest = false), s.userScroll(4300), s.userScroll(4400)),
      { top: 4400, following: false },
    ],
    [
      "the way to the newest taken from an older page: followed while the latest page comes",
      (s) => ((s.atNewest = false), s.userScroll(1000), s.toNewest(), s.append(fifty(5))),
      { top: 4650, following: true },
    ],
    [
      "a live message, then the user scrolls up 10 px: let go",
      (s) => (s.append([80]), s.userScroll(4470)),
      { top: 4470, following: false },
    ],
  ])("%s", (_name, act, expected) => {
    const s = new ListSim(fifty(100));
    act(s);
    expect({ top: s.top, following: s.anchor.following }).toEqual(expected);
  });

  it("holds a place it was built again at, as a jump, until the user scrolls", () => {
    const s = new ListSim(fifty(100), { id: 1040, delta: 20 });
    expect([s.anchor.following, s.anchor.isPlaced, s.anchor.placeToKeep(() => 0)]).toEqual([
      false,
      true,
      { id: 1040, delta: 20 },
    ]);
    s.userScroll(500);
    expect(s.anchor.placeToKeep(() => 500)).toEqual({ id: 1010, delta: 0 });
    expect(s.anchor.jumpedTo).toBeNull();
  });

  it("reads the message after a divider cut by the top edge, the view's top above it", () => {
    const s = new ListSim([50, -30, ...fifty(20)]);
    expect([s.anchor.readingAt(60), s.anchor.readingAt(0)]).toEqual([
      { id: 1001, delta: -20 },
      { id: 1000, delta: 0 },
    ]);
  });

  it.each([
    ["above the unread divider", 40, false, true, true],
    ["no divider, unread still on its way: not yet placed", -1, true, false, false],
    ["no divider, nothing unread coming: placed at the bottom", -1, false, false, true],
  ])("places first %s", (_name, divider, coming, atDivider, placed) => {
    const s = new ListSim(fifty(100));
    expect(s.anchor.placeFirst(divider, () => coming)).toBe(atDivider);
    expect(s.anchor.isPlaced).toBe(placed);
    if (atDivider) expect([s.anchor.dividerTop(divider), s.anchor.following]).toEqual([1988, false]);
  });

  it("marks items it moves under the pointer until the user moves, scrolls or jumps", () => {
    const s = new ListSim(fifty(100));
    const a = s.anchor;
    expect([a.itemsMoved, a.putBottom(4480), a.itemsMoved, a.putBottom(4480)]).toEqual([true, false, true, false]);
    expect([a.pointerMoved(), a.itemsMoved, a.pointerMoved()]).toEqual([true, false, false]);
    a.putBottom(4560);
    expect([a.userTookOver(), a.itemsMoved]).toEqual([true, false]);
    a.putBottom(4640);
    expect([a.jumpTo(1050), a.itemsMoved]).toEqual([true, false]);
  });

  it("hands the items left to the observer's report over once, and tells a box that changed since measured", () => {
    const s = new ListSim(fifty(3));
    const [a, b] = [{}, {}];
    s.anchor.measured(a, 40);
    s.anchor.measureAfterLayout(b);
    expect([s.anchor.resizedSinceMeasured(a, 40), s.anchor.resizedSinceMeasured(a, 41)]).toEqual([false, true]);
    expect([s.anchor.resizedSinceMeasured(b, 40), s.anchor.takeUnmeasured(), s.anchor.takeUnmeasured()]).toEqual([
      true,
      [b],
      [],
    ]);
  });
});

const heights = fc.array(
  fc.oneof({ weight: 9, arbitrary: fc.integer({ min: 20, max: 300 }) }, fc.integer({ min: -40, max: -20 })),
  { minLength: 1, maxLength: 40 },
);

type Step = fc.Command<object, ListSim>;

/**
 * A change the list takes by itself: the bottom stays in view while it follows
 * the newest; else a jumped-to message is put back at the top, and the message
 * read stays where it was. A viewport's resize moves nothing but the bottom.
 */
function change(name: string, act: (s: ListSim) => void, realigns = true): Step {
  return {
    check: () => true,
    run(_m, s) {
      const followed = s.anchor.holdsBottom;
      const jumped = realigns ? s.anchor.jumpedTo : null;
      const reader = s.reader();
      act(s);
      const pressed = s.top === s.max;
      if (followed) expect(pressed, `${name}: the newest left the view`).toBe(true);
      else if (jumped && s.anchor.holdOf(jumped) && !pressed)
        expect(
          Math.abs(s.screenOfMessage(jumped.id) + jumped.delta),
          `${name}: the jumped-to message moved`,
        ).toBeLessThanOrEqual(1);
      else if (reader && !pressed)
        expect(Math.abs(s.screenOf(reader.key) - reader.screen), `${name}: the message read moved`).toBeLessThanOrEqual(
          1,
        );
    },
    toString: () => name,
  };
}

/** What the user does: no place to keep, only state to carry into the next change. */
function user(name: string, act: (s: ListSim) => void): Step {
  return { check: () => true, run: (_m, s) => act(s), toString: () => name };
}

const steps = [
  heights.map((h) => change(`prepend ${h}`, (s) => s.prepend(h))),
  heights.map((h) => change(`append ${h}`, (s) => s.append(h))),
  // Items change size around the view: pictures load, a text is edited.
  fc.tuple(fc.integer({ min: -3, max: 12 }), fc.integer({ min: 10, max: 400 })).map(([k, h]) =>
    change(`remeasure the item ${k} from the top edge's at ${h}`, (s) => {
      const i = Math.max(0, Math.min(s.items.length - 1, s.win.indexAt(s.top) + k));
      s.remeasure(i, h);
    }),
  ),
  fc.integer({ min: 150, max: 1200 }).map((h) => change(`resize to ${h}`, (s) => s.resize(h), false)),
  // Anywhere, mostly inside an item rather than at its edge.
  fc.nat().map((n) => user(`scroll to ${n}`, (s) => s.userScroll(n % (s.max + 1)))),
  fc.nat().map((n) =>
    user(`jump to #${n}`, (s) => {
      const ids = s.items.flatMap((i) => (i.id === null ? [] : [i.id]));
      s.jump(ids[n % ids.length]);
    }),
  ),
  fc.constant(user("the way to the newest", (s) => s.toNewest())),
  // The link went down or an older page replaced the window: the bottom is not the newest.
  fc.constant(user("the newest left the window", (s) => !s.anchor.following && (s.atNewest = false))),
  fc.constant(user("the latest page came", (s) => s.reachNewest())),
];

describe("any sequence of pages, live messages, remeasures and resizes", () => {
  it("keeps the message read where it was, a jumped-to one at the top, and the newest in view while followed", () => {
    fc.assert(
      fc.property(heights, fc.commands(steps, { maxCommands: 40 }), (start, commands) => {
        fc.modelRun(() => ({ model: {}, real: new ListSim(start.map(Math.abs)) }), commands);
      }),
      propertyOptions(4902, 300),
    );
  });
});
