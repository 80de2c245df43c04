// Daily log files: entries are appended as JSON lines to "client-logs/<UTC date>.jsonl"
// in the application log folder, batched 2 s after the first buffered line.
import { createLogger, subscribeLogs, UNSERIALISABLE, type LogEntry } from "../base/logger";
import { fs, path } from "./plugins";

const FLUSH_DELAY_MS = 2000;
const FILES_KEPT = 5;
// While writes keep failing the lines wait in memory; beyond this the oldest go.
const BUFFER_LIMIT = 10_000;

const log = createLogger("logPersistence");

let folder: string | null = null;
let currentDate = "";
let buffer: string[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;
let active = false;
let starting = false;
let runningWrite: Promise<void> | null = null;
let pruning: Promise<void> | null = null;
// Bumped by clearPendingLogs so that a failed write does not bring cleared lines back.
let generation = 0;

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

function cancelTimer(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
}

function onEntry(entry: LogEntry): void {
  if (!active) return;
  buffer.push(serialise(entry));
  if (buffer.length > BUFFER_LIMIT) buffer.splice(0, buffer.length - BUFFER_LIMIT);
  if (timer !== null) return;
  timer = setTimeout(() => {
    timer = null;
    void flush();
  }, FLUSH_DELAY_MS);
}

export async function startLogPersistence(): Promise<() => void> {
  if (active || starting) return noop;
  starting = true;
  try {
    const logRoot = await path.resolveDirectory("AppLog");
    const logFolder = await path.join(logRoot, "client-logs");
    if (!(await fs.exists(logFolder))) await fs.mkdir(logFolder, { recursive: true });
    folder = logFolder;
  } catch (e) {
    log.error("init failed", e);
    return noop;
  } finally {
    starting = false;
  }
  currentDate = utcDate();
  active = true;
  const unsubscribe = subscribeLogs(onEntry);
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    unsubscribe();
    active = false;
    cancelTimer();
    flush().catch((e) => log.warn("Final flush failed during cleanup", e));
  };
}

async function flush(): Promise<void> {
  if (buffer.length === 0 || folder === null) return;
  const logFolder = folder;
  const today = utcDate();
  if (today !== currentDate) {
    currentDate = today;
    pruning = prune(logFolder);
  }
  // The new day's first line waits until the old files are pruned.
  if (pruning) await pruning;
  if (buffer.length === 0) return;

  const lines = buffer;
  const flushGeneration = generation;
  buffer = [];
  const write = fs.writeTextFile(`${logFolder}/${currentDate}.jsonl`, lines.join("\n") + "\n", { append: true });
  const settled = write.then(noop, noop);
  runningWrite = settled;
  try {
    await write;
  } catch (e) {
    if (flushGeneration === generation) {
      buffer = [...lines, ...buffer];
      if (buffer.length > BUFFER_LIMIT) buffer.splice(0, buffer.length - BUFFER_LIMIT);
    }
    log.error("flush failed", e);
  } finally {
    if (runningWrite === settled) runningWrite = null;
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

export async function flushLogs(): Promise<void> {
  cancelTimer();
  await flush();
}

/** Drops the buffered lines and waits for the write in flight, before the files are deleted. */
export async function clearPendingLogs(): Promise<void> {
  buffer = [];
  generation++;
  cancelTimer();
  if (runningWrite) await runningWrite;
}
