// Per-account message cache in IndexedDB (one database per host and user), so a channel opens at once while its newest
// messages are fetched. Best effort throughout: every failure is logged and the
// client goes on without the cache.
import { openDB, deleteDB, type DBSchema, type IDBPDatabase, type IDBPTransaction } from "idb";
import { createLogger } from "../base/logger";
import type { ChatMessagePayload, ReactionUpdatePayload } from "./protocol";
import { applyReactionChange } from "./reaction-counts";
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
  /**
   * The runs the records form, [first, last] ascending: each holds every message of
   * the channel between its ends. Records cached before runs were kept are dropped.
   */
  runs?: CachedRun[];
}

export type CachedRun = [first: number, last: number];

/** How a write meets what is cached: the ids it directly follows or precedes in a run known whole. */
export interface RunLink {
  after?: number | null;
  before?: number | null;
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

// Messages as they arrive are written together, once per channel, all channels in
// one transaction: a write of its own per message would read its channel's count
// and meta every time (each request a task of the page's main thread), and a busy
// server's messages land in many channels, one after another. A message after a
// quiet while is written at once; those soon after a write wait for the rest of
// that while. Every other use of the cache writes them first, so the cache sees
// the changes in their order.
/** Arrivals within this of the last write of arrivals wait for it to pass. */
export const ARRIVING_WRITE_MS = 250;
const arriving = new Map<number, { message: CachedMessage; follows: number | null }[]>();
let arrivingTimer: ReturnType<typeof setTimeout> | null = null;
let lastArrivingWrite = -Infinity;

/**
 * Caches a message that just arrived, with the others of its burst. `follows`: the
 * message it directly follows in the window's live run (null: it begins one).
 */
export function cacheArriving(payload: ChatMessagePayload, follows: number | null = null): void {
  if (!db) return;
  const entry = { message: toCachedMessage(payload), follows };
  const queued = arriving.get(payload.channel_id);
  if (queued) queued.push(entry);
  else arriving.set(payload.channel_id, [entry]);
  if (arrivingTimer === null)
    arrivingTimer = setTimeout(writeArriving, Math.max(0, lastArrivingWrite + ARRIVING_WRITE_MS - performance.now()));
}

/** Writes the arrivals still waiting, now: the page is about to go. */
export function writeArriving(): void {
  if (arrivingTimer !== null) clearTimeout(arrivingTimer);
  arrivingTimer = null;
  if (arriving.size === 0) return;
  lastArrivingWrite = performance.now();
  const batches: Batch[] = [];
  for (const [channelId, entries] of arriving) {
    // Each stretch where every message follows the one before is one write.
    let chunk: CachedMessage[] = [];
    let after: number | null = null;
    for (const { message, follows } of entries) {
      const last = chunk[chunk.length - 1];
      if (last && follows === last.id) {
        chunk.push(message);
        continue;
      }
      if (chunk.length > 0) batches.push([channelId, chunk, { after }]);
      chunk = [message];
      after = follows;
    }
    if (chunk.length > 0) batches.push([channelId, chunk, { after }]);
  }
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
  lastArrivingWrite = -Infinity;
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

/** The cached messages of a channel, ascending, all runs together. */
export async function loadChannel(channelId: number): Promise<CachedMessage[]> {
  return (await loadChannelRuns(channelId)).flat();
}

/** The cached runs of a channel, ascending, each known whole. */
export async function loadChannelRuns(channelId: number): Promise<CachedMessage[][]> {
  writeArriving();
  const database = db;
  if (!database) return [];
  try {
    const tx = database.transaction(["messages", "channelMeta"], "readonly");
    const [records, meta] = await Promise.all([
      tx.objectStore("messages").getAll(channelRange(channelId)),
      tx.objectStore("channelMeta").get(channelId),
    ]);
    const runs = meta?.runs ?? [];
    // What an older client wrote is read as the service's records are.
    const decoded = decodeEach(cachedMessageRecord, records, "cached_message");
    return runs
      .map(([first, last]) => decoded.filter((m) => m.id >= first && m.id <= last))
      .filter((run) => run.length > 0);
  } catch (error) {
    log.warn("loadChannel failed", { channelId, error: describe(error, "IDB request failed") });
    return [];
  }
}

/**
 * Writes a run of messages without holes, ascending. It joins the cached runs it
 * overlaps and those holding the ids it follows or precedes (`link`); otherwise it
 * is a run of its own. Past the limit the oldest go: the newest end, where live
 * messages join, is never cut.
 */
export function putMessages(channelId: number, messages: readonly CachedMessage[], link: RunLink = {}): Promise<void> {
  writeArriving();
  return put([[channelId, messages, link]]);
}

type Tx = IDBPTransaction<CacheSchema, ["messages", "channelMeta"], "readwrite">;
type Batch = readonly [channelId: number, messages: readonly CachedMessage[], link: RunLink];

/** Each channel's messages, in one transaction; each channel keeps at most its limit. */
async function put(batches: readonly Batch[]): Promise<void> {
  const database = db;
  if (!database) return;
  const writes = batches.filter(([, messages]) => messages.some((m) => m.id > 0));
  if (writes.length === 0) return;
  try {
    const tx = database.transaction(["messages", "channelMeta"], "readwrite");
    reportedByTransaction(tx.done);
    const byChannel = new Map<number, Batch[]>();
    for (const w of writes) byChannel.set(w[0], [...(byChannel.get(w[0]) ?? []), w]);
    await Promise.all(
      [...byChannel.values()].map(async (list) => {
        for (const [channelId, messages, link] of list) await putChannel(tx, channelId, messages, link);
      }),
    );
    await tx.done;
  } catch (error) {
    for (const [channelId, messages] of writes)
      log.warn("putMessages failed", {
        channelId,
        count: messages.length,
        error: describe(error, "IDB transaction failed"),
      });
  }
}

const within = (id: number | null | undefined, [first, last]: CachedRun): boolean =>
  id !== null && id !== undefined && first <= id && id <= last;

async function putChannel(tx: Tx, channelId: number, messages: readonly CachedMessage[], link: RunLink): Promise<void> {
  const store = tx.objectStore("messages");
  const metaStore = tx.objectStore("channelMeta");
  const range = channelRange(channelId);
  const ids = messages.filter((m) => m.id > 0).map((m) => m.id);
  const lo = Math.min(...ids);
  const hi = Math.max(...ids);
  const meta = await metaStore.get(channelId);
  let runs = meta?.runs;
  if (!runs) {
    // Cached before runs were kept: nothing says it has no hole.
    reportedByTransaction(store.delete(range));
    runs = [];
  }
  const joins = (r: CachedRun): boolean =>
    (r[0] <= hi && r[1] >= lo) || within(link.after, r) || within(link.before, r);
  const joined = runs.filter(joins);
  const merged: CachedRun = [Math.min(lo, ...joined.map((r) => r[0])), Math.max(hi, ...joined.map((r) => r[1]))];
  runs = [...runs.filter((r) => !joins(r)), merged].sort((a, b) => a[0] - b[0]);
  for (const message of messages) {
    if (message.id <= 0) continue;
    if (message.deleted) reportedByTransaction(store.delete([channelId, message.id]));
    else reportedByTransaction(store.put({ ...message, channel_id: channelId }));
  }
  const excess = (await store.count(range)) - CACHE_LIMIT;
  if (excess > 0) {
    const oldest = (await store.getAllKeys(range, excess + 1)).map((key) => key[1]);
    for (const id of oldest.slice(0, excess)) reportedByTransaction(store.delete([channelId, id]));
    const from = oldest[excess] ?? Infinity;
    runs = runs.filter((r) => r[1] >= from).map((r): CachedRun => [Math.max(r[0], from), r[1]]);
  }
  reportedByTransaction(metaStore.put(metaFor(channelId, meta?.lastReadCachedId ?? 0, runs)));
}

function metaFor(channelId: number, lastReadCachedId: number, runs: readonly CachedRun[]): ChannelMeta {
  return {
    channelId,
    lastReadCachedId,
    oldestCachedId: runs.length > 0 ? runs[0][0] : 0,
    newestCachedId: runs.length > 0 ? runs[runs.length - 1][1] : 0,
    runs: [...runs],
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
    const tx = database.transaction("messages", "readwrite");
    reportedByTransaction(tx.done);
    // The runs keep their ends: a deleted message leaves no hole in what is known.
    reportedByTransaction(tx.store.delete([channelId, id]));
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
          ...(meta?.runs ? { runs: meta.runs } : {}),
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
