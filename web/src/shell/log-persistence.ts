// Daily log files: entries are appended as JSON lines to "client-logs/<UTC date>.jsonl"
// in the application log folder, batched 2 s after the first buffered line. The files
// are bounded (LOG_FILE_LIMITS): past a size a day's file takes no more debug entries,
// past a larger one no more info entries, and past the largest none at all, so that
// warnings and errors keep room after a busy day; what is left out is counted, and the
// counts written at most once a minute. A warning or error repeated within a minute is
// written once, and its repeats as one line with their count. The kept files together
// stay under a total.
import { createLogger, getLogBuffer, subscribeLogs, UNSERIALISABLE, type LogEntry } from "../base/logger";
import { fs, path } from "./plugins";

const FLUSH_DELAY_MS = 2000;
const FILES_KEPT = 5;
const MIB = 1024 * 1024;
export interface LogFileLimits {
  /** A day's file takes no debug entries from this size on... */
  debugBytes: number;
  /** ...no info entries from this one... */
  infoBytes: number;
  /** ...and no entries at all from this one. */
  dayBytes: number;
  /** The kept files together, today's included. */
  totalBytes: number;
}
export const LOG_FILE_LIMITS: LogFileLimits = {
  debugBytes: 8 * MIB,
  infoBytes: 16 * MIB,
  dayBytes: 20 * MIB,
  totalBytes: 48 * MIB,
};
const COUNT_INTERVAL_MS = 60_000;
const REPEAT_WINDOW_MS = 60_000;
// Distinct warnings and errors followed in one window; beyond this they are written as they come.
const REPEAT_KEYS_LIMIT = 1000;
export const REPEAT_MESSAGE = "Entry repeated";

interface Repeat {
  level: LogEntry["level"];
  component: string;
  message: string;
  count: number;
}
// While writes keep failing the lines wait in memory; beyond this the oldest go.
const BUFFER_LIMIT = 10_000;

const log = createLogger("logPersistence");

const noop = (): void => undefined;

function utcDate(): string {
  return new Date().toISOString().slice(0, 10);
}

function serialise(entry: LogEntry): string {
  try {
    return JSON.stringify(entry);
  } catch {
    return JSON.stringify({ ...entry, data: UNSERIALISABLE });
  }
}

const encoder = new TextEncoder();

/** The page's daily log files: what waits to be written, and the write under way. */
export class LogFileWriter {
  private folder: string | null = null;
  private currentDate = "";
  private buffer: string[] = [];
  // The current day's file: bytes written to it, and (estimated) bytes buffered for it.
  private dayBytes = 0;
  private bufferedBytes = 0;
  // Entries of the current day left out by the limits, not yet reported in the file.
  private unwritten = { debug: 0, other: 0 };
  private lastCountAt = 0;
  private dayEndsAt = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  // The warnings and errors written in the current window, with the repeats not written since.
  private repeats = new Map<string, Repeat>();
  private repeatTimer: ReturnType<typeof setTimeout> | null = null;
  private repeatWindowEndsAt = 0;
  private active = false;
  private starting = false;
  // Entries logged while the start resolves the folder and the day's size.
  private early: LogEntry[] = [];
  private started = false;
  private runningWrite: Promise<void> | null = null;
  private pruning: Promise<void> | null = null;
  // Bumped by clearPending so that a failed write does not bring cleared lines back.
  private generation = 0;

  constructor(private readonly limits: LogFileLimits = LOG_FILE_LIMITS) {}

