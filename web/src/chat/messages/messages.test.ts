import { describe, expect, it, vi } from "vitest";
import { resetStoresForTesting } from "../../base/store";
import {
  closeMessageCache,
  destroyMessageCache,
  loadChannel,
  loadChannelRuns,
  openMessageCache,
  putMessages,
} from "../../link/message-cache";
import { setAuthenticated } from "../../link/stores/auth";
import { channelsStore, setChannels } from "../../link/stores/channels";
import {
  addOptimisticMessage,
  applyMessageEdit,
  applyReactionUpdate,
  clearLoadedChannels,
  markMessageDeleted,
  markSendFailed,
  messagesStore,
  prependMessages,
  selectChannelMessages,
  selectAtNewest,
  selectHistory,
  setMessages,
  type HistoryMessage,
} from "../../link/stores/messages";
import { gapsOf } from "../../link/stores/history-runs";
import { createMessageController, type HistoryApi } from "./message-controller";
import { createPendingDeleteManager } from "./pending-delete";

const wire = (id: number, userId = 2): HistoryMessage => ({
  id,
  channel_id: 1,
  user: { id: userId, username: `u${userId}`, avatar: null },
  content: `m${id}`,
  reply_to: null,
  attachments: [],
  timestamp: new Date(Date.UTC(2026, 2, 2, 10, 0, 0, id)).toISOString(),
});

// The service's pages: newest first, or oldest first after a cursor.
function fakeApi(newest: number): HistoryApi & { calls: unknown[] } {
  const calls: unknown[] = [];
  return {
    calls,
    async getMessages(_channelId, query) {
      calls.push(query);
      const limit = query.limit ?? 50;
      const all = Array.from({ length: newest }, (_, i) => wire(i + 1));
      if (query.after) {
        const after = all.filter((m) => m.id > query.after!);
        return { messages: after.slice(0, limit), has_more: after.length > limit };
      }
      const before = all.filter((m) => !query.before || m.id < query.before).reverse();
      return { messages: before.slice(0, limit), has_more: before.length > limit };
    },
  };
}

