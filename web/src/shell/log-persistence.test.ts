import fc from "fast-check";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fake-shell";
import { propertyOptions } from "../testing/property-runs";

const FOLDER = "/logs/client-logs";

let logger: typeof import("../base/logger");
let persistence: typeof import("./log-persistence");
let shell: FakeShell;
let files: Map<string, string>;
let dirs: Set<string>;
let failWrites: boolean;

function installFileShell(): FakeShell {
  return installFakeShell({
    "plugin:path|resolve_directory": () => "/logs",
    "plugin:path|join": (a) => (a.paths as string[]).join("/"),
    "plugin:fs|exists": (a) => dirs.has(a.path as string),
    "plugin:fs|mkdir": (a) => void dirs.add(a.path as string),
    "plugin:fs|read_dir": () => [
      ...[...files.keys()].map((p) => ({
        name: p.slice(FOLDER.length + 1),
        isDirectory: false,
        isFile: true,
        isSymlink: false,
        size: Buffer.byteLength(files.get(p) ?? ""),
      })),
      { name: "old.jsonl", isDirectory: true, isFile: false, isSymlink: false },
    ],
    "plugin:fs|remove": (a) => void files.delete(a.path as string),
    "plugin:fs|write_text_file": (a) => {
      if (failWrites) throw new Error("disk full");
      const p = a.path as string;
      files.set(p, (files.get(p) ?? "") + (a.data as string));
    },
  });
}

const fileLines = (date: string) =>
  (files.get(`${FOLDER}/${date}.jsonl`) ?? "")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l));

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2024-05-01T12:00:00.000Z"));
  vi.resetModules();
  logger = await import("../base/logger");
  persistence = await import("./log-persistence");
  for (const level of ["debug", "info", "warn", "error"] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
  files = new Map();
  dirs = new Set();
  failWrites = false;
  shell = installFileShell();
});
afterEach(() => {
  shell.uninstall();
});

