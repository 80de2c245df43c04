import { afterEach, describe, expect, it, vi } from "vitest";
import { openDB } from "idb";
import { clearLogBuffer, getLogBuffer } from "../base/logger";
import {
  closeMessageCache,
  destroyMessageCache,
  loadChannel,
  loadChannelRuns,
  openMessageCache,
  putMessages,
  removeMessage,
  setLastRead,
  toCachedMessage,
  updateMessage,
  applyReactionUpdate,
  cacheArriving,
  ARRIVING_WRITE_MS,
  type CachedMessage,
} from "./message-cache";

const USER = 7;
const CH = 3;

function msg(id: number, extra: Partial<CachedMessage> = {}): CachedMessage {
  return toCachedMessage({
    id,
    channel_id: CH,
    user: { id: 1, username: "u", avatar: null },
    content: `m${id}`,
    reply_to: null,
    attachments: [],
    timestamp: "t",
    ...extra,
  });
}

function range(lo: number, hi: number): CachedMessage[] {
  return Array.from({ length: hi - lo + 1 }, (_, i) => msg(lo + i));
}

async function meta(channelId = CH, user = USER) {
  const db = await openDB(`zorvane-msgcache-a.test-${user}`, 1);
  try {
    return await db.get("channelMeta", channelId);
  } finally {
    db.close();
  }
}

afterEach(async () => {
  await destroyMessageCache();
  closeMessageCache();
});

async function runsOf(channelId = CH): Promise<number[][]> {
  return (await loadChannelRuns(channelId)).map((run) => [run[0].id, run[run.length - 1].id]);
}