describe("message controller", () => {
  it("seeds from the cache and pages forward once: the rest loads as the user reads down to it", async () => {
    await openMessageCache(1, "a.test");
    await putMessages(1, Array.from({ length: 20 }, (_, i) => wire(i + 1)) as never);
    const api = fakeApi(470);
    const ctrl = createMessageController({ api, showError: vi.fn() });
    await ctrl.loadMessages(1, new AbortController().signal);
    expect(selectChannelMessages(1).map((m) => m.id)).toEqual(range(1, 220));
    expect(api.calls).toEqual([{ after: 20, limit: 200 }]);
    expect(gapsOf(selectHistory(1))).toEqual([{ after: 220, before: null }]);
    while (!selectAtNewest(1)) await ctrl.loadNewerMessages(1, new AbortController().signal);
    expect(selectChannelMessages(1).at(-1)!.id).toBe(470);
    expect((await loadChannel(1)).length).toBe(470);
    closeMessageCache();
  });

  it("brings cached messages in view up to date: reactions added since they were cached show", async () => {
    await openMessageCache(1, "a.test");
    await putMessages(9, [wire(1), wire(2)] as never);
    const reactions = [{ emoji: "👍", count: 18, me: true }];
    const api: HistoryApi = {
      getMessages: async (_id, query) =>
        query.after
          ? { messages: [], has_more: false }
          : { messages: [{ ...wire(2), reactions }, wire(1)], has_more: false },
    };
    await createMessageController({ api, showError: vi.fn() }).loadMessages(9, new AbortController().signal);
    expect(selectChannelMessages(9).map((m) => [m.id, m.reactions])).toEqual([
      [1, []],
      [2, reactions],
    ]);
    expect((await loadChannel(9)).find((m) => m.id === 2)!.reactions).toEqual(reactions);
    closeMessageCache();
  });

  it("writes nothing when aborted, and shows a failure only without a seed", async () => {
    const controller = new AbortController();
    const api = fakeApi(10);
    const pending = createMessageController({ api, showError: vi.fn() }).loadMessages(1, controller.signal);
    controller.abort();
    await pending;
    expect(messagesStore.getState().messagesByChannel.has(1)).toBe(false);
    const showError = vi.fn();
    await createMessageController({
      api: { getMessages: () => Promise.reject(new Error("down")) },
      showError,
    }).loadMessages(1, new AbortController().signal);
    expect(showError).toHaveBeenCalledWith("Failed to load messages");
  });

  it("asks the page after a cursor once while it is on its way, as the gap below a seed and the catch-up both do", async () => {
    const api = fakeApi(700);
    const ctrl = createMessageController({ api, showError: vi.fn() });
    const signal = new AbortController().signal;
    await ctrl.loadAround(1, 100, signal);
    const asked = api.calls.length;
    expect(await Promise.all([ctrl.loadNewerMessages(1, signal, 125), ctrl.loadNewerMessages(1, signal, 125)])).toEqual(
      [true, true],
    );
    expect(api.calls.slice(asked)).toEqual([{ after: 125, limit: 50 }]);
    // Another mount's ask is its own.
    await ctrl.loadNewerMessages(1, new AbortController().signal, 175);
    await ctrl.loadNewerMessages(1, new AbortController().signal, 175);
    expect(api.calls.slice(asked + 1)).toEqual([
      { after: 175, limit: 50 },
      { after: 175, limit: 50 },
    ]);
  });

  it("a forward page whose cursor the window no longer holds is dropped", async () => {
    const api = fakeApi(700);
    const ctrl = createMessageController({ api, showError: vi.fn() });
    const signal = new AbortController().signal;
    await ctrl.loadAround(1, 100, signal);
    let release = (): void => undefined;
    const slow: HistoryApi = {
      getMessages: (id, query) =>
        new Promise((resolve) => (release = () => void api.getMessages(id, query).then(resolve))),
    };
    const late = createMessageController({ api: slow, showError: vi.fn() }).loadNewerMessages(1, signal, 125);
    // The user jumps elsewhere, and a burst of live messages pushes the first page out meanwhile.
    await ctrl.loadAround(1, 600, signal);
    const { addMessage } = await import("../../link/stores/messages");
    for (let id = 701; id <= 1300; id++) addMessage(wire(id));
    release();
    expect(await late).toBe(false);
    const ids = selectChannelMessages(1).map((m) => m.id);
    expect([ids[0], ids.at(-1), ids.includes(125), ids.includes(126)]).toEqual([576, 1300, false, false]);
  });

  it.each([
    ["both unread are own", [wire(10, 1), wire(9, 1)], 2, 0],
    ["one is another's", [wire(10, 1), wire(9, 2)], 2, 2],
    ["the one counted is another's, before the own newest", [wire(10, 1), wire(9, 2)], 1, 1],
  ])("latest page, read up to 8: %s", async (_n, messages, unread, unreadAfter) => {
    setAuthenticated("t", { id: 1, username: "me" } as never, null, null);
    setChannels([{ id: 1, name: "general", type: "text", position: 0, last_read_message_id: 8 } as never]);
    channelsStore.setState((s) => ({
      ...s,
      channels: new Map(s.channels).set(1, { ...s.channels.get(1)!, unreadCount: unread }),
    }));
    const api: HistoryApi = { getMessages: async () => ({ messages, has_more: false }) };
    await createMessageController({ api, showError: vi.fn() }).loadMessages(1, new AbortController().signal);
    expect(channelsStore.getState().channels.get(1)!.unreadCount).toBe(unreadAfter);
  });
});

const ME = { id: 1, username: "me", avatar: null };
const range = (lo: number, hi: number): number[] => Array.from({ length: hi - lo + 1 }, (_, i) => lo + i);
const own = () =>
  selectChannelMessages(1)
    .filter((m) => m.id < 0)
    .map((m) => [m.content, m.status]);

