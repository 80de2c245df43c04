// Daily log files: entries are appended as JSON lines to "client-logs/<UTC date>.jsonl"
// in the application log folder, batched 2 s after the first buffered line.
import { createLogger, subscribeLogs, UNSERIALISABLE, type LogEntry } from "../base/logger";
import { fs, path } from "./plugins";

const FLUSH_DELAY_MS = 2000;
const FILES_KEPT = 5;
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

/** The page's daily log files: what waits to be written, and the write under way. */
class LogFileWriter {
  private folder: string | null = null;
  private currentDate = "";
  private buffer: string[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private active = false;
  private starting = false;
  private runningWrite: Promise<void> | null = null;
  private pruning: Promise<void> | null = null;
  // Bumped by clearPending so that a failed write does not bring cleared lines back.
  private generation = 0;

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private onEntry(entry: LogEntry): void {
    if (!this.active) return;
    this.buffer.push(serialise(entry));
    if (this.buffer.length > BUFFER_LIMIT) this.buffer.splice(0, this.buffer.length - BUFFER_LIMIT);
    if (this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, FLUSH_DELAY_MS);
  }

  async start(): Promise<() => void> {
    if (this.active || this.starting) return noop;
    this.starting = true;
    try {
      const logRoot = await path.resolveDirectory("AppLog");
      const logFolder = await path.join(logRoot, "client-logs");
      if (!(await fs.exists(logFolder))) await fs.mkdir(logFolder, { recursive: true });
      this.folder = logFolder;
    } catch (e) {
      log.error("init failed", e);
      return noop;
    } finally {
      this.starting = false;
    }
    this.currentDate = utcDate();
    this.active = true;
    const unsubscribe = subscribeLogs((entry) => this.onEntry(entry));
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      unsubscribe();
      this.active = false;
      this.cancelTimer();
      this.flush().catch((e) => log.warn("Final flush failed during cleanup", e));
    };
  }

  async flushNow(): Promise<void> {
    this.cancelTimer();
    await this.flush();
  }

  /** Drops the buffered lines and waits for the write in flight, before the files are deleted. */
  async clearPending(): Promise<void> {
    this.buffer = [];
    this.generation++;
    this.cancelTimer();
    if (this.runningWrite) await this.runningWrite;
  }

  private async flush(): Promise<void> {
    if (this.buffer.length === 0 || this.folder === null) return;
    const logFolder = this.folder;
    const today = utcDate();
    if (today !== this.currentDate) {
      this.currentDate = today;
      this.pruning = prune(logFolder);
    }
    // The new day's first line waits until the old files are pruned.
    if (this.pruning) await this.pruning;
    if (this.buffer.length === 0) return;

    const lines = this.buffer;
    const flushGeneration = this.generation;
    this.buffer = [];
    const write = fs.writeTextFile(`${logFolder}/${this.currentDate}.jsonl`, lines.join("\n") + "\n", {
      append: true,
    });
    const settled = write.then(noop, noop);
    this.runningWrite = settled;
    try {
      await write;
    } catch (e) {
      if (flushGeneration === this.generation) {
        this.buffer = [...lines, ...this.buffer];
        if (this.buffer.length > BUFFER_LIMIT) this.buffer.splice(0, this.buffer.length - BUFFER_LIMIT);
      }
      log.error("flush failed", e);
    } finally {
      if (this.runningWrite === settled) this.runningWrite = null;
    }
  }
}

async function prune(logFolder: string): Promise<void> {
  try {
    const names = (await fs.readDir(logFolder))
      .filter((entry) => entry.name.endsWith(".jsonl") && !entry.isDirectory)
      .map((entry) => entry.name)
      .sort();
    for (const name of names.slice(0, Math.max(0, names.length - FILES_KEPT))) {
      await fs.remove(`${logFolder}/${name}`);
    }
  } catch (e) {
    log.warn("rotation failed", e);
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
