import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getLogBuffer } from "../../base/logger";
import {
  ACK_TIMEOUT_MS,
  MESSAGE_WINDOW,
  addMessage,
  addOptimisticMessage,
  applyReactionUpdate,
  cancelAckTimer,
  confirmSend,
  initialMessagesState,
  markMessagesRead,
  markSendFailed,
  messagesStore,
  prependMessages,
  removePendingMessage,
  selectChannelMessages,
  selectHasMore,
  selectAtNewest,
  setMessages,
  startAckTimer,
  type Message,
} from "./messages";

const ME = { id: 5, username: "me", avatar: null };
const CH = 10;

function wire(id: number, extra: Record<string, unknown> = {}) {
  return {
    id,
    channel_id: CH,
    user: { id: 2, username: "other", avatar: null },
    content: `m${id}`,
    reply_to: null,
    attachments: [],
    timestamp: `t${id}`,
    ...extra,
  };
}

/** Ids lo..hi as a history page, newest first, as the service sends it. */
function page(lo: number, hi: number) {
  const out = [];
  for (let id = hi; id >= lo; id--) out.push(wire(id));
  return out;
}

const ids = () => selectChannelMessages(CH).map((m) => m.id);

/** The optimistic send as the channel controller runs it. */
function send(correlationId: string, content = "hello") {
  addOptimisticMessage(correlationId, CH, content, ME, null);
  startAckTimer(correlationId, ACK_TIMEOUT_MS, () => markSendFailed(correlationId));
}

function acknowledge(correlationId: string, messageId: number) {
  cancelAckTimer(correlationId);
  confirmSend(correlationId, messageId, "server-time");
}

const broadcast = (id: number, content = "hello") => addMessage(wire(id, { user: ME, content }));

beforeEach(() => {
  vi.useFakeTimers();
  messagesStore.setState(() => initialMessagesState());
});

describe("optimistic send", () => {
  it("send → ok → broadcast leaves one entry, sent", () => {
    send("c1");
    const optimistic = selectChannelMessages(CH)[0];
    expect(optimistic).toMatchObject({ status: "sending", correlationId: "c1" });
    expect(optimistic.id).toBeLessThan(0);
    acknowledge("c1", 42);
    broadcast(42);
    expect(selectChannelMessages(CH)).toEqual([
      expect.objectContaining({ id: 42, status: "sent", correlationId: "c1", timestamp: "t42" }),
    ]);
    vi.advanceTimersByTime(ACK_TIMEOUT_MS);
    expect(selectChannelMessages(CH)[0].status).toBe("sent");
  });

  it("turns failed when no acknowledgement comes within 30 s", () => {
    send("c1");
    vi.advanceTimersByTime(ACK_TIMEOUT_MS - 1);
    expect(selectChannelMessages(CH)[0].status).toBe("sending");
    vi.advanceTimersByTime(1);
    expect(selectChannelMessages(CH)[0].status).toBe("failed");
    expect(messagesStore.getState().pendingSends.size).toBe(0);
  });

  it.each([
    ["late ok, then broadcast", ["ok", "broadcast"]],
    ["late broadcast, then ok", ["broadcast", "ok"]],
    ["late broadcast alone", ["broadcast"]],
  ])("%s heals the failed copy into one sent message", (_name, order) => {
    addMessage(wire(40));
    send("c1");
    vi.advanceTimersByTime(ACK_TIMEOUT_MS);
    addMessage(wire(43)); // someone else wrote after the server took ours
    for (const step of order) {
      if (step === "ok") acknowledge("c1", 42);
      else broadcast(42);
    }
    expect(ids()).toEqual([40, 42, 43]);
    expect(selectChannelMessages(CH)[1]).toMatchObject({ status: "sent", correlationId: "c1" });
  });

  it("a broadcast ahead of its acknowledgement leaves one entry in the server's form", () => {
    send("c1");
    const attachments = [{ id: 7, url: "/u/7", filename: "a.png" }];
    addMessage(wire(42, { user: ME, content: "hello", attachments }));
    acknowledge("c1", 42);
    expect(selectChannelMessages(CH)).toEqual([
      expect.objectContaining({ id: 42, status: "sent", correlationId: "c1", attachments, timestamp: "t42" }),
    ]);
  });

  it("a retry replaces the failed copy: one copy, and it is the new send", () => {
    send("c1");
    vi.advanceTimersByTime(ACK_TIMEOUT_MS);
    removePendingMessage("c1");
    send("c2");
    acknowledge("c2", 50);
    broadcast(50);
    expect(selectChannelMessages(CH)).toEqual([
      expect.objectContaining({ id: 50, correlationId: "c2", status: "sent" }),
    ]);
  });

  it("optimistic ids keep decreasing", () => {
    const a = addOptimisticMessage("x", 1, "a", ME, null).id;
    const b = addOptimisticMessage("y", 2, "b", ME, null).id;
    expect(b).toBe(a - 1);
  });
});