describe("own copies through window changes", () => {
  const signal = new AbortController().signal;
  it.each<[string, (ctrl: ReturnType<typeof createMessageController>) => Promise<void>]>([
    [
      "a reconnect re-seeds from a cache of 500",
      async (ctrl) => {
        await openMessageCache(1, "a.test");
        await putMessages(1, range(1, 500).map(wire) as never);
        clearLoadedChannels();
        await ctrl.loadMessages(1, signal);
        await destroyMessageCache();
      },
    ],
    ["an older page goes into a full window", async (ctrl) => void (await ctrl.loadOlderMessages(1, signal))],
    ["the latest page joins the window", async (ctrl) => void (await ctrl.loadLatestMessages(1, signal))],
  ])("%s: the pending and the failed copy stay, Retry included", async (_name, change) => {
    setMessages(1, range(501, 1000).reverse().map(wire), true);
    addOptimisticMessage("failed", 1, "lost?", ME, null);
    markSendFailed("failed");
    addOptimisticMessage("pending", 1, "on its way", ME, null);
    await change(createMessageController({ api: fakeApi(1000), showError: vi.fn() }));
    expect(own()).toEqual([
      ["lost?", "failed"],
      ["on its way", "sending"],
    ]);
  });
});

describe("the cache never shows two ranges as one", () => {
  it("a channel far behind its cache keeps the cached run apart, with the gap after it shown", async () => {
    await openMessageCache(1, "a.test");
    await putMessages(1, range(1, 100).map(wire) as never);
    const ctrl = createMessageController({ api: fakeApi(2000), showError: vi.fn() });
    await ctrl.loadMessages(1, new AbortController().signal);
    expect(selectChannelMessages(1).map((m) => m.id)).toEqual(range(1, 300));
    expect(gapsOf(selectHistory(1))).toEqual([{ after: 300, before: null }]);
    await ctrl.loadLatestMessages(1, new AbortController().signal);
    expect(gapsOf(selectHistory(1))).toEqual([{ after: 300, before: 1951 }]);
    const runs = (await loadChannelRuns(1)).map((run) => [run[0].id, run.at(-1)!.id]);
    expect(runs).toEqual([
      [1, 300],
      [1951, 2000],
    ]);
    await destroyMessageCache();
  });
});

describe("a history page and the live changes while it was on its way", () => {
  it("keeps the deletion, the edit and the reaction that came after it was asked for, in the window and in the cache", async () => {
    await openMessageCache(1, "a.test");
    setMessages(1, [wire(3), wire(2), wire(1)], false);
    let answer = (): void => undefined;
    let reacted = false;
    // Asked after the changes, the service has them all.
    const slow: HistoryApi = {
      getMessages: () => {
        const counted = reacted;
        return new Promise((resolve) => {
          const three = { ...wire(3), reactions: counted ? [{ emoji: "🎉", count: 1, me: false }] : [] };
          const two = counted ? { ...wire(2), content: "edited", edited_at: "now" } : wire(2);
          answer = () => resolve({ messages: counted ? [three, two] : [three, two, wire(1)], has_more: false });
        });
      },
    };
    let asks = 0;
    const counting: HistoryApi = { getMessages: (...args) => (asks++, slow.getMessages(...args)) };
    const answered = (): boolean => asks === 2;
    const loading = createMessageController({ api: counting, showError: vi.fn() }).loadLatestMessages(
      1,
      new AbortController().signal,
    );
    markMessageDeleted({ channel_id: 1, message_id: 1 });
    applyMessageEdit({ channel_id: 1, message_id: 2, content: "edited", edited_at: "now" });
    applyReactionUpdate({ channel_id: 1, message_id: 3, user_id: 4, emoji: "🎉", action: "add" }, ME.id);
    reacted = true;
    // The page may or may not count the reaction: it is asked again, once the first answers.
    answer();
    await vi.waitFor(() => expect(answered()).toBe(true));
    answer();
    await loading;
    const shown = selectChannelMessages(1).map((m) => [m.id, m.deleted, m.content, m.reactions.length]);
    expect(shown).toEqual([
      [1, true, "m1", 0],
      [2, false, "edited", 0],
      [3, false, "m3", 1],
    ]);
    const cached = await loadChannel(1);
    expect(cached.map((m) => [m.id, m.content, (m.reactions ?? []).length])).toEqual([
      [2, "edited", 0],
      [3, "m3", 1],
    ]);
    await destroyMessageCache();
  });
});

