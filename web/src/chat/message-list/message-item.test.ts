import { describe, expect, it, vi } from "vitest";
import { CleanupScope } from "../../base/cleanup";
import { setMembers } from "../../link/stores/members";
import { setPref } from "../../presentation/prefs";
import { messageAction, msg, pointAtMessage } from "../../testing/test-messages";
import { followItemPrefs, renderMessage, type MessageCallbacks } from "./message-item";

function callbacks(over: Partial<MessageCallbacks> = {}): MessageCallbacks {
  return {
    currentUserId: 1,
    onReactionClick: vi.fn(),
    onReplyClick: vi.fn(),
    onPinClick: vi.fn(),
    onEditClick: vi.fn(),
    onDeleteClick: vi.fn(),
    onRetry: vi.fn(),
    ...over,
  };
}

const signal = new AbortController().signal;
const actions = (el: HTMLElement): string[] => {
  pointAtMessage(el, el.dataset.messageId!);
  return [...el.querySelectorAll(".msg-actions-bar button")].map((b) =>
    b.getAttribute("data-testid")!.replace(/-\d+$/, ""),
  );
};

describe("renderMessage", () => {
  it.each([
    ["the service's System line", false, "system-msg"],
    ["a member who took the name System", true, "message"],
  ])("%s", (_n, member, className) => {
    setMembers(member ? [{ id: 9, username: "System", role: "member", status: "online" } as never] : []);
    const el = renderMessage(
      msg(5, { user: { id: 9, username: "System", avatar: null }, content: "**joined** #general" }),
      false,
      [],
      callbacks(),
      signal,
    );
    expect(el.className).toBe(className);
    if (!member) {
      expect(el.querySelector(".msg-avatar, .msg-actions-bar, strong")).toBeNull();
      expect(el.querySelector(".sm-text")!.textContent).toBe("**joined** #general");
    }
  });

  it.each([
    ["known reply", msg(2, { replyTo: 1 }), "user1message 1"],
    ["unknown reply", msg(2, { replyTo: 77 }), "Reply to unknown message"],
    ["reply to deleted", msg(2, { replyTo: 3 }), "user1[message deleted]"],
  ])("%s", (_n, message, text) => {
    const all = [msg(1), msg(3, { deleted: true })];
    const el = renderMessage(message, false, all, callbacks(), signal);
    expect(el.querySelector(".msg-reply-ref")!.textContent).toContain(text);
  });

  it("keeps header and avatar on a grouped item and adds the hover time; deleted shows only the note", () => {
    const grouped = renderMessage(msg(2), true, [], callbacks(), signal);
    expect(grouped.className).toBe("message grouped");
    expect(
      grouped.querySelector(".msg-avatar") &&
        grouped.querySelector(".msg-header") &&
        grouped.querySelector(".msg-hover-time"),
    ).toBeTruthy();
    const deleted = renderMessage(
      msg(3, { deleted: true, reactions: [{ emoji: "x", count: 1, me: false }] }),
      false,
      [],
      callbacks(),
      signal,
    );
    expect(deleted.querySelector(".msg-text")!.textContent).toBe("[message deleted]");
    pointAtMessage(deleted, 3);
    expect(deleted.querySelector(".msg-reactions, .msg-actions-bar")).toBeNull();
  });

  it.each([
    ["sending", { status: "sending" as const }, ".msg-status-sending"],
    ["sent", { status: "sent" as const }, ".msg-status-sent"],
    ["read", { status: "read" as const }, ".msg-status-read"],
    ["failed", { status: "failed" as const, correlationId: "c1" }, ".msg-retry-btn"],
  ])("own %s message shows its mark, grouped at the end of its last line", (_n, fields, selector) => {
    const el = renderMessage(msg(4, fields), false, [], callbacks(), signal);
    expect(el.querySelector(selector)).not.toBeNull();
    const grouped = renderMessage(msg(4, { ...fields, content: "one\ntwo" }), true, [], callbacks(), signal);
    const line = grouped.querySelector(selector)!.parentElement!;
    expect([line.classList.contains("msg-text"), line.lastChild!.previousSibling?.textContent]).toEqual([true, "two"]);
  });

  it("offers retry only for the own failed copy and calls it with the content", () => {
    const cb = callbacks();
    const own = renderMessage(msg(-1, { status: "failed", correlationId: "c1", replyTo: 3 }), false, [], cb, signal);
    own.querySelector<HTMLButtonElement>(".msg-retry-btn")!.click();
    expect(cb.onRetry).toHaveBeenCalledWith("c1", "message -1", 3);
    const other = renderMessage(msg(4, { status: "failed", correlationId: "c1", userId: 2 }), false, [], cb, signal);
    expect(other.querySelector(".msg-retry-btn, .msg-status")).toBeNull();
  });

  it.each([
    ["own, no rights", 1, false, ["msg-react", "msg-reply", "msg-edit", "msg-delete"]],
    ["other's, no rights", 2, false, ["msg-react", "msg-reply"]],
    ["other's, manager", 2, true, ["msg-react", "msg-reply", "msg-pin", "msg-delete"]],
  ])("actions: %s", (_n, userId, manage, expected) => {
    const el = renderMessage(msg(8, { userId }), false, [], callbacks({ canManageMessages: () => manage }), signal);
    expect(actions(el)).toEqual(expected);
  });

  it("builds no action bar until pointed at or focused, then exactly one", () => {
    // The list moving a message under a pointer that stays still gives it a mouseover alone.
    const slidUnder = renderMessage(msg(8), false, [], callbacks(), signal);
    slidUnder.querySelector(".msg-text")!.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    expect(slidUnder.querySelector(".msg-actions-bar")).toBeNull();
    for (const reach of [
      (el: HTMLElement) => pointAtMessage(el, 8),
      (el: HTMLElement) => el.querySelector(".msg-text")!.dispatchEvent(new FocusEvent("focusin", { bubbles: true })),
    ]) {
      const el = renderMessage(msg(8), false, [], callbacks(), signal);
      expect(el.querySelector(".msg-actions-bar")).toBeNull();
      reach(el);
      pointAtMessage(el, 8);
      el.dispatchEvent(new FocusEvent("focusin", { bubbles: true }));
      expect(el.querySelectorAll(".msg-actions-bar")).toHaveLength(1);
    }
  });

  it("has no action bar on an optimistic copy; listeners end with the signal", () => {
    const optimistic = renderMessage(msg(-3, { status: "sending" }), false, [], callbacks(), signal);
    pointAtMessage(optimistic, -3);
    expect(optimistic.querySelector(".msg-actions-bar")).toBeNull();
    const cb = callbacks();
    const controller = new AbortController();
    const el = renderMessage(msg(8), false, [], cb, controller.signal);
    const reply = messageAction(el, "msg-reply-8")!;
    controller.abort();
    reply.click();
    expect(cb.onReplyClick).not.toHaveBeenCalled();
  });

  it("colours by role, and all as members once role colours are off", () => {
    setMembers([{ id: 2, username: "boss", avatar: null, role: "owner", status: "online" } as never]);
    const scope = new CleanupScope();
    const prefs = followItemPrefs(scope);
    const colour = () =>
      renderMessage(msg(8, { userId: 2 }), false, [], callbacks(), signal, prefs).querySelector<HTMLElement>(
        ".msg-author",
      )!.style.color;
    expect(colour()).toBe("var(--role-owner)");
    setPref("roleColors", false);
    expect(colour()).toBe("var(--role-member)");
    setPref("roleColors", true);
    scope.destroy();
  });

  it("writes times in the shared formats: 12-hour today, two-digit dates before", () => {
    vi.useFakeTimers({ now: new Date(2026, 2, 2, 18, 0) });
    const at = (d: Date): string => d.toISOString();
    const time = (d: Date, grouped = false): string =>
      renderMessage(msg(8, { at: at(d) }), grouped, [], callbacks(), signal).querySelector(
        grouped ? ".msg-hover-time" : ".msg-time",
      )!.textContent!;
    expect([
      time(new Date(2026, 2, 2, 9, 5)),
      time(new Date(2026, 0, 3, 21, 7)),
      time(new Date(2026, 2, 2, 9, 5), true),
    ]).toEqual(["Today at 9:05 AM", "01/03/2026 9:07 PM", "09:05"]);
    vi.useRealTimers();
  });
});