describe("window of 500", () => {
  it("501 received messages keep the newest 500 and set hasMore", () => {
    for (let id = 1; id <= MESSAGE_WINDOW + 1; id++) addMessage(wire(id));
    expect(ids().length).toBe(MESSAGE_WINDOW);
    expect(ids()[0]).toBe(2);
    expect(selectHasMore(CH)).toBe(true);
    // The reconnect diagnosis reads one warning per arrival.
    const warnings = getLogBuffer().filter((e) => e.message === "[reconnect-diag] addMessage called");
    expect(warnings.at(-1)).toMatchObject({ level: "warn", data: { id: MESSAGE_WINDOW + 1, channelId: CH } });
  });

  it("prepending to a full window keeps the older page and the newest live messages", () => {
    setMessages(CH, page(101, 600), true);
    prependMessages(CH, page(51, 100), true);
    expect(ids()[0]).toBe(51);
    expect(ids()[ids().length - 1]).toBe(600);
    expect(selectHasMore(CH)).toBe(true);
    expect(selectAtNewest(CH)).toBe(true);
  });

  it("a prepend that fits keeps everything", () => {
    setMessages(CH, page(11, 20), true);
    prependMessages(CH, page(1, 10), false);
    expect(ids()).toEqual(Array.from({ length: 20 }, (_, i) => i + 1));
    expect(selectHasMore(CH)).toBe(false);
    expect(selectAtNewest(CH)).toBe(true);
  });

  it("setMessages with preserveHistory keeps a pending copy", () => {
    send("c1");
    setMessages(CH, page(1, 3), false);
    expect(ids().slice(0, 3)).toEqual([1, 2, 3]);
    expect(ids()[3]).toBeLessThan(0);
  });

  it("a window once handed out never changes: the next messages make a new one", () => {
    for (let id = 1; id <= MESSAGE_WINDOW; id++) addMessage(wire(id));
    const told: (readonly Message[])[] = [];
    const stop = messagesStore.subscribeSelector(
      (s) => s.messagesByChannel.get(CH)!,
      (list) => told.push(list),
    );
    const read = selectChannelMessages(CH);
    addMessage(wire(MESSAGE_WINDOW + 1));
    addMessage(wire(MESSAGE_WINDOW + 2));
    messagesStore.flush();
    addMessage(wire(MESSAGE_WINDOW + 3));
    messagesStore.flush();
    const ends = (list: readonly Message[]) => [list[0].id, list[list.length - 1].id, list.length];
    expect(ends(read)).toEqual([1, MESSAGE_WINDOW, MESSAGE_WINDOW]);
    expect(told.map(ends)).toEqual([
      [3, MESSAGE_WINDOW + 2, MESSAGE_WINDOW],
      [4, MESSAGE_WINDOW + 3, MESSAGE_WINDOW],
    ]);
    stop();
  });

  it("a message already known from history is ignored", () => {
    setMessages(CH, page(1, 3), false);
    const before = messagesStore.getState();
    addMessage(wire(2, { content: "changed" }));
    expect(messagesStore.getState()).toBe(before);
  });
});

describe("reactions and read marks", () => {
  it("remove at count 1 drops the reaction", () => {
    setMessages(CH, [wire(1, { reactions: [{ emoji: "👍", count: 1, me: true }] })], false);
    applyReactionUpdate({ channel_id: CH, message_id: 1, user_id: ME.id, emoji: "👍", action: "remove" }, ME.id);
    expect(selectChannelMessages(CH)[0].reactions).toEqual([]);
    applyReactionUpdate({ channel_id: CH, message_id: 1, user_id: 3, emoji: "🎉", action: "add" }, ME.id);
    applyReactionUpdate({ channel_id: CH, message_id: 1, user_id: ME.id, emoji: "🎉", action: "add" }, ME.id);
    expect(selectChannelMessages(CH)[0].reactions).toEqual([{ emoji: "🎉", count: 2, me: true }]);
  });

  it("markMessagesRead turns only sent own messages up to the id into read", () => {
    send("a");
    acknowledge("a", 1);
    send("b");
    acknowledge("b", 2);
    send("c"); // still sending
    send("d");
    vi.advanceTimersByTime(ACK_TIMEOUT_MS); // c and d fail
    markMessagesRead(CH, 1, ME.id);
    expect(selectChannelMessages(CH).map((m) => m.status)).toEqual(["read", "sent", "failed", "failed"]);
    const before = messagesStore.getState();
    markMessagesRead(CH, 1, ME.id);
    expect(messagesStore.getState()).toBe(before);
  });
});