describe("loads that overtake each other", () => {
  it.each([
    ["the latest page first", [1, 0]],
    ["the catch-up's page first", [0, 1]],
  ])(
    "the latest page asked during a catch-up lands, the overtaken catch-up gives nothing up: %s",
    async (_n, order) => {
      await openMessageCache(1, "a.test");
      await putMessages(1, range(1, 20).map(wire) as never);
      const base = fakeApi(300);
      const held: (() => void)[] = [];
      const slow: HistoryApi = {
        getMessages: (id, query) =>
          new Promise((resolve) => held.push(() => void base.getMessages(id, query).then(resolve))),
      };
      const ctrl = createMessageController({ api: slow, showError: vi.fn() });
      const signal = new AbortController().signal;
      const opening = ctrl.loadMessages(1, signal);
      await vi.waitFor(() => expect(held).toHaveLength(1));
      const jumping = ctrl.loadLatestMessages(1, signal);
      expect(held).toHaveLength(2);
      for (const i of order) {
        held[i]();
        await vi.waitFor(() => undefined);
        await new Promise((r) => setTimeout(r, 10));
      }
      await Promise.all([jumping, opening]);
      // The catch-up's page and the latest stand as two runs, the gap between them shown.
      expect(selectAtNewest(1)).toBe(true);
      expect(gapsOf(selectHistory(1))).toEqual([{ after: 220, before: 251 }]);
      expect(
        selectChannelMessages(1)
          .map((m) => m.id)
          .slice(-1),
      ).toEqual([300]);
      await destroyMessageCache();
    },
  );
});

describe("reading away from the newest", () => {
  it("a jump beyond the window loads around its target; live messages meanwhile stand after a gap, and the latest page joins them", async () => {
    await openMessageCache(1, "a.test");
    setMessages(1, range(1, 50).reverse().map(wire), true);
    const ctrl = createMessageController({ api: fakeApi(1000), showError: vi.fn() });
    await ctrl.loadAround(1, 600, new AbortController().signal);
    const ids = selectChannelMessages(1).map((m) => m.id);
    expect([ids.includes(576), ids.includes(600), ids.includes(625)]).toEqual([true, true, true]);
    const { addMessage } = await import("../../link/stores/messages");
    addMessage(wire(1001));
    expect(gapsOf(selectHistory(1))).toEqual([
      { after: 50, before: 576 },
      { after: 625, before: 1001 },
    ]);
    // The pages around a jump are cached as a run of their own.
    expect((await loadChannelRuns(1)).map((run) => [run[0].id, run.at(-1)!.id])).toEqual([[576, 625]]);
    await ctrl.loadLatestMessages(1, new AbortController().signal);
    expect(
      selectChannelMessages(1)
        .map((m) => m.id)
        .slice(-2),
    ).toEqual([1000, 1001]);
    expect(gapsOf(selectHistory(1))).toEqual([
      { after: 50, before: 576 },
      { after: 625, before: 951 },
    ]);
    await destroyMessageCache();
  });
});

describe("pending delete", () => {
  it.each([
    [4900, "confirmed"],
    [5100, "pending"],
  ])("a second click %i ms later is %s", (ms, expected) => {
    vi.useFakeTimers();
    const guard = createPendingDeleteManager();
    expect(guard.tryDelete(7)).toBe("pending");
    vi.advanceTimersByTime(ms);
    expect(guard.tryDelete(7)).toBe(expected);
    guard.cleanup();
  });
});