describe("message cache", () => {
  it.each([
    [
      "two writes apart stay two runs",
      [[range(1, 3)], [range(6, 7)]],
      [
        [1, 3],
        [6, 7],
      ],
    ],
    ["an overlapping write joins its run", [[range(1, 3)], [range(3, 5)]], [[1, 5]]],
    ["a write that follows an id of a run joins it", [[range(1, 3)], [range(4, 5), { after: 3 }]], [[1, 5]]],
    [
      "a write that meets two runs joins them",
      [[range(1, 3)], [range(6, 7)], [range(4, 5), { after: 3, before: 6 }]],
      [[1, 7]],
    ],
    [
      "adjacent ids without a link stay apart",
      [[range(1, 3)], [range(4, 5)]],
      [
        [1, 3],
        [4, 5],
      ],
    ],
  ] as const)("%s", async (_name, writes, runs) => {
    await openMessageCache(USER, "a.test");
    for (const [messages, link] of writes) await putMessages(CH, messages, link);
    expect(await runsOf()).toEqual(runs);
  });

  it("past the limit the oldest go, whatever the read position: the newest end stays", async () => {
    expect(await openMessageCache(USER, "a.test")).toBe(true);
    await putMessages(CH, range(1, 300));
    await putMessages(CH, range(400, 600));
    await setLastRead(CH, 250);
    await putMessages(CH, [msg(601)], { after: 600 });
    expect(await runsOf()).toEqual([
      [3, 300],
      [400, 601],
    ]);
    expect(await meta()).toMatchObject({ lastReadCachedId: 250, oldestCachedId: 3, newestCachedId: 601 });
    // Arriving messages follow the run they continue; one that follows nothing cached begins a run.
    cacheArriving(msg(602), 601);
    cacheArriving(msg(700), null);
    expect(await runsOf()).toEqual([
      [5, 300],
      [400, 602],
      [700, 700],
    ]);
  });

  it("records cached without runs are dropped at the next write: nothing says they have no hole", async () => {
    await openMessageCache(USER, "a.test");
    const db = await openDB(`zorvane-msgcache-a.test-${USER}`, 1);
    await db.put("messages", msg(1));
    await db.put("messages", msg(5));
    await db.put("channelMeta", { channelId: CH, lastReadCachedId: 0, oldestCachedId: 1, newestCachedId: 5 });
    db.close();
    expect(await loadChannel(CH)).toEqual([]);
    await putMessages(CH, range(9, 10));
    expect((await loadChannel(CH)).map((m) => m.id)).toEqual([9, 10]);
  });

  it("never stores optimistic or deleted messages", async () => {
    await openMessageCache(USER, "a.test");
    await putMessages(CH, [msg(-1), { ...msg(2), deleted: true }, msg(3)]);
    expect((await loadChannel(CH)).map((m) => m.id)).toEqual([3]);
  });

  it("setLastRead never goes down", async () => {
    await openMessageCache(USER, "a.test");
    await putMessages(CH, range(1, 3));
    await setLastRead(CH, 2);
    await setLastRead(CH, 1);
    expect(await meta()).toMatchObject({ lastReadCachedId: 2, oldestCachedId: 1, newestCachedId: 3 });
  });

  it("edits merge, and a removal leaves its run whole", async () => {
    await openMessageCache(USER, "a.test");
    await putMessages(CH, range(1, 3));
    await updateMessage(CH, 3, { content: "new", edited_at: "e" });
    await updateMessage(CH, 99, { content: "ghost" });
    await removeMessage(CH, 2);
    await putMessages(CH, [msg(4)], { after: 3 });
    expect((await loadChannel(CH)).map((m) => m.id)).toEqual([1, 3, 4]);
    expect(await runsOf()).toEqual([[1, 4]]);
    await putMessages(CH, [msg(3)]);
    await updateMessage(CH, 3, { content: "new" });
    expect((await loadChannel(CH))[1]).toMatchObject({ id: 3, content: "new", channel_id: CH });
  });

  it("a reaction change counts on the cached copy as on the store's; an uncached message stays absent", async () => {
    await openMessageCache(USER, "a.test");
    await putMessages(CH, [{ ...msg(1), reactions: [{ emoji: "👍", count: 2, me: false }] }]);
    const change = (message_id: number, user_id: number, emoji: string, action: "add" | "remove") =>
      applyReactionUpdate({ channel_id: CH, message_id, user_id, emoji, action }, USER);
    await change(1, USER, "👍", "add");
    await change(1, 9, "❤️", "add");
    await change(1, 9, "❤️", "remove");
    await change(1, 9, "🔥", "remove");
    await change(2, 9, "👍", "add");
    const rows = await loadChannel(CH);
    expect(rows.map((m) => [m.id, m.reactions])).toEqual([[1, [{ emoji: "👍", count: 3, me: true }]]]);
  });

  it("keeps one database per host and user", async () => {
    await openMessageCache(USER, "a.test");
    await putMessages(CH, [msg(1)]);
    expect(await openMessageCache(USER, "a.test")).toBe(true);
    expect(await loadChannel(CH)).toHaveLength(1);
    await openMessageCache(8, "a.test");
    expect(await loadChannel(CH)).toEqual([]);
    // The same user id on another host is another account: its channel N is not this one's.
    await openMessageCache(USER, "b.test:8443");
    expect(await loadChannel(CH)).toEqual([]);
    const names = (await indexedDB.databases()).map((d) => d.name);
    expect(names).toEqual(
      expect.arrayContaining([
        "zorvane-msgcache-a.test-7",
        "zorvane-msgcache-a.test-8",
        "zorvane-msgcache-b.test%3A8443-7",
      ]),
    );
    await openMessageCache(8, "a.test");
    expect(await destroyMessageCache()).toBe(true);
    expect((await indexedDB.databases()).map((d) => d.name)).not.toContain("zorvane-msgcache-a.test-8");
    await openMessageCache(USER, "a.test");
    expect(await loadChannel(CH)).toHaveLength(1);
  });

  it("writes a message after a quiet while at once, and those soon after in one transaction, whatever channels they land in", async () => {
    await openMessageCache(USER, "a.test");
    const transaction = vi.spyOn(IDBDatabase.prototype, "transaction");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    try {
      cacheArriving({ ...msg(10), channel_id: 1 });
      vi.advanceTimersByTime(0);
      expect(transaction).toHaveBeenCalledTimes(1);
      for (const channel of [1, 2, 1, 3, 2]) {
        vi.advanceTimersByTime(ARRIVING_WRITE_MS / 10);
        cacheArriving({ ...msg(10 + channel), channel_id: channel });
      }
      cacheArriving({ ...msg(20), channel_id: 3 });
      vi.advanceTimersByTime(ARRIVING_WRITE_MS / 2 - 1);
      expect(transaction).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(1);
    } finally {
      vi.useRealTimers();
    }
    const transactions = transaction.mock.calls.length;
    transaction.mockRestore();
    expect(transactions).toBe(2);
    expect((await loadChannel(1)).map((m) => m.id)).toEqual([10, 11]);
    expect((await loadChannel(2)).map((m) => m.id)).toEqual([12]);
    expect((await loadChannel(3)).map((m) => m.id)).toEqual([13, 20]);
    expect(await meta(3)).toMatchObject({ oldestCachedId: 13, newestCachedId: 20 });
  });

  it("does nothing without an open database", async () => {
    await putMessages(CH, [msg(1)]);
    expect(await loadChannel(CH)).toEqual([]);
    expect(await destroyMessageCache()).toBe(false);
  });
});

describe("failing writes", () => {
  it("an aborted transaction is logged once and leaves no unhandled rejection", async () => {
    const unhandled: unknown[] = [];
    const onUnhandled = (reason: unknown) => unhandled.push(reason);
    process.on("unhandledRejection", onUnhandled);
    const original = IDBObjectStore.prototype.put;
    // Storage full: the first write fails the whole transaction.
    IDBObjectStore.prototype.put = function (this: IDBObjectStore, ...args: Parameters<IDBObjectStore["put"]>) {
      const request = original.apply(this, args);
      this.transaction.abort();
      return request;
    };
    try {
      expect(await openMessageCache(USER, "a.test")).toBe(true);
      clearLogBuffer();
      await putMessages(CH, range(1, 3));
      await new Promise((resolve) => setTimeout(resolve, 0));
    } finally {
      IDBObjectStore.prototype.put = original;
      process.off("unhandledRejection", onUnhandled);
    }
    expect(getLogBuffer().filter((e) => e.message === "putMessages failed")).toHaveLength(1);
    expect(unhandled).toEqual([]);
  });
});
