import { afterEach, describe, expect, it, vi } from "vitest";
import { openDB } from "idb";
import { clearLogBuffer, getLogBuffer } from "../base/logger";
import {
  chooseEvictions,
  closeMessageCache,
  destroyMessageCache,
  loadChannel,
  openMessageCache,
  putMessages,
  removeMessage,
  setLastRead,
  toCachedMessage,
  updateMessage,
  applyReactionUpdate,
  cacheArriving,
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

describe("eviction order", () => {
  it.each([
    ["no read position: the oldest goes", range(1, 501).map((m) => m.id), 0, [1]],
    ["read position 250: the farthest (501) goes", range(1, 501).map((m) => m.id), 250, [501]],
    ["a tie at equal distance evicts the larger id", [1, 2, 3], 2, [3]],
    ["two over with a tie", [1, 2, 3, 4, 5], 3, [5, 1]],
  ])("%s", (_name, ids, lastRead, evicted) => {
    expect(chooseEvictions(ids, lastRead, ids.length - evicted.length)).toEqual(evicted);
  });
});

describe("message cache", () => {
  it("keeps 500 per channel around the read position", async () => {
    expect(await openMessageCache(USER, "a.test")).toBe(true);
    await putMessages(CH, range(1, 500));
    await setLastRead(CH, 250);
    await putMessages(CH, [msg(501)]);
    const ids = (await loadChannel(CH)).map((m) => m.id);
    expect(ids.length).toBe(500);
    expect(ids[0]).toBe(1);
    expect(ids[ids.length - 1]).toBe(500);
    expect(await meta()).toEqual({ channelId: CH, lastReadCachedId: 250, oldestCachedId: 1, newestCachedId: 500 });
  });

  it.each([
    ["no read position: the oldest go", 0],
    ["read in the middle: the farthest on either side go", 252],
    ["read at the oldest: the newest go", 1],
  ])(
    "a burst over the limit evicts as the full order would, reading only the run's ends (%s)",
    async (_n, lastRead) => {
      await openMessageCache(USER, "a.test");
      await putMessages(CH, range(1, 500));
      if (lastRead > 0) await setLastRead(CH, lastRead);
      const getAllKeys = vi.spyOn(IDBObjectStore.prototype, "getAllKeys");
      await putMessages(CH, range(501, 504));
      const counts = getAllKeys.mock.calls.map((call) => call[1]);
      getAllKeys.mockRestore();
      const all = range(1, 504).map((m) => m.id);
      const gone = new Set(chooseEvictions(all, lastRead));
      const kept = all.filter((id) => !gone.has(id));
      expect((await loadChannel(CH)).map((m) => m.id)).toEqual(kept);
      expect(await meta()).toEqual({
        channelId: CH,
        lastReadCachedId: lastRead,
        oldestCachedId: kept[0],
        newestCachedId: kept[kept.length - 1],
      });
      // Every key read is bounded: never the whole channel.
      expect(counts.length).toBeGreaterThan(0);
      for (const count of counts) expect(count).toBeLessThanOrEqual(5);
    },
  );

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

  it("edits merge and removals rewrite the bounds", async () => {
    await openMessageCache(USER, "a.test");
    await putMessages(CH, range(1, 3));
    await updateMessage(CH, 3, { content: "new", edited_at: "e" });
    await updateMessage(CH, 99, { content: "ghost" });
    await removeMessage(CH, 3);
    const rows = await loadChannel(CH);
    expect(rows.map((m) => m.id)).toEqual([1, 2]);
    expect(await meta()).toMatchObject({ oldestCachedId: 1, newestCachedId: 2 });
    await putMessages(CH, [msg(3)]);
    await updateMessage(CH, 3, { content: "new" });
    expect((await loadChannel(CH))[2]).toMatchObject({ id: 3, content: "new", channel_id: CH });
  });

  it("a reaction change counts on the cached copy as on the store's; an uncached message stays absent", async () => {
    await openMessageCache(USER, "a.test");
    await putMessages(CH, [{ ...msg(1), reactions: [{ emoji: "👍", count: 2, me: false }] }]);
    const change = (message_id: number, user_id: number, emoji: string, action: string) =>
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

  it("writes a burst of arriving messages in one transaction, whatever channels they land in", async () => {
    await openMessageCache(USER, "a.test");
    const transaction = vi.spyOn(IDBDatabase.prototype, "transaction");
    for (const channel of [1, 2, 1, 3, 2]) cacheArriving({ ...msg(10 + channel), channel_id: channel });
    cacheArriving({ ...msg(20), channel_id: 3 });
    await new Promise((resolve) => setTimeout(resolve, 0));
    const transactions = transaction.mock.calls.length;
    transaction.mockRestore();
    expect(transactions).toBe(1);
    expect((await loadChannel(1)).map((m) => m.id)).toEqual([11]);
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
