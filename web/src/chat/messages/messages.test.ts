import { describe, expect, it, vi } from "vitest";
import { resetStoresForTesting } from "../../base/store";
import { closeMessageCache, loadChannel, openMessageCache, putMessages } from "../../link/message-cache";
import { setAuthenticated } from "../../link/stores/auth";
import { channelsStore, setChannels } from "../../link/stores/channels";
import {
  messagesStore,
  prependMessages,
  selectChannelMessages,
  selectHasNewer,
  setMessages,
  type HistoryMessage,
} from "../../link/stores/messages";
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
  it("seeds from the cache, then pages forward until the newest message", async () => {
    await openMessageCache(1, "a.test");
    await putMessages(1, Array.from({ length: 20 }, (_, i) => wire(i + 1)) as never);
    const api = fakeApi(470);
    await createMessageController({ api, showError: vi.fn() }).loadMessages(1, new AbortController().signal);
    const ids = selectChannelMessages(1).map((m) => m.id);
    expect(ids[ids.length - 1]).toBe(470);
    expect(api.calls).toEqual([
      { after: 20, limit: 200 },
      { after: 220, limit: 200 },
      { after: 420, limit: 200 },
    ]);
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

  it("pages forward from an older window to the newest, and drops a forward page the latest page overtook", async () => {
    const api = fakeApi(700);
    const ctrl = createMessageController({ api, showError: vi.fn() });
    const signal = new AbortController().signal;
    // A full window of 1..500 whose newest end gave way to an older page.
    setMessages(
      1,
      Array.from({ length: 500 }, (_, i) => wire(550 - i)),
      true,
    );
    prependMessages(
      1,
      Array.from({ length: 50 }, (_, i) => wire(50 - i)),
      false,
    );
    expect(selectHasNewer(1)).toBe(true);
    while (selectHasNewer(1)) await ctrl.loadNewerMessages(1, signal);
    const ids = selectChannelMessages(1).map((m) => m.id);
    expect(ids).toEqual(Array.from({ length: 500 }, (_, i) => 201 + i));

    // Back at the older window: a forward page still on its way when the latest page lands.
    resetStoresForTesting();
    setMessages(
      1,
      Array.from({ length: 500 }, (_, i) => wire(500 - i)),
      true,
    );
    messagesStore.setState((s) => ({ ...s, hasNewer: new Map(s.hasNewer).set(1, true) }));
    let release = (): void => undefined;
    const slow: HistoryApi = {
      getMessages: (id, query) =>
        new Promise((resolve) => (release = () => void api.getMessages(id, query).then(resolve))),
    };
    const late = createMessageController({ api: slow, showError: vi.fn() }).loadNewerMessages(1, signal);
    await ctrl.loadLatestMessages(1, signal);
    release();
    await late;
    expect(selectChannelMessages(1).map((m) => m.id)).toEqual(Array.from({ length: 50 }, (_, i) => 651 + i));
    expect(selectHasNewer(1)).toBe(false);
  });

  it.each([
    ["both unread are own", [wire(10, 1), wire(9, 1)], 0],
    ["one is another's", [wire(10, 1), wire(9, 2)], 2],
  ])("latest page: %s", async (_n, messages, unreadAfter) => {
    setAuthenticated("t", { id: 1, username: "me" } as never, null, null);
    setChannels([{ id: 1, name: "general", type: "text", position: 0, unread_count: 2 } as never]);
    channelsStore.setState((s) => ({
      ...s,
      channels: new Map(s.channels).set(1, { ...s.channels.get(1)!, unreadCount: 2 }),
    }));
    const api: HistoryApi = { getMessages: async () => ({ messages, has_more: false }) };
    await createMessageController({ api, showError: vi.fn() }).loadMessages(1, new AbortController().signal);
    expect(channelsStore.getState().channels.get(1)!.unreadCount).toBe(unreadAfter);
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
