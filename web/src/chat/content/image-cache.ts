// Images fetched once through the shell's HTTP service and kept as data URLs: a
// memory cache, then the "zorvane-image-cache" database, then the network. Used
// for attachments, inline link images, preview images and GIF previews, so no
// image of another host is loaded straight into the page.
import { openDB, type IDBPDatabase } from "idb";
import { httpFetch } from "../../link/http";
import { createLogger } from "../../base/logger";
import { toBase64 } from "../../shell/plugins";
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

const memory = new Map<string, string>();
let memoryChars = 0;
const inFlight = new Map<string, Promise<string | null>>();
/** Pictures that could not be had this session: asked again only on a retry (a click). */
const failures = new Set<string>();
let generation = 0;
let dbChars: number | null = null; // measured at the first write of the page's life

export function getCachedImage(url: string): string | undefined {
  return memory.get(url);
}

function remember(url: string, dataUrl: string): void {
  if (memory.has(url)) {
    memoryChars -= memory.get(url)!.length;
    memory.delete(url);
  }
  while (memory.size > 0 && (memory.size >= MEMORY_CACHE_LIMIT || memoryChars + dataUrl.length > MEMORY_CACHE_BUDGET)) {
    const [oldest, value] = memory.entries().next().value as [string, string];
    memory.delete(oldest);
    memoryChars -= value.length;
  }
  if (dataUrl.length > MEMORY_CACHE_BUDGET) return;
  memory.set(url, dataUrl);
  memoryChars += dataUrl.length;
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
    if (dbChars === null) {
      let total = 0;
      let cursor = await db.transaction(STORE).store.openCursor();
      while (cursor) {
        if (typeof cursor.value === "string") total += cursor.value.length;
        cursor = await cursor.continue();
      }
      dbChars = total;
    }
    const tx = db.transaction(STORE, "readwrite");
    if (dbChars + dataUrl.length > DB_CACHE_BUDGET) {
      let cursor = await tx.store.openCursor();
      while (cursor && dbChars + dataUrl.length > (DB_CACHE_BUDGET * 3) / 4) {
        if (typeof cursor.value === "string") dbChars -= cursor.value.length;
        await cursor.delete();
        cursor = await cursor.continue();
      }
    }
    await tx.store.put(dataUrl, url);
    dbChars += dataUrl.length;
    await tx.done;
  });
}

/** The data URL's media type: the checked type alone, never the parameters a server adds. */
export function inlineMediaType(contentType: string | undefined): string {
  const type = (contentType ?? "").split(";")[0].trim().toLowerCase();
  return INLINE_SAFE_MIME_TYPES.has(type) ? type : "application/octet-stream";
}

async function fetchAsDataUrl(url: string): Promise<string | null> {
  const pinned = isServerUrl(url);
  if (!pinned && isBlockedUrl(url)) return null;
  const response = await httpFetch({ url, pinned, maxBodyBytes: MAX_IMAGE_BYTES + 1, timeoutMs: IMAGE_TIMEOUT_MS });
  if (response.status < 200 || response.status > 299) return null;
  if (response.bytes.length > MAX_IMAGE_BYTES) return null;
  return `data:${inlineMediaType(response.headers["content-type"])};base64,${toBase64(response.bytes)}`;
}

/**
 * The image as a data URL, or null when it cannot be had. Never throws. A failure
 * is remembered for the session: only `retry` (the user's click) asks again.
 */
export function loadAttachmentImage(url: string, options: { retry?: boolean } = {}): Promise<string | null> {
  const hit = memory.get(url);
  if (hit !== undefined) return Promise.resolve(hit);
  if (failures.has(url) && !options.retry) return Promise.resolve(null);
  failures.delete(url);
  const pending = inFlight.get(url);
  if (pending) return pending;
  const started = generation;
  const load = (async (): Promise<string | null> => {
    try {
      const stored = await dbGet(url);
      if (stored !== undefined) {
        if (generation !== started) return null;
        remember(url, stored);
        return stored;
      }
      const dataUrl = await fetchAsDataUrl(url);
      if (dataUrl === null && generation === started) failures.add(url);
      if (dataUrl === null || generation !== started) return null;
      remember(url, dataUrl);
      void dbPut(url, dataUrl);
      return dataUrl;
    } catch (error) {
      log.error("Failed to fetch attachment image", { url: url.slice(0, 200), error: String(error) });
      if (generation === started) failures.add(url);
      return null;
    }
  })();
  inFlight.set(url, load);
  void load.finally(() => {
    if (inFlight.get(url) === load) inFlight.delete(url);
  });
  return load;
}

/** Empties the memory cache and forgets loads in flight (the database is deleted by the caller). */
export function clearAttachmentCaches(): void {
  generation++;
  memory.clear();
  memoryChars = 0;
  inFlight.clear();
  failures.clear();
  dbChars = null;
}
