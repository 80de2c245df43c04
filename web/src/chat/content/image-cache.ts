// Images fetched once through the shell's HTTP service and kept as data URLs: a
// memory cache, then the "zorvane-image-cache" database, then the network. Used
// for attachments, inline link images, preview images and GIF previews, so no
// image of another host is loaded straight into the page. A picture whose header
// gives more pixels than the cap is refused before anything decodes it.
import { openDB, type IDBPDatabase } from "idb";
import { httpFetch } from "../../link/http";
import { onAccountChange } from "../../link/session-scope";
import { createLogger } from "../../base/logger";
import { toBase64 } from "../../shell/plugins";
import { exceedsPixelCap, imageSize, MAX_IMAGE_PIXELS } from "./image-size";
import { isBlockedUrl, isServerUrl } from "./urls";

export const IMAGE_DB_NAME = "zorvane-image-cache";
const STORE = "images";
export const MEMORY_CACHE_LIMIT = 200;
/** Data URL characters the memory cache holds at most. */
export const MEMORY_CACHE_BUDGET = 64 * 1024 * 1024;
/** Data URL characters the database holds at most; over it, entries go until 3/4 remain. */
export const DB_CACHE_BUDGET = 256 * 1024 * 1024;
/** Larger bodies are not turned into data URLs at all: the shell stops reading past it. */
export const MAX_IMAGE_BYTES = 20 * 1024 * 1024;
/** A picture that has not come in this long is given up. */
export const IMAGE_TIMEOUT_MS = 30_000;

export const INLINE_SAFE_MIME_TYPES: ReadonlySet<string> = new Set([
  "image/png",
  "image/jpeg",
  "image/gif",
  "image/webp",
  "image/svg+xml",
  "image/avif",
  "image/bmp",
  "video/mp4",
  "video/webm",
  "audio/mpeg",
  "audio/ogg",
  "audio/wav",
  "application/pdf",
]);

const log = createLogger("attachments");

/** The cache's state, emptied together by `clearAttachmentCaches`. */
const cache = {
  memory: new Map<string, string>(),
  memoryChars: 0,
  inFlight: new Map<string, Promise<string | null>>(),
  /** Pictures that could not be had this session: asked again only on a retry (a click). */
  failures: new Set<string>(),
  /** Counts the clears: a load begun before one keeps nothing. */
  generation: 0,
  /** The database's size, measured at its first write after a clear. */
  dbChars: null as number | null,
};

export function getCachedImage(url: string): string | undefined {
  return cache.memory.get(url);
}

function remember(url: string, dataUrl: string): void {
  if (cache.memory.has(url)) {
    cache.memoryChars -= cache.memory.get(url)!.length;
    cache.memory.delete(url);
  }
  while (
    cache.memory.size > 0 &&
    (cache.memory.size >= MEMORY_CACHE_LIMIT || cache.memoryChars + dataUrl.length > MEMORY_CACHE_BUDGET)
  ) {
    const [oldest, value] = cache.memory.entries().next().value as [string, string];
    cache.memory.delete(oldest);
    cache.memoryChars -= value.length;
  }
  if (dataUrl.length > MEMORY_CACHE_BUDGET) return;
  cache.memory.set(url, dataUrl);
  cache.memoryChars += dataUrl.length;
}

async function withDb<T>(work: (db: IDBPDatabase) => Promise<T>): Promise<T | undefined> {
  let db: IDBPDatabase | undefined;
  try {
    db = await openDB(IMAGE_DB_NAME, 1, {
      upgrade(d) {
        if (!d.objectStoreNames.contains(STORE)) d.createObjectStore(STORE);
      },
    });
    return await work(db);
  } catch {
    return undefined; // no database: an empty cache, writes skipped
  } finally {
    db?.close();
  }
}

async function dbGet(url: string): Promise<string | undefined> {
  const value = await withDb((db) => db.get(STORE, url));
  return typeof value === "string" ? value : undefined;
}

