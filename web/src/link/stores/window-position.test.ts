import { describe, expect, it } from "vitest";
import {
  ARRIVALS_KEPT,
  LATEST,
  followsBottom,
  followsNewest,
  mayLoadNewer,
  nextPosition,
  type PositionEvent,
  type WindowPosition,
} from "./window-position";

type E = PositionEvent<number>;
const page = (kind: "newer" | "latest" | "around", newest: boolean): E => ({ type: "page", kind, newest });
const arrived = (message: number): E => ({ type: "arrived", message });

/** Runs the events from the newest; the position's name after each. */
function walk(events: E[]): { trail: string[]; last: WindowPosition<number> } {
  let p: WindowPosition<number> = LATEST;
  const trail: string[] = [];
  for (const e of events) {
    p = nextPosition(p, e);
    trail.push(p.at + (p.catchingUp ? "*" : ""));
  }
  return { trail, last: p };
}

describe("window position", () => {
  it.each<[string, E[], string[]]>([
    ["a live message at the newest", [arrived(1)], ["latest"]],
    [
      "an older page cuts the newest, then reading forward one page",
      [{ type: "newest-cut" }, { type: "ask-newer" }, page("newer", false)],
      ["older", "loading-newer", "older"],
    ],
    [
      "reading forward reaches the newest",
      [{ type: "newest-cut" }, { type: "ask-newer" }, page("newer", true)],
      ["older", "loading-newer", "latest"],
    ],
    [
      "a second ask while one runs does nothing",
      [{ type: "newest-cut" }, { type: "ask-newer" }, { type: "ask-newer" }],
      ["older", "loading-newer", "loading-newer"],
    ],
    ["no forward ask at the newest", [{ type: "ask-newer" }], ["latest"]],
    [
      "a seed catches up page by page",
      [{ type: "seeded" }, page("newer", false), page("newer", true)],
      ["loading-newer*", "loading-newer*", "latest"],
    ],
    [
      "a seed too far behind gives way to the latest page",
      [{ type: "seeded" }, page("newer", false), { type: "ask-latest" }, page("latest", true)],
      ["loading-newer*", "loading-newer*", "loading-latest", "latest"],
    ],
    [
      "jump to latest overtakes a forward page",
      [
        { type: "newest-cut" },
        { type: "ask-newer" },
        { type: "ask-latest" },
        page("newer", false),
        page("latest", true),
      ],
      ["older", "loading-newer", "loading-latest", "loading-latest", "latest"],
    ],
    [
      "an older page into a full window drops the forward load in flight",
      [{ type: "newest-cut" }, { type: "ask-newer" }, { type: "newest-cut" }, page("newer", true)],
      ["older", "loading-newer", "older", "older"],
    ],
    ["a jump from the newest to an older page", [{ type: "ask-jump" }, page("around", false)], ["jumping", "older"]],
    [
      "a jump that lands on the newest",
      [{ type: "newest-cut" }, { type: "ask-jump" }, page("around", true)],
      ["older", "jumping", "latest"],
    ],
    [
      "a failed jump from the newest goes back there",
      [{ type: "ask-jump" }, { type: "failed", kind: "around" }],
      ["jumping", "latest"],
    ],
    [
      "a failed forward load stays on the older page",
      [{ type: "newest-cut" }, { type: "ask-newer" }, { type: "failed", kind: "newer" }],
      ["older", "loading-newer", "older"],
    ],
    [
      "a failed latest load stays on the older page",
      [{ type: "newest-cut" }, { type: "ask-latest" }, { type: "failed", kind: "latest" }],
      ["older", "loading-latest", "older"],
    ],
    [
      "a failed catch-up stops following",
      [{ type: "seeded" }, { type: "failed", kind: "newer" }],
      ["loading-newer*", "older"],
    ],
  ])("%s", (_name, events, trail) => {
    expect(walk(events).trail).toEqual(trail);
  });

  it("marks a window a jump brought as detached from the cache until it reaches the newest", () => {
    const jumped = walk([
      { type: "ask-jump" },
      page("around", false),
      { type: "ask-newer" },
      page("newer", false),
    ]).last;
    expect([jumped.at, jumped.detached]).toEqual(["older", true]);
    const back = nextPosition(nextPosition(jumped, { type: "ask-latest" }), page("latest", true));
    expect(back.detached).toBe(false);
    expect(walk([{ type: "newest-cut" }]).last.detached).toBe(false);
  });

  it("counts and keeps the live messages while away, and the newest page takes them", () => {
    const { last } = walk([{ type: "newest-cut" }, arrived(7), arrived(8), { type: "ask-latest" }, arrived(9)]);
    expect([last.at, last.arrived, last.kept]).toEqual(["loading-latest", 3, [7, 8, 9]]);
    expect(nextPosition(last, page("latest", true))).toBe(LATEST);
  });

  it("past the kept ones a page claiming the newest stays older: the rest would be a hole", () => {
    const flood = Array.from({ length: ARRIVALS_KEPT + 1 }, (_, i) => arrived(i));
    const { last } = walk([{ type: "newest-cut" }, ...flood, { type: "ask-newer" }, page("newer", true)]);
    expect([last.at, last.arrived, last.kept.length]).toEqual(["older", ARRIVALS_KEPT + 1, ARRIVALS_KEPT]);
    expect(mayLoadNewer(last)).toBe(true);
  });

  it("says who follows: live messages at the newest only, the bottom while catching up too", () => {
    const seeded = nextPosition(LATEST, { type: "seeded" });
    const older = nextPosition(LATEST, { type: "newest-cut" });
    const forward = nextPosition(older, { type: "ask-newer" });
    const toLatest = nextPosition(older, { type: "ask-latest" });
    const rows = [LATEST, seeded, older, forward, toLatest].map((p) => [
      followsNewest(p),
      followsBottom(p),
      mayLoadNewer(p),
    ]);
    expect(rows).toEqual([
      [true, true, false],
      [false, true, false],
      [false, false, true],
      [false, false, false],
      [false, true, false],
    ]);
  });
});
