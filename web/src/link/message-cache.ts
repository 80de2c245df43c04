// Per-account message cache in IndexedDB (one database per host and user), so a channel opens at once while its newest
// messages are fetched. Best effort throughout: every failure is logged and the
// client goes on without the cache.
import { openDB, deleteDB, type DBSchema, type IDBPDatabase, type IDBPObjectStore, type IDBPTransaction } from "idb";
import { createLogger } from "../base/logger";
import type { ChatMessagePayload, ReactionUpdatePayload } from "./protocol";
import { applyReactionChange, type Reaction } from "./reaction-counts";
import { decodeEach } from "./wire/decode";
import { cachedMessageRecord, type WireCachedMessage } from "./wire/records";

const log = createLogger("msg-cache");

export const CACHE_LIMIT = 500;
const DB_PREFIX = "zorvane-msgcache-";

/** A message in wire form, as history pages carry it. */
export type CachedMessage = WireCachedMessage;

export interface ChannelMeta {
  channelId: number;
  lastReadCachedId: number;
  oldestCachedId: number;
  newestCachedId: number;
}

interface CacheSchema extends DBSchema {
  messages: { key: [number, number]; value: CachedMessage };
  channelMeta: { key: number; value: ChannelMeta };
}

type Db = IDBPDatabase<CacheSchema>;

let db: Db | null = null;
/** The database open: its host and user. */
let dbName: string | null = null;
// Each open or close starts a new generation; a slower, older open is discarded.
let generation = 0;

export function toCachedMessage(payload: ChatMessagePayload): CachedMessage {
  return { ...payload, reactions: [], pinned: false, edited_at: null, deleted: false };
}

// Messages as they arrive are written once per channel and burst, all channels of
// a burst in one transaction: a write of its own per message would read all its
// channel's keys every time, and a busy server's messages land in many channels at
// once. Every other use of the cache writes them first, so the cache sees the
// changes in their order.
const arriving = new Map<number, CachedMessage[]>();
let arrivingTimer: ReturnType<typeof setTimeout> | null = null;

/** Caches a message that just arrived, with the others of its burst. */
export function cacheArriving(payload: ChatMessagePayload): void {
  if (!db) return;
  const message = toCachedMessage(payload);
  const queued = arriving.get(payload.channel_id);
  if (queued) queued.push(message);
  else arriving.set(payload.channel_id, [message]);
  arrivingTimer ??= setTimeout(writeArriving, 0);
}

function writeArriving(): void {
  if (arrivingTimer !== null) clearTimeout(arrivingTimer);
  arrivingTimer = null;
  if (arriving.size === 0) return;
  const batches = [...arriving];
  arriving.clear();
  void put(batches);
}

function hasIndexedDb(): boolean {
  try {
    return typeof indexedDB !== "undefined" && indexedDB !== null;
  } catch {
    return false;
  }
}

/** One host's user N is not another host's: each has a database of its own. */
const databaseName = (host: string, userId: number): string => `${DB_PREFIX}${encodeURIComponent(host)}-${userId}`;

export async function openMessageCache(userId: number, host: string): Promise<boolean> {
  if (!hasIndexedDb()) {
    log.warn("IndexedDB unavailable — running without message cache");
    return false;
  }
  const name = databaseName(host, userId);
  if (db && dbName === name) return true;
  closeMessageCache();
  const mine = generation;
  try {
    const opened = await openDB<CacheSchema>(name, 1, {
      upgrade(database) {
        if (!database.objectStoreNames.contains("messages")) {
          database.createObjectStore("messages", { keyPath: ["channel_id", "id"] });
        }
        if (!database.objectStoreNames.contains("channelMeta")) {
          database.createObjectStore("channelMeta", { keyPath: "channelId" });
        }
      },
    });
    if (mine !== generation) {
      opened.close();
      return false;
    }
    db = opened;
    dbName = name;
    log.info("message cache opened", { userId, name });
    return true;
  } catch (error) {
    log.warn("Failed to open message cache", { userId, error });
    if (mine === generation) {
      db = null;
      dbName = null;
    }
    return false;
  }
}

export function closeMessageCache(): void {
  writeArriving();
  generation++;
  try {
    db?.close();
  } catch (error) {
    log.warn("close() threw (ignored)", { error });
  }
  db = null;
  dbName = null;
}

export async function destroyMessageCache(): Promise<boolean> {
  if (dbName === null) return false;
  const name = dbName;
  closeMessageCache();
  try {
    await deleteDB(name);
    log.info("message cache destroyed", { name });
    return true;
  } catch (error) {
    log.warn("Failed to destroy cache", { name, error });
    return false;
  }
}