describe("daily log files", () => {
  it("creates the folder and appends one JSON line per entry 2 s after the first one", async () => {
    await persistence.startLogPersistence();
    expect(dirs.has(FOLDER)).toBe(true);
    const log = logger.createLogger("api");
    log.info("no data");
    await vi.advanceTimersByTimeAsync(1500);
    log.info("null data", null);
    log.info("Grüße", { n: 1 });
    expect(files.size).toBe(0);
    await vi.advanceTimersByTimeAsync(500);
    expect(files.get(`${FOLDER}/2024-05-01.jsonl`)).toBe(
      '{"timestamp":"2024-05-01T12:00:00.000Z","level":"info","component":"api","message":"no data"}\n' +
        '{"timestamp":"2024-05-01T12:00:01.500Z","level":"info","component":"api","message":"null data","data":null}\n' +
        '{"timestamp":"2024-05-01T12:00:01.500Z","level":"info","component":"api","message":"Grüße","data":{"n":1}}\n',
    );
    expect(shell.calls.filter((c) => c.cmd === "plugin:fs|write_text_file")).toHaveLength(1);
  });

  it("writes the records from before the start and from during it, and a second start adds nothing", async () => {
    const log = logger.createLogger("main");
    log.info("early");
    let resolveFolder: (v: string) => void = () => undefined;
    shell.handle("plugin:path|resolve_directory", () => new Promise<string>((r) => (resolveFolder = r)));
    const starting = persistence.startLogPersistence();
    log.info("Post-auth wiring", { host: "h", username: "u" });
    await vi.advanceTimersByTimeAsync(5000);
    resolveFolder("/logs");
    await starting;
    await persistence.startLogPersistence();
    log.info("late");
    await persistence.flushLogs();
    expect(fileLines("2024-05-01").map((e) => e.message)).toEqual(["early", "Post-auth wiring", "late"]);
  });

  it("prunes to the 5 newest files only when a flush meets a new UTC day", async () => {
    const old = ["2024-04-24", "2024-04-25", "2024-04-26", "2024-04-27", "2024-04-28", "2024-04-29", "2024-04-30"];
    for (const d of old) files.set(`${FOLDER}/${d}.jsonl`, "x\n");
    files.set(`${FOLDER}/notes.txt`, "keep");
    dirs.add(FOLDER);
    vi.setSystemTime(new Date("2024-04-30T23:59:59.000Z"));
    await persistence.startLogPersistence();
    expect(files.size).toBe(8); // a start removes nothing

    logger.createLogger("t").info("before midnight");
    vi.setSystemTime(new Date("2024-05-01T00:00:00.500Z"));
    await vi.advanceTimersByTimeAsync(2000);
    expect([...files.keys()].sort()).toEqual([
      ...old.slice(2).map((d) => `${FOLDER}/${d}.jsonl`),
      `${FOLDER}/2024-05-01.jsonl`,
      `${FOLDER}/notes.txt`,
    ]);
    const fileOps = shell.calls
      .map((c) => c.cmd)
      .filter((c) => c === "plugin:fs|remove" || c === "plugin:fs|write_text_file");
    expect(fileOps).toEqual(["plugin:fs|remove", "plugin:fs|remove", "plugin:fs|write_text_file"]);
    // The file is chosen by the flush's date, not the entry's timestamp.
    expect(fileLines("2024-05-01").map((e) => e.message)).toEqual(["before midnight"]);
  });

  it("puts the lines of a failed write back and retries with the next flush", async () => {
    await persistence.startLogPersistence();
    logger.createLogger("t").info("first");
    failWrites = true;
    await vi.advanceTimersByTimeAsync(2000);
    expect(files.size).toBe(0);
    expect(logger.getLogBuffer().at(-1)).toMatchObject({
      level: "error",
      component: "logPersistence",
      message: "flush failed",
    });

    failWrites = false;
    await vi.advanceTimersByTimeAsync(2000); // the failure's own entry started the retry timer
    expect(fileLines("2024-05-01").map((e) => e.message)).toEqual(["first", "flush failed"]);
  });

  it("clearPendingLogs drops buffered lines, also those of a write that fails meanwhile", async () => {
    await persistence.startLogPersistence();
    logger.createLogger("t").info("doomed");
    failWrites = true;
    const flushing = persistence.flushLogs();
    await persistence.clearPendingLogs();
    await flushing;
    failWrites = false;
    await vi.advanceTimersByTimeAsync(2000);
    expect(fileLines("2024-05-01").map((e) => e.message)).toEqual(["flush failed"]);
  });

  it("logs init failed and stays inactive when the folder cannot be resolved", async () => {
    shell.handle("plugin:path|resolve_directory", () => {
      throw new Error("no log folder");
    });
    const stop = await persistence.startLogPersistence();
    stop();
    logger.createLogger("t").info("after");
    await persistence.flushLogs();
    expect(files.size).toBe(0);
    expect(logger.getLogBuffer()[0]).toMatchObject({ level: "error", message: "init failed" });
  });

  it("the stop function flushes what is buffered and stops writing", async () => {
    const stop = await persistence.startLogPersistence();
    logger.createLogger("t").info("last words");
    stop();
    await vi.advanceTimersByTimeAsync(0);
    logger.createLogger("t").info("unheard");
    await vi.advanceTimersByTimeAsync(5000);
    expect(fileLines("2024-05-01").map((e) => e.message)).toEqual(["last words"]);
  });
});

