import { describe, expect, it, vi } from "vitest";
import type { WsState } from "../../link/ws-client";
import { setAuthenticated } from "../../link/stores/auth";
import {
  addMessage,
  applyMessageEdit,
  askPage,
  mapHistoryMessage,
  placeHistoryPage,
  confirmSend,
  markMessageDeleted,
  messagesStore,
  selectChannelMessages,
  setMessages,
} from "../../link/stores/messages";
import type { MessageController } from "../messages/message-controller";
import { createPendingDeleteManager } from "../messages/pending-delete";
import { createChannelController, type ChannelControllerOptions } from "./channel-controller";
import { setLanguage } from "../../presentation/i18n";
import { layOutListsIn } from "../../testing/list-geometry";
import { messageAction, pointAtMessage } from "../../testing/test-messages";

function setup(state: WsState = "connected", extra: Partial<ChannelControllerOptions> = {}) {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "Date"] });
  setAuthenticated("t", { id: 1, username: "me", avatar: null } as never, null, null);
  const frames: { type: string; payload: Record<string, unknown>; id: string }[] = [];
  let stateListener: (s: WsState) => void = () => undefined;
  let n = 0;
  const ws = {
    state,
    /** The relay lost its connection before the page heard: sends are refused. */
    refuses: false,
    send(m: { type: string; payload: Record<string, unknown> }, onRefused?: () => void) {
      const id = `c${++n}`;
      if (ws.refuses) queueMicrotask(() => onRefused?.());
      else frames.push({ ...m, id });
      return id;
    },
    getState: () => ws.state,
    onStateChange(l: (s: WsState) => void) {
      stateListener = l;
      return () => (stateListener = () => undefined);
    },
  };
  const msgCtrl: MessageController = {
    loadMessages: vi.fn(async () => undefined),
    loadOlderMessages: vi.fn(async () => true),
    loadNewerMessages: vi.fn(async () => true),
    loadLatestMessages: vi.fn(async () => true),
    loadAround: vi.fn(async () => true),
  };
  const toasts: string[] = [];
  const slots = {
    messagesSlot: document.createElement("div"),
    typingSlot: document.createElement("div"),
    inputSlot: document.createElement("div"),
  };
  document.body.append(slots.messagesSlot, slots.typingSlot, slots.inputSlot);
  layOutListsIn(slots.messagesSlot);
  const ctrl = createChannelController({
    ws,
    api: {
      pinMessage: vi.fn(),
      unpinMessage: vi.fn(),
      uploadFile: vi.fn(async (f: File) => ({ id: 9, url: "/files/9", filename: f.name })),
    },
    msgCtrl,
    pendingDeleteManager: createPendingDeleteManager(),
    typingLimiter: { tryConsume: () => true },
    showToast: (t) => toasts.push(t),
    getCurrentUserId: () => 1,
    slots,
    unsentTexts: new Map(),
    ...extra,
  });
  const editor = () => slots.inputSlot.querySelector<HTMLElement>('[data-testid="msg-textarea"]')!;
  const type = (text: string) => {
    editor().textContent = text;
    editor().dispatchEvent(new Event("input"));
  };
  const enter = () => editor().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  const finish = () => {
    ctrl.destroyChannel();
    vi.clearAllTimers();
  };
  return {
    ctrl,
    ws,
    frames,
    toasts,
    slots,
    editor,
    type,
    enter,
    reconnect: () => stateListener("connected"),
    msgCtrl,
    finish,
  };
}