function channelRange(channelId: number): IDBKeyRange {
  return IDBKeyRange.bound([channelId, -Infinity], [channelId, Infinity]);
}

export async function loadChannel(channelId: number): Promise<CachedMessage[]> {
  writeArriving();
  const database = db;
  if (!database) return [];
  try {
    // What an older client wrote is read as the service's records are.
    return decodeEach(
      cachedMessageRecord,
      await database.getAll("messages", channelRange(channelId)),
      "cached_message",
    );
  } catch (error) {
    log.warn("loadChannel failed", { channelId, error: describe(error, "IDB request failed") });
    return [];
  }
}

/** The ids to evict: farthest from the anchor first, the larger id first at equal distance. */
export function chooseEvictions(ids: readonly number[], lastReadId: number, limit = CACHE_LIMIT): number[] {
  const excess = ids.length - limit;
  if (excess <= 0) return [];
  const anchor = lastReadId > 0 ? lastReadId : Math.max(...ids);
  const order = [...ids].sort((a, b) => Math.abs(b - anchor) - Math.abs(a - anchor) || b - a);
  return order.slice(0, excess);
}

/**
 * Writes a page; the cache holds one run of a channel's messages with nothing
 * missing between them. A page that continues or overlaps it joins it. The latest
 * page, `latest`, joins it only when it reaches back to the cached newest or holds
 * the whole channel (`complete`); otherwise the records it no longer joins go.
 */
export function putMessages(
  channelId: number,
  messages: readonly CachedMessage[],
  latest?: { complete: boolean },
): Promise<void> {
  writeArriving();
  return put([[channelId, messages, latest]]);
}

type Tx = IDBPTransaction<CacheSchema, ["messages", "channelMeta"], "readwrite">;
type Batch = readonly [channelId: number, messages: readonly CachedMessage[], latest?: { complete: boolean }];

/** Each channel's messages, in one transaction; each channel keeps at most its limit. */
async function put(batches: readonly Batch[]): Promise<void> {
  const database = db;
  if (!database) return;
  const writes = batches
    .map(
      ([channelId, messages, latest]) => [channelId, messages.filter((m) => m.id > 0 && !m.deleted), latest] as const,
    )
    .filter(([, kept]) => kept.length > 0);
  if (writes.length === 0) return;
  try {
    const tx = database.transaction(["messages", "channelMeta"], "readwrite");
    reportedByTransaction(tx.done);
    await Promise.all(writes.map(([channelId, kept, latest]) => putChannel(tx, channelId, kept, latest)));
    await tx.done;
  } catch (error) {
    for (const [channelId, kept] of writes)
      log.warn("putMessages failed", {
        channelId,
        count: kept.length,
        error: describe(error, "IDB transaction failed"),
      });
  }
}

async function putChannel(
  tx: Tx,
  channelId: number,
  kept: readonly CachedMessage[],
  latest?: { complete: boolean },
): Promise<void> {
  const store = tx.objectStore("messages");
  const metaStore = tx.objectStore("channelMeta");
  if (latest && !latest.complete) {
    const cached = (await store.getAllKeys(channelRange(channelId))).map((key) => key[1]);
    const oldest = Math.min(...kept.map((m) => m.id));
    if (cached.length > 0 && cached[cached.length - 1] < oldest) {
      log.info("Cached messages no longer join the latest: dropped", { channelId, count: cached.length });
      reportedByTransaction(store.delete(channelRange(channelId)));
    }
  }
  for (const message of kept) reportedByTransaction(store.put({ ...message, channel_id: channelId }));
  const meta = await metaStore.get(channelId);
  const lastRead = meta?.lastReadCachedId ?? 0;
  const range = channelRange(channelId);
  // Reading all of a channel's keys costs the main thread about 1 ms at the limit,
  // once per arriving message in a busy channel; the ids to evict lie at the run's
  // two ends (farthest from the anchor on either side), so only the ends are read.
  const excess = Math.max(0, (await store.count(range)) - CACHE_LIMIT);
  const ends = await endIds(store, range, excess + 1);
  const evicted = chooseEvictions(ends, lastRead, ends.length - excess);
  for (const id of evicted) reportedByTransaction(store.delete([channelId, id]));
  const gone = new Set(evicted);
  const left = ends.filter((id) => !gone.has(id));
  reportedByTransaction(metaStore.put(metaFor(channelId, lastRead, left)));
}