describe("bounded log files", () => {
  const LIMITS = { debugBytes: 1000, infoBytes: 2000, dayBytes: 2500, totalBytes: 5500 };
  const COUNT_MESSAGE = "Entries not written: the day's log file is at its size limit";
  const REPEAT_MESSAGE = "Entry repeated";
  const bytesOf = (date: string) => Buffer.byteLength(files.get(`${FOLDER}/${date}.jsonl`) ?? "");

  async function startBounded() {
    const writer = new persistence.LogFileWriter(LIMITS);
    await writer.start();
    return writer;
  }

  it("leaves out debug entries first, then info entries, and keeps room for warnings and errors, counting what it leaves out", async () => {
    const writer = await startBounded();
    const log = logger.createLogger("ws");
    while (bytesOf("2024-05-01") < LIMITS.debugBytes) {
      log.debug("WS ←", { type: "presence" });
      await writer.flushNow();
    }
    const stringify = vi.spyOn(JSON, "stringify");
    for (let i = 0; i < 50; i++) log.debug("WS ←", { type: "presence" });
    expect(stringify).not.toHaveBeenCalled();
    stringify.mockRestore();
    log.info("still written");
    await vi.advanceTimersByTimeAsync(2000);
    const lines = fileLines("2024-05-01");
    expect(lines.at(-2)).toMatchObject({ level: "info", message: "still written" });
    expect(lines.at(-1)).toMatchObject({
      component: "logPersistence",
      message: COUNT_MESSAGE,
      data: { debug: 50, other: 0 },
    });

    while (bytesOf("2024-05-01") < LIMITS.infoBytes) {
      log.info("filler", { text: "x".repeat(100) });
      await writer.flushNow();
    }
    log.info("past the info limit");
    log.warn("a warning past the info limit");
    log.error("an error past the info limit");
    await writer.flushNow();
    expect(fileLines("2024-05-01").map((e) => e.message)).toEqual(
      expect.arrayContaining(["a warning past the info limit", "an error past the info limit"]),
    );
    expect(fileLines("2024-05-01").map((e) => e.message)).not.toContain("past the info limit");

    let n = 0;
    while (bytesOf("2024-05-01") < LIMITS.dayBytes) {
      log.warn(`distinct warning ${n++}`, { text: "x".repeat(100) });
      await writer.flushNow();
    }
    const size = bytesOf("2024-05-01");
    log.error("past the day's limit");
    log.debug("and this");
    await vi.advanceTimersByTimeAsync(2000);
    expect(bytesOf("2024-05-01")).toBe(size); // the count waits for its minute
    await vi.advanceTimersByTimeAsync(60_000);
    log.info("again");
    await vi.advanceTimersByTimeAsync(2000);
    expect(fileLines("2024-05-01").at(-1)).toMatchObject({ message: COUNT_MESSAGE, data: { debug: 1, other: 2 } });
  });

  it("writes a warning repeated within a minute once, and its repeats as one line with their count", async () => {
    const writer = await startBounded();
    const log = logger.createLogger("messages-store");
    for (let i = 0; i < 120; i++) {
      log.warn("addMessage called", { id: String(i) });
      if (i === 10) log.error("addMessage called", { id: "e" });
      await vi.advanceTimersByTimeAsync(400); // 48 s in all: one window
    }
    await vi.advanceTimersByTimeAsync(12_000);
    log.warn("addMessage called", { id: "next window" });
    await writer.flushNow();
    const lines = fileLines("2024-05-01");
    expect(lines.map((e) => [e.level, e.message, e.data])).toEqual([
      ["warn", "addMessage called", { id: "0" }],
      ["error", "addMessage called", { id: "e" }],
      ["warn", REPEAT_MESSAGE, { component: "messages-store", message: "addMessage called", count: 119 }],
      ["warn", "addMessage called", { id: "next window" }],
    ]);
  });

  it("starts from the size today's file already has, and removes the oldest files beyond the total", async () => {
    dirs.add(FOLDER);
    for (const d of ["2024-04-27", "2024-04-28", "2024-04-29", "2024-04-30"])
      files.set(`${FOLDER}/${d}.jsonl`, "o".repeat(1500));
    files.set(`${FOLDER}/2024-05-01.jsonl`, `{"m":"${"t".repeat(1192)}"}\n`);
    const writer = await startBounded();
    // The older files and a full day's file fit 5500 bytes once the two oldest are gone.
    expect([...files.keys()].sort()).toEqual(
      ["2024-04-29", "2024-04-30", "2024-05-01"].map((d) => `${FOLDER}/${d}.jsonl`),
    );
    logger.createLogger("t").debug("over the debug limit already");
    await writer.flushNow();
    expect(fileLines("2024-05-01").slice(1)).toEqual([
      expect.objectContaining({ message: COUNT_MESSAGE, data: { debug: 1, other: 0 } }),
    ]);
  });

  it("writes a day's counts into its own file and starts the next day afresh", async () => {
    vi.setSystemTime(new Date("2024-04-30T23:00:00.000Z"));
    const writer = await startBounded();
    const log = logger.createLogger("t");
    files.set(`${FOLDER}/2024-04-30.jsonl`, "");
    while (bytesOf("2024-04-30") < LIMITS.debugBytes) {
      log.info("filler", { text: "y".repeat(100) });
      await writer.flushNow();
    }
    log.debug("late on the 30th");
    vi.setSystemTime(new Date("2024-05-01T00:00:01.000Z"));
    log.debug("early on the 1st");
    await vi.advanceTimersByTimeAsync(2000);
    expect(fileLines("2024-04-30").at(-1)).toMatchObject({ message: COUNT_MESSAGE, data: { debug: 1, other: 0 } });
    expect(fileLines("2024-05-01").map((e) => e.message)).toEqual(["early on the 1st"]);
  });

  it("keeps every day's file and the folder within their limits, and accounts for every entry, over any sequence", async () => {
    type Level = "debug" | "info" | "warn" | "error";
    type Step = { kind: "log"; level: Level; message: number; size: number } | { kind: "wait"; ms: number };
    const step: fc.Arbitrary<Step> = fc.oneof(
      fc.record({
        kind: fc.constant("log" as const),
        level: fc.constantFrom<Level>("debug", "info", "warn", "error"),
        message: fc.integer({ min: 0, max: 3 }),
        size: fc.integer({ min: 0, max: 300 }),
      }),
      fc.record({ kind: fc.constant("wait" as const), ms: fc.integer({ min: 100, max: 90_000 }) }),
      fc.record({ kind: fc.constant("wait" as const), ms: fc.integer({ min: 100, max: 4 * 3600 * 1000 }) }),
    );
    await fc.assert(
      fc.asyncProperty(fc.array(step, { maxLength: 120 }), async (steps) => {
        files = new Map();
        dirs = new Set();
        vi.setSystemTime(new Date("2024-05-01T20:00:00.000Z"));
        logger.clearLogBuffer();
        const writer = new persistence.LogFileWriter(LIMITS);
        const stop = await writer.start();
        const log = logger.createLogger("m");
        let recorded = 0;
        for (const s of steps) {
          if (s.kind === "wait") {
            await vi.advanceTimersByTimeAsync(s.ms);
          } else {
            log[s.level](`e${s.message}`, { text: "z".repeat(s.size) });
            recorded++;
          }
          for (const [name, text] of files) {
            // One entry may cross a limit, and count lines pass it (one a minute at most).
            expect(Buffer.byteLength(text), name).toBeLessThan(LIMITS.dayBytes + 400 + 2000);
          }
        }
        await writer.flushNow();
        stop();
        const all = [...files.values()].flatMap((t) =>
          t
            .split("\n")
            .filter(Boolean)
            .map((l) => JSON.parse(l)),
        );
        const written = all.filter((e) => e.component === "m").length;
        const counted = all
          .filter((e) => e.message === COUNT_MESSAGE)
          .reduce((sum, e) => sum + e.data.debug + e.data.other, 0);
        const repeats = all.filter((e) => e.message === REPEAT_MESSAGE).reduce((sum, e) => sum + e.data.count, 0);
        // Files removed by the rotation took their lines with them.
        const removed = shell.calls.filter((c) => c.cmd === "plugin:fs|remove").length;
        if (removed === 0) expect(written + counted + repeats).toBe(recorded);
        expect(files.size).toBeLessThanOrEqual(6);
      }),
      propertyOptions(50, 40),
    );
  });
});