async function dbPut(url: string, dataUrl: string): Promise<void> {
  await withDb(async (db) => {
    if (cache.dbChars === null) {
      let total = 0;
      let cursor = await db.transaction(STORE).store.openCursor();
      while (cursor) {
        if (typeof cursor.value === "string") total += cursor.value.length;
        cursor = await cursor.continue();
      }
      cache.dbChars = total;
    }
    const tx = db.transaction(STORE, "readwrite");
    if (cache.dbChars + dataUrl.length > DB_CACHE_BUDGET) {
      let cursor = await tx.store.openCursor();
      while (cursor && cache.dbChars + dataUrl.length > (DB_CACHE_BUDGET * 3) / 4) {
        if (typeof cursor.value === "string") cache.dbChars -= cursor.value.length;
        await cursor.delete();
        cursor = await cursor.continue();
      }
    }
    await tx.store.put(dataUrl, url);
    cache.dbChars += dataUrl.length;
    await tx.done;
  });
}

/** The data URL's media type: the checked type alone, never the parameters a server adds. */
export function inlineMediaType(contentType: string | undefined): string {
  const type = (contentType ?? "").split(";")[0].trim().toLowerCase();
  return INLINE_SAFE_MIME_TYPES.has(type) ? type : "application/octet-stream";
}

async function fetchAsDataUrl(url: string): Promise<string | null> {
  if (!isServerUrl(url) && isBlockedUrl(url)) return null;
  const response = await httpFetch({ url, maxBodyBytes: MAX_IMAGE_BYTES + 1, timeoutMs: IMAGE_TIMEOUT_MS });
  if (response.status < 200 || response.status > 299) return null;
  if (response.bytes.length > MAX_IMAGE_BYTES) return null;
  if (exceedsPixelCap(response.bytes)) {
    log.warn("Picture refused: larger than the pixel cap, or its size unreadable", { url: url.slice(0, 200) });
    return null;
  }
  return `data:${inlineMediaType(response.headers["content-type"])};base64,${toBase64(response.bytes)}`;
}

// Enough of a stored picture for its header; one an earlier version kept without the cap is judged by it too.
const STORED_HEAD_CHARS = 256 * 1024;

function storedOverPixelCap(dataUrl: string): boolean {
  const comma = dataUrl.indexOf(",");
  if (comma < 0 || !dataUrl.slice(0, comma).endsWith(";base64")) return false;
  const head = dataUrl.slice(comma + 1, comma + 1 + STORED_HEAD_CHARS);
  let bytes: Uint8Array;
  try {
    bytes = Uint8Array.from(atob(head.slice(0, head.length - (head.length % 4))), (c) => c.charCodeAt(0));
  } catch {
    return false;
  }
  const size = imageSize(bytes);
  return size !== null && size !== "unreadable" && size.width * size.height > MAX_IMAGE_PIXELS;
}

/**
 * The image as a data URL, or null when it cannot be had. Never throws. A failure
 * is remembered for the session: only `retry` (the user's click) asks again.
 */
export function loadAttachmentImage(url: string, options: { retry?: boolean } = {}): Promise<string | null> {
  const hit = cache.memory.get(url);
  if (hit !== undefined) return Promise.resolve(hit);
  if (cache.failures.has(url) && !options.retry) return Promise.resolve(null);
  cache.failures.delete(url);
  const pending = cache.inFlight.get(url);
  if (pending) return pending;
  const started = cache.generation;
  const load = (async (): Promise<string | null> => {
    try {
      const stored = await dbGet(url);
      if (stored !== undefined && storedOverPixelCap(stored)) {
        if (cache.generation === started) cache.failures.add(url);
        return null;
      }
      if (stored !== undefined) {
        if (cache.generation !== started) return null;
        remember(url, stored);
        return stored;
      }
      const dataUrl = await fetchAsDataUrl(url);
      if (dataUrl === null && cache.generation === started) cache.failures.add(url);
      if (dataUrl === null || cache.generation !== started) return null;
      remember(url, dataUrl);
      void dbPut(url, dataUrl);
      return dataUrl;
    } catch (error) {
      log.error("Failed to fetch attachment image", { url: url.slice(0, 200), error: String(error) });
      if (cache.generation === started) cache.failures.add(url);
      return null;
    }
  })();
  cache.inFlight.set(url, load);
  void load.finally(() => {
    if (cache.inFlight.get(url) === load) cache.inFlight.delete(url);
  });
  return load;
}

/**
 * Empties the memory cache and forgets loads in flight and failures (the database
 * is deleted by the caller). Also run at every session's end: what one session
 * could not have, the next one asks for again.
 */
export function clearAttachmentCaches(): void {
  cache.generation++;
  cache.memory.clear();
  cache.memoryChars = 0;
  cache.inFlight.clear();
  cache.failures.clear();
  cache.dbChars = null;
}

onAccountChange(clearAttachmentCaches);
