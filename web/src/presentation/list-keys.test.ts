import { describe, expect, it } from "vitest";
import { movedSelection } from "./list-keys";

describe("moving through a result list", () => {
  it.each([
    ["ArrowDown", 0, 3, 1],
    ["ArrowDown", 2, 3, 0],
    ["ArrowUp", 0, 3, 2],
    ["ArrowUp", 2, 3, 1],
    ["ArrowDown", 0, 1, 0],
    ["ArrowDown", 0, 0, null],
    ["Enter", 1, 3, null],
  ])("%s from row %d of %d goes to %s", (key, selected, count, to) => {
    expect(movedSelection(key, selected, count)).toBe(to);
  });
});
