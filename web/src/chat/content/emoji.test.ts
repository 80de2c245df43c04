import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { accountKey, setStorageAccount } from "../../base/account-storage";
import { RateLimiter } from "../../link/rate-limiter";
import { initialMessagesState, messagesStore, type Message } from "../../link/stores/messages";
import { EMOJI_CATEGORIES, EMOJI_KEYWORDS } from "./emoji-data";
import { createEmojiPicker, readRecentEmoji, recordRecentEmoji, RECENT_EMOJI } from "./emoji-picker";
import { createReactionController, RATE_LIMIT_TEXT, reactionPickerPosition } from "./reactions";
import { userClick } from "../../testing/user-click";

afterEach(() => {
  messagesStore.setState(() => initialMessagesState());
});

describe("emoji table", () => {
  it("holds the 210 emoji in six categories, each with keywords", () => {
    const [recent, ...rest] = EMOJI_CATEGORIES;
    expect(recent).toEqual({ name: "Recent", emoji: [] });
    expect(rest.map((c) => [c.name, c.emoji.length])).toEqual([
      ["Smileys", 70],
      ["People", 30],
      ["Nature", 30],
      ["Food", 30],
      ["Objects", 30],
      ["Symbols", 20],
    ]);
    const all = rest.flatMap((c) => c.emoji);
    expect(new Set(all).size).toBe(210);
    for (const e of all) expect(EMOJI_KEYWORDS[e], e).toMatch(/^[a-z0-9 :'&.-]+$/);
    expect(all).toContain("\u{1F441}\uFE0F\u200D\u{1F5E8}\uFE0F");
    expect(EMOJI_KEYWORDS["😀"]).toBe("grinning face happy smile");
  });
});

describe("recent emoji", () => {
  beforeEach(() => setStorageAccount({ host: "h.test", userId: 5 }));
  it("keeps the last 20 picks, newest first, a repeat moved to the front", () => {
    const picks = EMOJI_CATEGORIES[1].emoji.slice(0, 21);
    for (const e of picks) recordRecentEmoji(e);
    expect(readRecentEmoji()).toEqual([...picks].reverse().slice(0, 20));
    recordRecentEmoji(picks[5]);
    const recent = readRecentEmoji();
    expect(recent[0]).toBe(picks[5]);
    expect(recent.filter((e) => e === picks[5])).toHaveLength(1);
    expect(recent).toHaveLength(20);
  });

  it.each([["not json"], ['{"a":1}'], ['[1, "😀", null]']])("reads %j as what it can", (raw) => {
    localStorage.setItem(accountKey(RECENT_EMOJI)!, raw);
    expect(readRecentEmoji()).toEqual(raw.includes("😀") ? ["😀"] : []);
  });
});

describe("emoji picker", () => {
  beforeEach(() => setStorageAccount({ host: "h.test", userId: 5 }));
  const open = () => {
    const onSelect = vi.fn();
    const picker = createEmojiPicker({ onSelect });
    document.body.appendChild(picker.element);
    const search = picker.element.querySelector<HTMLInputElement>(".ep-search")!;
    const type = (text: string) => {
      search.value = text;
      search.dispatchEvent(new Event("input"));
    };
    const labels = () => [...picker.element.querySelectorAll(".ep-category-label")].map((l) => l.textContent);
    return { picker, onSelect, type, labels };
  };

  it("searches keywords and the emoji itself, and says when nothing matches", () => {
    const { picker, type, labels } = open();
    expect(labels()).toEqual(["Smileys", "People", "Nature", "Food", "Objects", "Symbols"]);
    type("cry");
    expect([...picker.element.querySelectorAll(".ep-emoji")].map((e) => e.textContent)).toContain("😂");
    type("🍕");
    expect([...picker.element.querySelectorAll(".ep-emoji")].map((e) => e.textContent)).toEqual(["🍕"]);
    type("zzzqqq");
    expect(picker.element.textContent).toBe("No emoji found");
    picker.destroy();
  });

  it("records a pick as recent and shows Recent first", () => {
    const { picker, onSelect } = open();
    [...picker.element.querySelectorAll<HTMLElement>(".ep-emoji")].find((e) => e.textContent === "🔥")!.click();
    expect(onSelect).toHaveBeenCalledWith("🔥");
    picker.destroy();
    const again = open();
    expect(again.labels()[0]).toBe("Recent");
    again.picker.destroy();
  });
});

describe("reactions", () => {
  const message = (id: number, reactions: Message["reactions"]): Message => ({
    id,
    channelId: 7,
    user: { id: 2, username: "b", avatar: null },
    content: "x",
    replyTo: null,
    attachments: [],
    reactions,
    pinned: false,
    editedAt: null,
    deleted: false,
    timestamp: "2024-01-01T00:00:00Z",
    status: null,
    correlationId: null,
  });

  const controller = (now = () => 0) => {
    const sent: { type: string; payload: Record<string, unknown> }[] = [];
    const errors: string[] = [];
    const c = createReactionController({
      ws: { send: (m) => sent.push(m) },
      reactionsLimiter: new RateLimiter({ maxTokens: 5, windowMs: 1000 }, now),
      getChannelId: () => 7,
      showError: (t) => errors.push(t),
    });
    made.push(c);
    return { c, sent, errors };
  };
  const made: { destroy(): void }[] = [];
  afterEach(() => {
    for (const c of made.splice(0)) c.destroy();
  });

  it("removes the user's own reaction and adds any other", () => {
    messagesStore.setState((s) => ({
      ...s,
      messagesByChannel: new Map([
        [
          7,
          [
            message(1, [
              { emoji: "👍", count: 2, me: true },
              { emoji: "🔥", count: 1, me: false },
            ]),
          ],
        ],
      ]),
    }));
    const { c, sent } = controller();
    c.handleReaction(1, "👍");
    c.handleReaction(1, "🔥");
    c.handleReaction(99, "👍");
    expect(sent).toEqual([
      { type: "reaction_remove", payload: { message_id: 1, emoji: "👍" } },
      { type: "reaction_add", payload: { message_id: 1, emoji: "🔥" } },
      { type: "reaction_add", payload: { message_id: 99, emoji: "👍" } },
    ]);
  });

  it("sends five of six clicks within a second and says so once", () => {
    let t = 0;
    const { c, sent, errors } = controller(() => t);
    for (let i = 0; i < 6; i++) {
      c.handleReaction(1, "😀");
      t += 100;
    }
    expect(sent).toHaveLength(5);
    expect(errors).toEqual([RATE_LIMIT_TEXT]);
  });

  it("opens the picker beside the react button, toggles it, and reacts with a pick", () => {
    const anchor = document.createElement("button");
    anchor.setAttribute("data-testid", "msg-react-1");
    document.body.appendChild(anchor);
    const { c, sent } = controller();
    c.handleReaction(1, "");
    expect(document.querySelectorAll(".reaction-picker-wrap")).toHaveLength(1);
    c.handleReaction(1, "");
    expect(document.querySelector(".reaction-picker-wrap")).toBeNull();
    c.handleReaction(1, "");
    document.querySelector<HTMLElement>(".reaction-picker-wrap .ep-emoji")!.click();
    expect(document.querySelector(".reaction-picker-wrap")).toBeNull();
    expect(sent).toHaveLength(1);
    c.handleReaction(2, "");
    expect(document.querySelector(".reaction-picker-wrap")).toBeNull(); // no react button for 2
    c.handleReaction(1, "");
    c.destroy();
    expect(document.querySelector(".reaction-picker-wrap")).toBeNull();
  });

  it.each([
    ["Escape", () => document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))],
    ["a click beside the picker", () => userClick(document.querySelector(".reaction-picker-backdrop")!)],
  ])("closes the picker on %s, not on a click inside it, and gives the focus back", (_what, close) => {
    const anchor = document.createElement("button");
    anchor.setAttribute("data-testid", "msg-react-1");
    document.body.appendChild(anchor);
    anchor.focus();
    const { c } = controller();
    c.handleReaction(1, "");
    const search = document.querySelector<HTMLInputElement>(".reaction-picker-wrap .ep-search")!;
    search.focus();
    userClick(search);
    expect(document.querySelector(".reaction-picker-wrap")).not.toBeNull();
    close();
    expect([document.querySelector(".reaction-picker-wrap"), document.activeElement]).toEqual([null, anchor]);
    c.destroy();
  });

  it.each([
    ["beside a button in the middle", { left: 600, right: 630, top: 100 }, { left: 272, top: 100 }],
    ["right of a button near the left edge", { left: 50, right: 80, top: 100 }, { left: 88, top: 100 }],
    ["pushed up near the bottom edge", { left: 600, right: 630, top: 700 }, { left: 272, top: 340 }],
    ["kept inside the top edge", { left: 600, right: 630, top: -20 }, { left: 272, top: 8 }],
  ])("places the picker %s", (_what, rect, place) => {
    expect(reactionPickerPosition(rect as DOMRect, { width: 1280, height: 768 })).toEqual(place);
  });
});