/** The `n` lowest and the `n` highest ids of the range, ascending, each once. */
async function endIds(
  store: IDBPObjectStore<CacheSchema, ["messages", "channelMeta"], "messages", "readwrite">,
  range: IDBKeyRange,
  n: number,
): Promise<number[]> {
  const low = (await store.getAllKeys(range, n)).map((key) => key[1]);
  const high: number[] = [];
  for (let cursor = await store.openKeyCursor(range, "prev"); cursor && high.length < n;) {
    high.push(cursor.key[1]);
    cursor = high.length < n ? await cursor.continue() : null;
  }
  const seen = new Set(low);
  return [...low, ...high.reverse().filter((id) => !seen.has(id))];
}

/** `ids` ascending. */
function metaFor(channelId: number, lastReadCachedId: number, ids: readonly number[]): ChannelMeta {
  return {
    channelId,
    lastReadCachedId,
    oldestCachedId: ids.length > 0 ? ids[0] : 0,
    newestCachedId: ids.length > 0 ? ids[ids.length - 1] : 0,
  };
}

export async function updateMessage(channelId: number, id: number, fields: Partial<CachedMessage>): Promise<void> {
  await changeRecord(channelId, id, () => fields, "updateMessage failed");
}

/** The cached copy counts a reaction change as the store's copy does, in view or not. */
export async function applyReactionUpdate(update: ReactionUpdatePayload, ownUserId: number): Promise<void> {
  await changeRecord(
    update.channel_id,
    update.message_id,
    (existing) => ({ reactions: applyReactionChange(existing.reactions ?? [], update, ownUserId) }),
    "applyReactionUpdate failed",
  );
}

/** Merges what `change` gives into the cached record, when there is one. */
async function changeRecord(
  channelId: number,
  id: number,
  change: (existing: CachedMessage) => Partial<CachedMessage>,
  failure: string,
): Promise<void> {
  writeArriving();
  const database = db;
  if (!database) return;
  try {
    const tx = database.transaction("messages", "readwrite");
    reportedByTransaction(tx.done);
    const existing = await tx.store.get([channelId, id]);
    if (existing) reportedByTransaction(tx.store.put({ ...existing, ...change(existing), id, channel_id: channelId }));
    await tx.done;
  } catch (error) {
    log.warn(failure, { channelId, id, error: describe(error, "IDB transaction failed") });
  }
}

export async function removeMessage(channelId: number, id: number): Promise<void> {
  writeArriving();
  const database = db;
  if (!database) return;
  try {
    const tx = database.transaction(["messages", "channelMeta"], "readwrite");
    reportedByTransaction(tx.done);
    const store = tx.objectStore("messages");
    const metaStore = tx.objectStore("channelMeta");
    reportedByTransaction(store.delete([channelId, id]));
    const meta = await metaStore.get(channelId);
    const ids = (await store.getAllKeys(channelRange(channelId))).map((key) => key[1]);
    reportedByTransaction(metaStore.put(metaFor(channelId, meta?.lastReadCachedId ?? 0, ids)));
    await tx.done;
  } catch (error) {
    log.warn("removeMessage failed", { channelId, id, error: describe(error, "IDB transaction failed") });
  }
}

export async function setLastRead(channelId: number, lastReadId: number): Promise<void> {
  writeArriving();
  const database = db;
  if (!database) return;
  try {
    const tx = database.transaction("channelMeta", "readwrite");
    reportedByTransaction(tx.done);
    const meta = await tx.store.get(channelId);
    if (lastReadId > (meta?.lastReadCachedId ?? 0)) {
      reportedByTransaction(
        tx.store.put({
          channelId,
          lastReadCachedId: lastReadId,
          oldestCachedId: meta?.oldestCachedId ?? 0,
          newestCachedId: meta?.newestCachedId ?? 0,
        }),
      );
    }
    await tx.done;
  } catch (error) {
    log.warn("setLastRead failed", { channelId, lastReadId, error: describe(error, "IDB transaction failed") });
  }
}

export async function getStorageEstimate(): Promise<{ usage: number; quota: number } | null> {
  try {
    if (typeof navigator === "undefined" || !navigator.storage?.estimate) return null;
    const estimate = await navigator.storage.estimate();
    return { usage: estimate.usage ?? 0, quota: estimate.quota ?? 0 };
  } catch (error) {
    log.warn("getStorageEstimate failed", { error });
    return null;
  }
}

/**
 * A request, or a transaction end, that may go unawaited: any failure fails the whole
 * transaction, and the caller's catch logs that once.
 */
function reportedByTransaction(request: Promise<unknown>): void {
  request.catch(() => undefined);
}

/** IndexedDB can fail with a null error; the log still wants a text. */
function describe(error: unknown, fallback: string): unknown {
  return error ?? new Error(fallback);
}
