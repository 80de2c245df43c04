import fc from "fast-check";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getLogBuffer } from "../../base/logger";
import { propertyOptions } from "../../testing/property-runs";
import { placeLive, type ChannelHistory } from "./history-runs";
import { splitOwnCopies } from "./send-lifecycle";
import {
  ACK_TIMEOUT_MS,
  MESSAGE_WINDOW,
  addMessage,
  addOptimisticMessage,
  applyMessageEdit,
  applyReactionUpdate,
  cancelAckTimer,
  liveChangeMark,
  markMessageDeleted,
  reconcilePage,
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
  selectHistory,
  setMessages,
  setReadingPlace,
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

  it("a live message lands as the runs place it, in place or not, over any sequence of arrivals, sends and reading places", () => {
    type Step =
      | { kind: "live"; count: number; gap: number }
      | { kind: "older"; back: number }
      | { kind: "send" }
      | { kind: "fail" }
      | { kind: "late" }
      | { kind: "read"; at: number | null };
    const step: fc.Arbitrary<Step> = fc.oneof(
      {
        arbitrary: fc.record({
          kind: fc.constant("live" as const),
          count: fc.integer({ min: 1, max: 400 }),
          gap: fc.integer({ min: 1, max: 3 }),
        }),
        weight: 4,
      },
      fc.record({ kind: fc.constant("older" as const), back: fc.integer({ min: 1, max: 600 }) }),
      fc.record({ kind: fc.constant("send" as const) }),
      fc.record({ kind: fc.constant("fail" as const) }),
      fc.record({ kind: fc.constant("late" as const) }),
      {
        arbitrary: fc.record({
          kind: fc.constant("read" as const),
          at: fc.option(fc.integer({ min: 0, max: 999 }), { nil: null }),
        }),
        weight: 2,
      },
    );
    /** What the runs make of a live message (no own copy it could be), over plain entries. */
    const entries = (xs: number[]) => xs.map((id) => ({ id, status: null }) as unknown as Message);
    function placed(model: { ids: number[]; history: ChannelHistory }, id: number) {
      const { server, own } = splitOwnCopies(entries(model.ids));
      const out = placeLive(server, model.history, entries([id])[0]);
      return { ids: [...out.list.map((m) => m.id), ...own.map((m) => m.id)], history: out.history };
    }
    fc.assert(
      fc.property(fc.array(step, { minLength: 4, maxLength: 25, size: "max" }), (steps) => {
        messagesStore.setState(() => initialMessagesState());
        let newest = 0;
        let sends = 0;
        for (const st of steps) {
          const handedOut = [...selectChannelMessages(CH)];
          const held = selectChannelMessages(CH);
          if (st.kind === "live" || st.kind === "older") {
            const arriving: number[] = [];
            if (st.kind === "live") for (let k = 0; k < st.count; k++) arriving.push((newest += st.gap));
            else if (newest - st.back > 0 && !ids().includes(newest - st.back)) arriving.push(newest - st.back);
            // The model runs over plain lists; the store sees the arrivals back to back.
            let model = { ids: ids(), history: selectHistory(CH) };
            for (const id of arriving) model = placed(model, id);
            for (const id of arriving) addMessage(wire(id));
            expect(ids()).toEqual(model.ids);
            expect(selectHistory(CH)).toEqual(model.history);
          } else if (st.kind === "send") {
            send(`c${++sends}`);
          } else if (st.kind === "fail") {
            if (sends > 0) markSendFailed(`c${sends}`);
          } else if (st.kind === "late") {
            const failed = () => selectChannelMessages(CH).filter((m) => m.status === "failed").length;
            const before = failed();
            broadcast((newest += 1));
            // The broadcast is the failed copy, healed.
            expect(failed()).toBe(Math.max(0, before - 1));
          } else {
            const list = selectChannelMessages(CH).filter((m) => m.id > 0);
            setReadingPlace(CH, st.at === null || list.length === 0 ? null : list[st.at % list.length].id);
          }
          // What was handed out before the step never changes.
          expect(held).toEqual(handedOut);
        }
      }),
      propertyOptions(63, 12),
    );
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

describe("live changes", () => {
  const edit = () => applyMessageEdit({ message_id: 2, channel_id: CH, content: "edited", edited_at: "e1" });
  const remove = () => markMessageDeleted({ message_id: 2, channel_id: CH });
  const react = () =>
    applyReactionUpdate({ channel_id: CH, message_id: 2, user_id: 7, emoji: "👍", action: "add" }, ME.id);
  const shown = (m: { content: string; deleted?: boolean; reactions?: { emoji: string; count: number }[] }) => ({
    content: m.content,
    deleted: Boolean(m.deleted),
    reactions: (m.reactions ?? []).map((r) => [r.emoji, r.count]),
  });

  it.each([
    ["an edit", edit, { content: "edited", deleted: false, reactions: [] }, false],
    ["a deletion", remove, { content: "m2", deleted: true, reactions: [] }, false],
    ["a reaction", react, { content: "m2", deleted: false, reactions: [["👍", 1]] }, true],
  ])(
    "%s shows in the window and in a page asked before it, and not in one asked after",
    (_what, change, after, unsure) => {
      setMessages(CH, page(1, 3), false);
      const askedBefore = liveChangeMark();
      change();
      expect(shown(selectChannelMessages(CH)[1])).toEqual(after);
      const before = reconcilePage(CH, [wire(2)], askedBefore);
      expect([shown(before.messages[0]), before.unsure]).toEqual([after, unsure]);
      const later = reconcilePage(CH, [wire(2)], liveChangeMark());
      expect([shown(later.messages[0]), later.unsure]).toEqual([shown(wire(2)), false]);
    },
  );

  it("keeps an edit and a deletion behind many reactions, and a page of another channel as it is", () => {
    const askedBefore = liveChangeMark();
    edit();
    remove();
    for (let i = 0; i < 30; i++) react();
    const [m] = reconcilePage(CH, [wire(2)], askedBefore).messages;
    expect([m.content, m.deleted]).toEqual(["edited", true]);
    expect(reconcilePage(CH + 1, [wire(2, { channel_id: CH + 1 })], askedBefore).messages[0].content).toBe("m2");
  });
});
