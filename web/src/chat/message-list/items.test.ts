import { describe, expect, it } from "vitest";
import type { Message } from "../../link/stores/messages";
import { msg } from "../../testing/test-messages";
import { buildItems, estimateHeight, itemKey } from "./items";

// Local times: the day divider follows the user's calendar, not UTC.
const local = (h: number, m: number, s = 0, day = 2): string => new Date(2026, 2, day, h, m, s).toISOString();

describe("buildItems", () => {
  it.each([
    ["4:59 apart groups", [msg(1, { at: local(10, 0) }), msg(2, { at: local(10, 4, 59) })], ["divider", "m1", "m2g"]],
    ["5:00 apart does not", [msg(1, { at: local(10, 0) }), msg(2, { at: local(10, 5) })], ["divider", "m1", "m2"]],
    [
      "another author does not",
      [msg(1, { at: local(10, 0) }), msg(2, { at: local(10, 1), userId: 2 })],
      ["divider", "m1", "m2"],
    ],
    [
      "deleted neither groups nor is grouped",
      [msg(1, { at: local(10, 0) }), msg(2, { at: local(10, 1), deleted: true }), msg(3, { at: local(10, 2) })],
      ["divider", "m1", "m2", "m3"],
    ],
    [
      "local midnight: a divider, still grouped",
      [msg(1, { at: local(23, 59) }), msg(2, { at: local(0, 1, 0, 3) })],
      ["divider", "m1", "divider", "m2g"],
    ],
  ])("%s", (_name, messages, expected) => {
    const shape = buildItems(messages, 0).map((i) =>
      i.kind === "message" ? `m${i.message.id}${i.isGrouped ? "g" : ""}` : i.kind,
    );
    expect(shape).toEqual(expected);
  });

  it("puts the unread divider before the first newer message, after its day divider", () => {
    const items = buildItems(
      [msg(1, { at: local(10, 0) }), msg(2, { at: local(10, 1) }), msg(3, { at: local(10, 2) })],
      1,
    );
    expect(items.map((i) => itemKey(i, 0))).toEqual([`div-${local(10, 0)}`, "msg-1", "unread-2", "msg-2", "msg-3"]);
    expect(buildItems([msg(1)], 0).some((i) => i.kind === "unread-divider")).toBe(false);
  });

  it("estimates by kind and content", () => {
    const m = (fields: Partial<Message>, grouped = false) =>
      estimateHeight({ kind: "message", message: msg(1, fields), isGrouped: grouped });
    expect(estimateHeight({ kind: "divider", timestamp: "" })).toBe(32);
    expect(estimateHeight({ kind: "unread-divider", firstUnreadId: 1 })).toBe(28);
    expect(m({}, true)).toBe(22);
    expect(
      m({
        attachments: [
          { id: 1, url: "/a.png", filename: "a.png", mime: "image/png" },
          { id: 2, url: "/b.txt", filename: "b.txt", mime: "text/plain" },
        ],
      }),
    ).toBe(281);
    expect(m({ content: "see https://x.org/a.JPG?x=1 now" })).toBe(281);
    expect(m({ content: "https://youtu.be/abc" })).toBe(381);
    expect(itemKey(undefined, 7)).toBe("idx-7");
  });
});