  private setDate(date: string): void {
    this.currentDate = date;
    this.dayEndsAt = Date.parse(`${date}T00:00:00.000Z`) + 24 * 3600 * 1000;
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private limitOf(level: LogEntry["level"]): number {
    if (level === "debug") return this.limits.debugBytes;
    if (level === "info") return this.limits.infoBytes;
    return this.limits.dayBytes;
  }

  private onEntry(entry: LogEntry): void {
    if (this.starting) {
      this.early.push(entry);
      if (this.early.length > BUFFER_LIMIT) this.early.shift();
      return;
    }
    if (!this.active) return;
    if ((entry.level === "warn" || entry.level === "error") && this.isRepeat(entry)) return;
    this.write(entry, 1);
  }

  /** Buffers the entry's line, or counts it (as `weight` entries) when its limit is reached. */
  private write(entry: LogEntry, weight: number): void {
    const size = this.dayBytes + this.bufferedBytes;
    // After midnight the entry belongs to the next day's file, which the next flush starts.
    if (size >= this.limitOf(entry.level) && Date.now() < this.dayEndsAt) {
      // Counted before it is serialised: past the limit a debug entry costs a comparison.
      if (entry.level === "debug") this.unwritten.debug += weight;
      else this.unwritten.other += weight;
      this.armTimer();
      return;
    }
    const line = serialise(entry);
    this.buffer.push(line);
    this.bufferedBytes += line.length + 1;
    if (this.buffer.length > BUFFER_LIMIT) this.buffer.splice(0, this.buffer.length - BUFFER_LIMIT);
    this.armTimer();
  }

  /** A warning or error already written in this window is only counted. */
  private isRepeat(entry: LogEntry): boolean {
    const now = Date.now();
    if (this.repeatTimer === null && now >= this.repeatWindowEndsAt) {
      this.repeats = new Map();
      this.repeatWindowEndsAt = now + REPEAT_WINDOW_MS;
    }
    const key = `${entry.level}\u0000${entry.component}\u0000${entry.message}`;
    const seen = this.repeats.get(key);
    if (seen) {
      seen.count++;
      // The window's end writes the counts; a window without repeats needs no timer.
      this.repeatTimer ??= setTimeout(() => this.closeRepeats(), Math.max(0, this.repeatWindowEndsAt - now));
      return true;
    }
    if (this.repeats.size < REPEAT_KEYS_LIMIT) {
      this.repeats.set(key, { level: entry.level, component: entry.component, message: entry.message, count: 0 });
    }
    return false;
  }

  /** Ends the window: one line per entry repeated in it, with the number of its repeats. */
  private closeRepeats(): void {
    if (this.repeatTimer !== null) clearTimeout(this.repeatTimer);
    this.repeatTimer = null;
    this.repeatWindowEndsAt = 0;
    const repeated = [...this.repeats.values()].filter((r) => r.count > 0);
    this.repeats = new Map();
    for (const r of repeated) {
      const entry: LogEntry = {
        timestamp: new Date().toISOString(),
        level: r.level,
        component: "logPersistence",
        message: REPEAT_MESSAGE,
        data: { component: r.component, message: r.message, count: r.count },
      };
      this.write(entry, r.count);
    }
  }

  private armTimer(): void {
    if (this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, FLUSH_DELAY_MS);
  }

  async start(): Promise<() => void> {
    if (this.active || this.starting) return noop;
    this.starting = true;
    // The page's records from before this start (a remembered sign-in runs beside it)
    // and those logged while it resolves the folder belong in the file too.
    if (!this.started) this.early = getLogBuffer().slice();
    this.started = true;
    const unsubscribe = subscribeLogs((entry) => this.onEntry(entry));
    try {
      const logRoot = await path.resolveDirectory("AppLog");
      const logFolder = await path.join(logRoot, "client-logs");
      if (!(await fs.exists(logFolder))) await fs.mkdir(logFolder, { recursive: true });
      this.folder = logFolder;
      this.setDate(utcDate());
      this.dayBytes = await startingSize(logFolder, this.currentDate, this.limits);
    } catch (e) {
      unsubscribe();
      this.starting = false;
      this.early = [];
      log.error("init failed", e);
      return noop;
    }
    this.starting = false;
    this.active = true;
    const early = this.early;
    this.early = [];
    for (const entry of early) this.onEntry(entry);
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      unsubscribe();
      this.closeRepeats();
      this.active = false;
      this.cancelTimer();
      this.flush(true).catch((e) => log.warn("Final flush failed during cleanup", e));
    };
  }

  async flushNow(): Promise<void> {
    this.closeRepeats();
    this.cancelTimer();
    await this.flush(true);
  }

  /** Drops the buffered lines and waits for the write in flight, before the files are deleted. */
  async clearPending(): Promise<void> {
    this.buffer = [];
    this.bufferedBytes = 0;
    this.unwritten = { debug: 0, other: 0 };
    this.repeats = new Map();
    this.closeRepeats();
    this.generation++;
    this.cancelTimer();
    if (this.runningWrite) await this.runningWrite;
  }

