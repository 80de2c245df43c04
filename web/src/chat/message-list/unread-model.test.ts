import { describe, expect, it } from "vitest";
import { EMPTY_HISTORY, type ChannelHistory, type Run } from "../../link/stores/history-runs";
import { readableUpTo } from "./unread-model";

const run = (first: number, last: number, start = false): Run => ({ first, last, start, live: false });
const history = (...runs: Run[]): ChannelHistory => ({ ...EMPTY_HISTORY, runs });

describe("how far a read seen in the list can be reported", () => {
  it.each([
    ["in the run of the last read", history(run(10, 90)), 40, 60, 60],
    ["in a run after a gap: up to the end of the run of the last read", history(run(10, 50), run(60, 90)), 40, 70, 50],
    [
      "in a run after a gap, the last read at the end of its run: nothing",
      history(run(10, 40), run(60, 90)),
      40,
      70,
      null,
    ],
    ["the last read not held, the run seen after a gap: nothing", history(run(60, 90)), 40, 70, null],
    ["in a run that begins the channel after the last read", history(run(50, 90, true)), 40, 70, 70],
    ["nothing read yet", history(run(60, 90)), 0, 70, 70],
    ["before the last read", history(run(60, 90)), 80, 70, 70],
  ])("%s", (_what, h, lastRead, seen, upTo) => {
    expect(readableUpTo(h, lastRead, seen)).toBe(upTo);
  });
});