describe("channel controller", { timeout: 30000 }, () => {
  // The placeholder isolates the name (no markup in an attribute): a right-to-left name keeps its punctuation.
  it.each([
    ["a channel", "general", "text", "Message #\u2068general\u2069", "Message #general"],
    ["a direct conversation", "alice", "dm", "Message @\u2068alice\u2069", "Message @alice"],
    ["a right-to-left name", "ערוץ 2 (חדש)!", "text", "Message #\u2068ערוץ 2 (חדש)!\u2069", "Message #ערוץ 2 (חדש)!"],
  ])("names %s in the composer's placeholder", (_what, name, type, placeholder, label) => {
    const t = setup();
    t.ctrl.mountChannel(1, name, type);
    expect([t.editor().getAttribute("data-placeholder"), t.editor().getAttribute("aria-label")]).toEqual([
      placeholder,
      label,
    ]);
    t.finish();
  });

  it("follows a rename of the shown channel in placeholder and welcome without a remount", async () => {
    const t = setup();
    t.ctrl.mountChannel(1, "general", "text");
    setMessages(1, [], false);
    await Promise.resolve();
    vi.advanceTimersByTime(50);
    const title = () => t.slots.messagesSlot.querySelector(".channel-welcome-title")?.textContent;
    expect(title()).toBe("Welcome to #general!");
    t.ctrl.renameChannel(2, "elsewhere");
    t.ctrl.renameChannel(1, "lobby");
    expect(t.editor().getAttribute("data-placeholder")).toBe("Message #\u2068lobby\u2069");
    expect(t.editor().getAttribute("aria-label")).toBe("Message #lobby");
    expect(title()).toBe("Welcome to #lobby!");
    expect(t.frames.filter((f) => f.type === "channel_focus")).toHaveLength(1);
    t.finish();
  });

  it("focuses once per channel and sends with an optimistic copy that fails at 30 s", async () => {
    const t = setup();
    t.ctrl.mountChannel(1, "general", "text");
    t.ctrl.mountChannel(1, "general", "text");
    expect(t.frames.filter((f) => f.type === "channel_focus")).toHaveLength(1);
    t.type("hello");
    t.enter();
    const send = t.frames.find((f) => f.type === "chat_send")!;
    expect(send.payload).toEqual({ channel_id: 1, content: "hello", reply_to: null, attachments: [] });
    expect(selectChannelMessages(1)[0]).toMatchObject({ status: "sending", correlationId: send.id, content: "hello" });
    expect(t.editor().textContent).toBe("");
    vi.advanceTimersByTime(30000);
    expect(selectChannelMessages(1)[0].status).toBe("failed");
    t.finish();
  });

  it("turns an acknowledged send into sent, and a retry sends anew with its attachments", async () => {
    const t = setup();
    t.ctrl.mountChannel(1, "general", "text");
    t.type("first");
    t.enter();
    confirmSend(t.frames.at(-1)!.id, 50, "2026-03-02T10:00:00Z");
    expect(selectChannelMessages(1)[0]).toMatchObject({ id: 50, status: "sent" });
    vi.advanceTimersByTime(30000);
    expect(selectChannelMessages(1)[0].status).toBe("sent");

    const input = t.slots.inputSlot.querySelector<HTMLInputElement>('input[type="file"]')!;
    Object.defineProperty(input, "files", {
      value: [new File(["x"], "a.txt", { type: "text/plain" })],
      configurable: true,
    });
    input.dispatchEvent(new Event("change"));
    await vi.advanceTimersByTimeAsync(0);
    t.type("with file");
    t.enter();
    const first = t.frames.at(-1)!;
    const files = [{ id: 9, url: "/files/9", filename: "a.txt" }];
    expect(first.payload.attachments).toEqual(files);
    vi.advanceTimersByTime(30000);
    await vi.advanceTimersToNextFrame();
    messagesStore.flush();
    t.slots.messagesSlot.querySelector<HTMLButtonElement>(".msg-retry-btn")!.click();
    // The latest page comes first: the first attempt is not in it.
    expect(t.msgCtrl.loadLatestMessages).toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(0);
    const retry = t.frames.at(-1)!;
    expect(retry).toMatchObject({ type: "chat_send", payload: { content: "with file", attachments: files } });
    expect(retry.id).not.toBe(first.id);
    expect(selectChannelMessages(1).filter((m) => m.content === "with file")).toHaveLength(1);
    t.finish();
  });

  it("a send the relay refuses shows failed at once, and its Retry sends it", async () => {
    const t = setup();
    t.ctrl.mountChannel(1, "general", "text");
    t.ws.refuses = true;
    t.type("lost in the gap");
    t.enter();
    await vi.advanceTimersByTimeAsync(0);
    expect(selectChannelMessages(1).map((m) => [m.content, m.status])).toEqual([["lost in the gap", "failed"]]);
    t.ws.refuses = false;
    await vi.advanceTimersToNextFrame();
    messagesStore.flush();
    t.slots.messagesSlot.querySelector<HTMLButtonElement>(".msg-retry-btn")!.click();
    expect(t.frames.filter((f) => f.type === "chat_send").map((f) => f.payload.content)).toEqual(["lost in the gap"]);
    expect(selectChannelMessages(1).map((m) => m.status)).toEqual(["sending"]);
    t.finish();
  });

  it("a Retry of a line the slow service took shows that one line and sends nothing again", async () => {
    const t = setup();
    t.ctrl.mountChannel(1, "general", "text");
    t.type("slow line");
    t.enter();
    vi.advanceTimersByTime(30000);
    await vi.advanceTimersToNextFrame();
    messagesStore.flush();
    const sends = () => t.frames.filter((f) => f.type === "chat_send").length;
    expect(sends()).toBe(1);
    // The service stored the first attempt and answered nothing yet: the latest page holds it.
    vi.mocked(t.msgCtrl.loadLatestMessages).mockImplementation(async () => {
      const line = { id: 60, channel_id: 1, content: "slow line", reply_to: null, attachments: [] };
      setMessages(
        1,
        [{ ...line, user: { id: 1, username: "me", avatar: null }, timestamp: new Date().toISOString() }],
        false,
      );
      return true;
    });
    const retry = t.slots.messagesSlot.querySelector<HTMLButtonElement>(".msg-retry-btn")!;
    retry.click();
    retry.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(sends()).toBe(1);
    expect(selectChannelMessages(1).map((m) => [m.id, m.content, m.status])).toEqual([[60, "slow line", "sent"]]);
    t.finish();
  });

  it("refuses to send while not connected and keeps the text", () => {
    const t = setup("reconnecting");
    t.ctrl.mountChannel(1, "general", "text");
    t.type("keep me");
    t.enter();
    expect(t.frames.some((f) => f.type === "chat_send")).toBe(false);
    expect(t.toasts).toContain("Not connected — message not sent");
    expect(t.editor().textContent).toBe("keep me");
    t.finish();
  });

  it("remounts on reconnection with a fresh focus, keeping the draft and the reply", () => {
    const t = setup();
    setMessages(
      1,
      [
        {
          id: 5,
          channel_id: 1,
          user: { id: 2, username: "bob", avatar: null },
          content: "hi",
          reply_to: null,
          attachments: [],
          timestamp: "2026-03-02T10:00:00Z",
        },
      ],
      false,
    );
    t.ctrl.mountChannel(1, "general", "text");
    t.type("draft");
    messageAction(t.slots.messagesSlot, "msg-reply-5")!.click();
    t.reconnect();
    expect(t.frames.filter((f) => f.type === "channel_focus")).toHaveLength(2);
    expect(t.editor().textContent).toBe("draft");
    expect(t.slots.inputSlot.querySelector(".reply-bar.visible")!.textContent).toContain("Replying to @bob");
    t.finish();
  });

  it.each([
    ["reading older history, stays at the message read and loads around it", 2000, true],
    ["following the newest, stays there and loads the history anew", null, false],
  ])("on a reconnection %s", async (_what, scrollTo, detached) => {
    const t = setup();
    // Minutes apart, so that no two group and every item keeps one estimate.
    const at = (id: number) => new Date(Date.UTC(2026, 2, 2, 0, id * 6)).toISOString();
    setMessages(
      1,
      Array.from({ length: 300 }, (_, i) => ({ ...bobSays(300 - i, 1, `line ${300 - i}`), timestamp: at(300 - i) })),
      true,
    );
    t.ctrl.mountChannel(1, "general", "text");
    vi.advanceTimersToNextFrame();
    const container = () => t.slots.messagesSlot.querySelector<HTMLElement>(".messages-container")!;
    if (scrollTo !== null) {
      container().scrollTop = scrollTo;
      container().dispatchEvent(new Event("scroll"));
      vi.advanceTimersToNextFrame();
    }
    const before = { place: t.ctrl.messageList!.snapshot().at, top: container().scrollTop };
    expect(before.place !== null).toBe(detached);
    t.reconnect();
    vi.advanceTimersToNextFrame();
    expect(t.msgCtrl.loadMessages).toHaveBeenLastCalledWith(1, expect.any(AbortSignal), before.place?.id);
    expect(t.ctrl.messageList!.snapshot().at).toEqual(before.place);
    if (detached) expect(container().scrollTop).toBe(before.top);
    else expect(container().scrollHeight - container().scrollTop - container().clientHeight).toBeLessThan(8);
    // A message posted meanwhile joins the newest; the view stays where it is.
    addMessage({ ...bobSays(301, 1, "after the reconnect"), timestamp: at(301) });
    messagesStore.flush();
    expect(selectChannelMessages(1).at(-1)!.id).toBe(301);
    expect(t.ctrl.messageList!.snapshot().at).toEqual(before.place);
    t.finish();
  });

  it("builds the open channel again in a new language, keeping the draft and the reply", () => {
    const t = setup();
    setMessages(1, [bobSays(5, 1, "hi")], false);
    t.ctrl.mountChannel(1, "general", "text");
    t.type("draft");
    messageAction(t.slots.messagesSlot, "msg-reply-5")!.click();
    setLanguage("ru");
    try {
      t.ctrl.rebuild();
      expect(t.editor().getAttribute("data-placeholder")).toBe("Сообщение в #\u2068general\u2069");
      expect(t.editor().textContent).toBe("draft");
      expect(t.slots.inputSlot.querySelector(".reply-bar.visible")).not.toBeNull();
      pointAtMessage(t.slots.messagesSlot, 5);
      expect(t.slots.messagesSlot.querySelectorAll('[data-testid="msg-reply-5"]')).toHaveLength(1);
    } finally {
      setLanguage("en");
      t.finish();
    }
  });

  it("opens the moderation menu from a message's avatar and author name", () => {
    const onAuthorMenu = vi.fn();
    const t = setup("connected", { onAuthorMenu });
    t.ctrl.mountChannel(1, "general", "text");
    setMessages(
      1,
      [
        {
          id: 4,
          channel_id: 1,
          user: { id: 2, username: "bob", avatar: null },
          content: "hi",
          reply_to: null,
          attachments: [],
          timestamp: "2026-03-02T10:00:00Z",
        },
      ],
      false,
    );
    messagesStore.flush();
    for (const part of [".msg-avatar", ".msg-author"]) {
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 3, clientY: 4 });
      t.slots.messagesSlot.querySelector(`[data-message-id="4"] ${part}`)!.dispatchEvent(e);
      expect(e.defaultPrevented).toBe(true);
    }
    expect(onAuthorMenu.mock.calls).toEqual([
      [{ id: 2, username: "bob", role: "member" }, 3, 4],
      [{ id: 2, username: "bob", role: "member" }, 3, 4],
    ]);
    t.finish();
  });

  it("jumps to a search result once the channel's history has arrived", async () => {
    const t = setup();
    t.ctrl.mountChannel(2, "other", "text");
    const jump = t.ctrl.jumpToMessage(2, 5);
    setMessages(
      2,
      [
        {
          id: 5,
          channel_id: 2,
          user: { id: 2, username: "bob", avatar: null },
          content: "found",
          reply_to: null,
          attachments: [],
          timestamp: "2026-03-02T10:00:00Z",
        },
      ],
      false,
    );
    messagesStore.flush();
    await vi.advanceTimersToNextFrame();
    expect(await jump).toBe(true);
    expect(t.slots.messagesSlot.querySelector('[data-message-id="5"]')!.classList.contains("highlight-flash")).toBe(
      true,
    );
    t.finish();
  });

  it("says edited and deleted only when the echo confirms, and says so when none comes", () => {
    const t = setup();
    setMessages(
      1,
      [
        {
          id: 7,
          channel_id: 1,
          user: { id: 1, username: "me", avatar: null },
          content: "old",
          reply_to: null,
          attachments: [],
          timestamp: "2026-03-02T10:00:00Z",
        },
      ],
      false,
    );
    t.ctrl.mountChannel(1, "general", "text");
    const del = () => messageAction(t.slots.messagesSlot, "msg-delete-7")!.click();
    del();
    expect(t.toasts.at(-1)).toBe("Click delete again to confirm");
    del();
    expect(t.frames.at(-1)!.type).toBe("chat_delete");
    expect(t.toasts).not.toContain("Message deleted");
    vi.advanceTimersByTime(30000);
    expect(t.toasts.at(-1)).toBe("Message not deleted: no answer from the server");

    messageAction(t.slots.messagesSlot, "msg-edit-7")!.click();
    t.type("new");
    t.enter();
    expect(t.frames.at(-1)).toMatchObject({ type: "chat_edit", payload: { message_id: 7, content: "new" } });
    applyMessageEdit({ message_id: 7, channel_id: 1, content: "new", edited_at: "2026-03-02T10:01:00Z" });
    messagesStore.flush();
    expect(t.toasts.at(-1)).toBe("Message edited");
    t.finish();
  });

  it("confirms an edit and a delete by their echo once the message left the window, and not before", () => {
    const t = setup();
    setMessages(1, [bobSays(7, 1, "old", 1)], false);
    t.ctrl.mountChannel(1, "general", "text");
    messageAction(t.slots.messagesSlot, "msg-edit-7")!.click();
    t.type("new");
    t.enter();
    const del = () => messageAction(t.slots.messagesSlot, "msg-delete-7")!.click();
    del();
    del();
    // The window moves on: the message is no longer in it.
    messagesStore.setState((s) => ({
      ...s,
      messagesByChannel: new Map(s.messagesByChannel).set(1, [mapHistoryMessage(bobSays(900, 1, "elsewhere"))]),
    }));
    messagesStore.flush();
    expect(t.toasts.filter((x) => x.startsWith("Message "))).toEqual([]);
    applyMessageEdit({ message_id: 7, channel_id: 1, content: "new", edited_at: "2026-03-02T10:01:00Z" });
    markMessageDeleted({ message_id: 7, channel_id: 1 });
    messagesStore.flush();
    vi.advanceTimersByTime(30000);
    expect(t.toasts.filter((x) => x.startsWith("Message "))).toEqual(["Message edited", "Message deleted"]);
    t.finish();
  });

  it("loads around a search result the window does not hold, then jumps to it", async () => {
    const t = setup();
    setMessages(2, [bobSays(5, 2, "old")], true);
    t.ctrl.mountChannel(2, "other", "text");
    vi.mocked(t.msgCtrl.loadAround).mockImplementation(async (channelId, id) => {
      const ask = askPage(channelId, "around", id);
      return placeHistoryPage(ask, [bobSays(id, channelId, "found")], { start: false, reachesNewest: false }) !== null;
    });
    const jump = t.ctrl.jumpToMessage(2, 900);
    messagesStore.flush();
    await vi.advanceTimersToNextFrame();
    expect(await jump).toBe(true);
    expect(vi.mocked(t.msgCtrl.loadAround).mock.calls[0].slice(0, 2)).toEqual([2, 900]);
    t.finish();
  });

  it("right-click on an avatar inside a selection opens the author's menu, not Copy", () => {
    const onAuthorMenu = vi.fn();
    const showMenu = vi.fn();
    const t = setup("connected", { onAuthorMenu, showMenu });
    t.ctrl.mountChannel(1, "general", "text");
    setMessages(1, [bobSays(5, 1, "second"), bobSays(4, 1, "first")], false);
    messagesStore.flush();
    const first = t.slots.messagesSlot.querySelector('[data-message-id="4"] .msg-text')!;
    const second = t.slots.messagesSlot.querySelector('[data-message-id="5"] .msg-text')!;
    document.getSelection()!.setBaseAndExtent(first, 0, second, 1);
    const avatar = t.slots.messagesSlot.querySelector('[data-message-id="5"] .msg-avatar')!;
    avatar.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    expect([onAuthorMenu.mock.calls.length, showMenu.mock.calls.length]).toEqual([1, 0]);
    second.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    expect(showMenu).toHaveBeenCalledTimes(1);
    document.getSelection()!.removeAllRanges();
    t.finish();
  });
});

function bobSays(id: number, channelId: number, content: string, userId = 2) {
  return {
    id,
    channel_id: channelId,
    user: { id: userId, username: userId === 2 ? "bob" : "me", avatar: null },
    content,
    reply_to: null,
    attachments: [],
    timestamp: "2026-03-02T10:00:00Z",
  };
}