  private async flush(explicit = false): Promise<void> {
    if (this.folder === null) return;
    const logFolder = this.folder;
    const today = utcDate();
    const counted = this.unwritten.debug + this.unwritten.other > 0;
    if (today !== this.currentDate && (this.buffer.length > 0 || counted)) {
      // A day's counts close that day's file; the buffered lines go to the new one.
      if (counted) await this.append([this.takeCounts()], this.currentDate);
      this.setDate(today);
      this.dayBytes = 0;
      this.pruning = prune(logFolder, today, this.limits);
    } else if (counted && (explicit || Date.now() - this.lastCountAt >= COUNT_INTERVAL_MS)) {
      this.buffer.push(this.takeCounts());
    }
    // The new day's first line waits until the old files are pruned.
    if (this.pruning) await this.pruning;
    if (this.buffer.length === 0) return;
    const lines = this.buffer;
    this.buffer = [];
    this.bufferedBytes = 0;
    await this.append(lines, this.currentDate);
  }

  private async append(lines: string[], date: string): Promise<void> {
    const flushGeneration = this.generation;
    const text = lines.join("\n") + "\n";
    const bytes = date === this.currentDate ? encoder.encode(text).length : 0;
    this.dayBytes += bytes;
    const write = fs.writeTextFile(`${this.folder}/${date}.jsonl`, text, { append: true });
    const settled = write.then(noop, noop);
    this.runningWrite = settled;
    try {
      await write;
    } catch (e) {
      // Not in the file after all: the lines count as buffered again.
      this.dayBytes -= bytes;
      if (flushGeneration === this.generation) {
        this.bufferedBytes += text.length;
        this.buffer = [...lines, ...this.buffer];
        if (this.buffer.length > BUFFER_LIMIT) this.buffer.splice(0, this.buffer.length - BUFFER_LIMIT);
      }
      log.error("flush failed", e);
    } finally {
      if (this.runningWrite === settled) this.runningWrite = null;
    }
  }

  /** The line that reports the entries left out since the last such line. */
  private takeCounts(): string {
    const line = serialise(this.countEntry());
    this.unwritten = { debug: 0, other: 0 };
    this.lastCountAt = Date.now();
    return line;
  }

  private countEntry(): LogEntry {
    return {
      timestamp: new Date().toISOString(),
      level: "info",
      component: "logPersistence",
      message: "Entries not written: the day's log file is at its size limit",
      data: { ...this.unwritten },
    };
  }
}

interface LogFile {
  name: string;
  size: number;
}

async function logFiles(logFolder: string): Promise<LogFile[]> {
  return (await fs.readDir(logFolder))
    .filter((entry) => entry.name.endsWith(".jsonl") && !entry.isDirectory)
    .map((entry) => ({ name: entry.name, size: entry.size ?? 0 }))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

/** The size of the day's file, once the kept files are within the total limit. */
async function startingSize(logFolder: string, date: string, limits: LogFileLimits): Promise<number> {
  try {
    const files = await logFiles(logFolder);
    await removeOverTotal(logFolder, files, date, limits);
    return files.find((f) => f.name === `${date}.jsonl`)?.size ?? 0;
  } catch (e) {
    log.warn("rotation failed", e);
    return 0;
  }
}

async function prune(logFolder: string, today: string, limits: LogFileLimits): Promise<void> {
  try {
    const files = await logFiles(logFolder);
    const old = files.filter((f) => f.name !== `${today}.jsonl`);
    const excess = old.splice(0, Math.max(0, old.length - FILES_KEPT));
    for (const file of excess) await fs.remove(`${logFolder}/${file.name}`);
    await removeOverTotal(logFolder, old, today, limits);
  } catch (e) {
    log.warn("rotation failed", e);
  }
}

/** Removes the oldest files until the others and a full day's file fit the total limit. */
async function removeOverTotal(
  logFolder: string,
  files: LogFile[],
  today: string,
  limits: LogFileLimits,
): Promise<void> {
  const old = files.filter((f) => f.name !== `${today}.jsonl`);
  let total = old.reduce((sum, f) => sum + f.size, 0);
  for (const file of old) {
    if (total + limits.dayBytes <= limits.totalBytes) return;
    await fs.remove(`${logFolder}/${file.name}`);
    total -= file.size;
  }
}

// One writer for the page, as there is one log for the page.
const pageLogFiles = new LogFileWriter();

export function startLogPersistence(): Promise<() => void> {
  return pageLogFiles.start();
}

export function flushLogs(): Promise<void> {
  return pageLogFiles.flushNow();
}

/** Drops the buffered lines and waits for the write in flight, before the files are deleted. */
export function clearPendingLogs(): Promise<void> {
  return pageLogFiles.clearPending();
}
