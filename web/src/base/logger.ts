// The page's one logger: level filter, bounded entry history, console mirror (the
// debug entries of a task in one call, once the developer tools were opened; a
// repeated warning once a second) and subscribers. A log call never throws into the code that logged: data that JSON
// cannot carry becomes a placeholder, and secrets never leave the call: values under a
// secret-named key, signed tokens and secret query parameters in any text, and the
// texts registered as secrets.

import { trackSubscription } from "./subscriptions";

export type LogLevel = "debug" | "info" | "warn" | "error";

export interface LogEntry {
  timestamp: string;
  level: LogLevel;
  component: string;
  message: string;
  data?: unknown;
}

export interface Logger {
  debug(message: string, data?: unknown): void;
  info(message: string, data?: unknown): void;
  warn(message: string, data?: unknown): void;
  error(message: string, data?: unknown): void;
}

const RANK: Record<LogLevel, number> = { debug: 0, info: 1, warn: 2, error: 3 };
const HISTORY_LIMIT = 500;
const MAX_DEPTH = 16;
export const REDACTED = "[redacted]";
export const CIRCULAR = "[circular]";
export const UNSERIALISABLE = "[unserialisable]";
const SENSITIVE_KEY = /token|password|passwd|secret|authori[sz]ation/i;
// Secrets inside texts: a signed token, or the value of a secret-named query parameter.
const SIGNED_TOKEN = /\beyJ[\w-]{4,}\.[\w-]{4,}\.[\w-]+/g;
const SECRET_PARAM = /([?&#](?:access_token|[\w-]*token|password|secret)=)[^&#\s"']+/gi;
// Texts that are secrets wherever they appear (a relay's path secret); the newest few.
const SECRET_VALUES_KEPT = 32;
const secretValues: string[] = [];

const history: LogEntry[] = [];
let subscribers: ((entry: LogEntry) => void)[] = [];
let minLevel: LogLevel = "debug";

export function setMinLogLevel(level: LogLevel): void {
  if (Object.prototype.hasOwnProperty.call(RANK, level)) minLevel = level;
}

export function subscribeLogs(subscriber: (entry: LogEntry) => void): () => void {
  subscribers = [...subscribers, subscriber];
  let done = false;
  const ended = trackSubscription("log");
  return () => {
    if (done) return;
    done = true;
    ended();
    const i = subscribers.indexOf(subscriber);
    // Copy on change: a notification in progress keeps its own list.
    if (i >= 0) subscribers = [...subscribers.slice(0, i), ...subscribers.slice(i + 1)];
  };
}

/** The live history, oldest first; readers do not modify it. */
export function getLogBuffer(): LogEntry[] {
  return history;
}

export function clearLogBuffer(): void {
  history.length = 0;
}

/**
 * From now on the logger masks this text wherever it appears in an entry's message
 * or data. Texts under 8 characters are refused: they would mask ordinary words.
 */
export function maskInLogs(secret: string): void {
  if (secret.length < 8 || secretValues.includes(secret)) return;
  secretValues.push(secret);
  if (secretValues.length > SECRET_VALUES_KEPT) secretValues.shift();
}

/** The text with every secret it carries (by value or by shape) replaced. */
export function redactText(text: string): string {
  let out = text;
  for (const secret of secretValues) if (out.includes(secret)) out = out.split(secret).join(REDACTED);
  if (out.includes("eyJ")) out = out.replace(SIGNED_TOKEN, REDACTED);
  if (out.includes("=")) out = out.replace(SECRET_PARAM, `$1${REDACTED}`);
  return out;
}

export function createLogger(component: string): Logger {
  return {
    debug: (message, data) => record("debug", component, message, data),
    info: (message, data) => record("info", component, message, data),
    warn: (message, data) => record("warn", component, message, data),
    error: (message, data) => record("error", component, message, data),
  };
}

function record(level: LogLevel, component: string, message: string, data: unknown): void {
  if (RANK[level] < RANK[minLevel]) return;
  const entry: LogEntry = {
    timestamp: new Date().toISOString(),
    level,
    component,
    message: redactText(String(message)),
  };
  if (data !== undefined) entry.data = convertData(data);

  history.push(entry);
  if (history.length > HISTORY_LIMIT) history.shift();

  mirror(entry);

  for (const subscriber of subscribers) {
    try {
      subscriber(entry);
    } catch (e) {
      reportSubscriberFailure(e);
    }
  }
}

// A console call costs far more than the rest of an entry (the engine hands each
// one to the native side, 20 µs and more), and a busy link logs debug entries by
// the hundred a second: the debug entries of one task go to the console together,
// in one call of three arguments each, before any later entry of another level.
const DEBUG_BATCH = 100;
let pendingDebug: unknown[] = [];
// Even batched, the engine turns every debug entry into text and hands it to the
// native side; nobody reads them there until the developer tools are open, and a
// busy server logs one a frame. The history and the files have them all along.
let debugToConsole = false;

/** From now on debug entries reach the console too (the developer tools were opened). */
export function mirrorDebugToConsole(): void {
  debugToConsole = true;
}

const prefixOf = (entry: LogEntry): string =>
  `[${entry.timestamp}] [${entry.level.toUpperCase()}] [${entry.component}]`;

// A busy channel logs its diagnostic warnings at every arrival: a console call each.
// The same warning or info again within a second stays off the console, and the next
// one shown says how many were held back; the history and the subscribers get every
// entry. Errors always reach the console.
const REPEAT_MS = 1000;
const REPEATS_KEPT = 256;
const repeats = new Map<string, { until: number; held: number }>();

/** How many of this entry were held back since it was last shown, or null to hold this one back too. */
function heldBefore(entry: LogEntry): number | null {
  if (entry.level === "error") return 0;
  const key = `${entry.level} ${entry.component} ${entry.message}`;
  const now = Date.now();
  const seen = repeats.get(key);
  if (seen && now < seen.until) {
    seen.held++;
    return null;
  }
  if (!seen && repeats.size >= REPEATS_KEPT) {
    for (const [k, r] of repeats) if (now >= r.until) repeats.delete(k);
    if (repeats.size >= REPEATS_KEPT) repeats.clear();
  }
  repeats.set(key, { until: now + REPEAT_MS, held: 0 });
  return seen?.held ?? 0;
}

function mirror(entry: LogEntry): void {
  if (entry.level === "debug") {
    if (!debugToConsole) return;
    if (pendingDebug.length === 0) queueMicrotask(flushDebugMirror);
    pendingDebug.push(prefixOf(entry), entry.message, entry.data ?? "");
    if (pendingDebug.length >= DEBUG_BATCH * 3) flushDebugMirror();
    return;
  }
  const held = heldBefore(entry);
  if (held === null) return;
  flushDebugMirror();
  const message = held > 0 ? `${entry.message} (and ${held} more like it since the last one shown)` : entry.message;
  writeConsole(entry.level, [prefixOf(entry), message, entry.data ?? ""]);
}

function flushDebugMirror(): void {
  if (pendingDebug.length === 0) return;
  const args = pendingDebug;
  pendingDebug = [];
  writeConsole("debug", args);
}

function writeConsole(level: LogLevel, args: unknown[]): void {
  try {
    console[level](...args);
  } catch {
    // A broken console must not break the caller.
  }
}

function reportSubscriberFailure(e: unknown): void {
  try {
    console.error("[logger] log subscriber failed", e);
  } catch {
    // nothing left to report to
  }
}

/** The serialisable form of an error object. */
function errorRecord(e: Error): { error: string; stack: string | undefined } {
  const stack = safeString(() => e.stack);
  return {
    error: redactText(safeString(() => e.message) ?? ""),
    stack: stack === undefined ? undefined : redactText(stack),
  };
}

/**
 * Errors become {error, stack}; other objects are copied one level deep (an array
 * becomes an object keyed by index, a map or set an empty object). Below that the
 * value is rebuilt as what JSON would write, with cycles and unserialisable values
 * replaced by placeholders, so writing the entry can never throw.
 */
export function convertData(data: unknown): unknown {
  if (data instanceof Error) return errorRecord(data);
  if (data === null || typeof data !== "object") return jsonSafe(data, new Set(), 0);
  const seen = new Set<object>([data]);
  const copy: Record<string, unknown> = {};
  for (const key of ownKeys(data)) {
    if (SENSITIVE_KEY.test(key)) {
      copy[key] = REDACTED;
      continue;
    }
    const value = readProperty(data, key);
    copy[key] = value instanceof Error ? errorRecord(value) : jsonSafe(value, seen, 1);
  }
  return copy;
}

function jsonSafe(value: unknown, path: Set<object>, depth: number): unknown {
  switch (typeof value) {
    case "bigint":
      return value.toString();
    case "number":
      return Number.isFinite(value) ? value : null;
    case "string":
      return redactText(value);
    case "boolean":
    case "undefined":
      return value;
    case "function":
    case "symbol":
      return undefined;
  }
  if (value === null) return null;
  const object = value as object;
  if (path.has(object)) return CIRCULAR;
  if (depth > MAX_DEPTH) return UNSERIALISABLE;
  path.add(object);
  try {
    const toJSON = (object as { toJSON?: unknown }).toJSON;
    if (typeof toJSON === "function") return jsonSafe(toJSON.call(object), path, depth + 1);
    if (Array.isArray(object)) return object.map((item) => jsonSafe(item, path, depth + 1) ?? null);
    const copy: Record<string, unknown> = {};
    for (const key of ownKeys(object)) {
      copy[key] = SENSITIVE_KEY.test(key) ? REDACTED : jsonSafe(readProperty(object, key), path, depth + 1);
    }
    return copy;
  } catch {
    return UNSERIALISABLE;
  } finally {
    path.delete(object);
  }
}

function ownKeys(object: object): string[] {
  try {
    return Object.keys(object);
  } catch {
    return []; // a hostile proxy
  }
}

function readProperty(object: object, key: string): unknown {
  try {
    return (object as Record<string, unknown>)[key];
  } catch {
    return UNSERIALISABLE;
  }
}

function safeString(read: () => unknown): string | undefined {
  try {
    const value = read();
    return value === undefined ? undefined : String(value);
  } catch {
    return UNSERIALISABLE;
  }
}

/**
 * Uncaught errors and unhandled rejections become log entries; neither event is
 * cancelled. Returns the remover of both handlers.
 */
export function installGlobalErrorHandlers(): () => void {
  const log = createLogger("safe-render");
  const installed = new AbortController();
  const { signal } = installed;
  window.addEventListener(
    "error",
    (event: ErrorEvent) => {
      const error: unknown = event.error;
      log.error("Uncaught error", {
        message: event.message,
        filename: event.filename,
        lineno: event.lineno,
        colno: event.colno,
        error: error instanceof Error ? error.stack : String(error),
      });
    },
    { signal },
  );
  window.addEventListener(
    "unhandledrejection",
    (event: PromiseRejectionEvent) => {
      const reason = rejectionText(event.reason);
      // The shell answers this when a resource handle is used after it was freed.
      if (/resource id .+ is invalid/.test(reason)) {
        log.debug("Shell resource was already freed (harmless)", { reason });
      } else {
        log.error("Unhandled promise rejection", { reason });
      }
    },
    { signal },
  );
  log.info("Global error handlers installed");
  return () => installed.abort();
}

function rejectionText(reason: unknown): string {
  if (reason instanceof Error) return safeString(() => reason.stack || reason.message) ?? "";
  return safeString(() => String(reason)) ?? "";
}
