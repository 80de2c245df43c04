import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Fresh module state (history, level, subscribers) for every test.
let logger: typeof import("./logger");
beforeEach(async () => {
  vi.resetModules();
  logger = await import("./logger");
  for (const level of ["debug", "info", "warn", "error"] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
});

describe("logger", () => {
  it("keeps the last 500 entries, oldest first", () => {
    const log = logger.createLogger("t");
    for (let i = 1; i <= 501; i++) log.info(`m${i}`);
    const history = logger.getLogBuffer();
    expect(history).toHaveLength(500);
    expect(history[0].message).toBe("m2");
    expect(history[499].message).toBe("m501");
    logger.clearLogBuffer();
    expect(logger.getLogBuffer()).toHaveLength(0);
  });

  it("stamps entries and mirrors them to the console of their level", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2024-03-05T06:07:08.009Z"));
    logger.createLogger("api").warn("Slow answer", { ms: 12 });
    logger.createLogger("api").error("No data");
    expect(logger.getLogBuffer()[0]).toEqual({
      timestamp: "2024-03-05T06:07:08.009Z",
      level: "warn",
      component: "api",
      message: "Slow answer",
      data: { ms: 12 },
    });
    expect("data" in logger.getLogBuffer()[1]).toBe(false);
    expect(console.warn).toHaveBeenCalledWith("[2024-03-05T06:07:08.009Z] [WARN] [api]", "Slow answer", { ms: 12 });
    expect(console.error).toHaveBeenCalledWith("[2024-03-05T06:07:08.009Z] [ERROR] [api]", "No data", "");
  });

  it("keeps debug entries off the console until the developer tools are opened, then mirrors a task's in one call", async () => {
    const log = logger.createLogger("ws");
    log.debug("WS ←", { type: "presence", id: "0" });
    await Promise.resolve();
    expect(console.debug).not.toHaveBeenCalled();
    expect(logger.getLogBuffer().map((e) => e.data)).toEqual([{ type: "presence", id: "0" }]);
    logger.clearLogBuffer();

    logger.mirrorDebugToConsole();
    log.debug("WS ←", { type: "presence", id: "a" });
    log.debug("WS ←", { type: "presence", id: "b" });
    expect(console.debug).not.toHaveBeenCalled();
    await Promise.resolve();
    expect(vi.mocked(console.debug).mock.calls).toHaveLength(1);
    const [first] = vi.mocked(console.debug).mock.calls;
    expect(first).toHaveLength(6);
    expect(first.filter((_, i) => i % 3 !== 0)).toEqual([
      "WS ←",
      { type: "presence", id: "a" },
      "WS ←",
      { type: "presence", id: "b" },
    ]);
    expect(String(first[0])).toMatch(/^\[.+Z\] \[DEBUG\] \[ws\]$/);

    const order: string[] = [];
    vi.mocked(console.debug).mockImplementation((...args: unknown[]) => void order.push(`debug ×${args.length / 3}`));
    vi.mocked(console.warn).mockImplementation(() => void order.push("warn"));
    log.debug("before");
    log.warn("then");
    log.debug("after");
    await Promise.resolve();
    expect(order).toEqual(["debug ×1", "warn", "debug ×1"]);
    expect(logger.getLogBuffer().map((e) => e.message)).toEqual(["WS ←", "WS ←", "before", "then", "after"]);
  });

  it("mirrors a warning repeated within a second once, then with the count held back; errors every time", () => {
    vi.useFakeTimers();
    const seen = vi.fn();
    logger.subscribeLogs(seen);
    const log = logger.createLogger("list");
    const shown = () => vi.mocked(console.warn).mock.calls.map((c) => c[1]);
    for (let i = 0; i < 5; i++) log.warn("changed", { i });
    log.warn("other");
    log.info("changed");
    expect(shown()).toEqual(["changed", "other"]);
    expect(vi.mocked(console.info).mock.calls.map((c) => c[1])).toEqual(["changed"]);
    vi.advanceTimersByTime(999);
    log.warn("changed");
    expect(shown()).toEqual(["changed", "other"]);
    vi.advanceTimersByTime(1);
    log.warn("changed", { i: 6 });
    log.warn("changed");
    expect(shown()).toEqual(["changed", "other", "changed (and 5 more like it since the last one shown)"]);
    expect(vi.mocked(console.warn).mock.calls[2][2]).toEqual({ i: 6 });
    for (let i = 0; i < 3; i++) log.error("failed");
    expect(console.error).toHaveBeenCalledTimes(3);
    // The history and the subscribers get every entry.
    expect([logger.getLogBuffer().length, seen.mock.calls.length]).toEqual([13, 13]);
    vi.useRealTimers();
  });

  it("drops calls below the minimum level before anything else", () => {
    const seen = vi.fn();
    logger.subscribeLogs(seen);
    logger.setMinLogLevel("warn");
    const log = logger.createLogger("t");
    const data = {
      get x() {
        throw new Error("must not be read");
      },
    };
    log.debug("d", data);
    log.info("i", data);
    log.warn("w");
    expect(logger.getLogBuffer().map((e) => e.level)).toEqual(["warn"]);
    expect(console.debug).not.toHaveBeenCalled();
    expect(console.info).not.toHaveBeenCalled();
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["an array", ["a", "b"], { 0: "a", 1: "b" }],
    ["a map", new Map([["k", 1]]), {}],
    ["null", null, null],
    ["a number", 7, 7],
    ["a nested error", { outer: { inner: new Error("deep") } }, { outer: { inner: {} } }],
  ])("converts %s", (_name, data, expected) => {
    logger.createLogger("t").info("m", data);
    expect(logger.getLogBuffer()[0].data).toEqual(expected);
  });

  it("turns error objects at the first level into {error, stack}", () => {
    const e = new Error("boom");
    logger.createLogger("t").error("failed", { cause: e });
    logger.createLogger("t").error("failed", e);
    const [first, second] = logger.getLogBuffer();
    expect(first.data).toEqual({ cause: { error: "boom", stack: e.stack } });
    expect(second.data).toEqual({ error: "boom", stack: e.stack });
  });

  it("redacts secrets before the history, the console and the subscribers see them", () => {
    const seen = vi.fn();
    logger.subscribeLogs(seen);
    logger.createLogger("t").info("signed in", {
      user: "ann",
      token: "t0k",
      Authorization: "Bearer x",
      nested: { refreshToken: "r", password: "p", list: [{ clientSecret: "s" }] },
    });
    const expected = {
      user: "ann",
      token: logger.REDACTED,
      Authorization: logger.REDACTED,
      nested: { refreshToken: logger.REDACTED, password: logger.REDACTED, list: [{ clientSecret: logger.REDACTED }] },
    };
    expect(logger.getLogBuffer()[0].data).toEqual(expected);
    expect(seen.mock.calls[0][0].data).toEqual(expected);
    expect(JSON.stringify(vi.mocked(console.info).mock.calls)).not.toMatch(/t0k|Bearer|"r"|"p"|"s"/);
  });

  const JWT = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbm4ifQ.c2lnbmF0dXJlLXBhcnQ";
  const SECRET = "0123456789abcdef0123456789abcdef";
  it.each([
    [
      "a signed token in a URL",
      `wss://m/rtc/v1/validate?x=1&access_token=${JWT}`,
      "wss://m/rtc/v1/validate?x=1&access_token=[redacted]",
    ],
    ["a bare signed token", `Bearer ${JWT} refused`, "Bearer [redacted] refused"],
    [
      "a secret query parameter",
      "https://h/join?auth_token=abc&user=ann",
      "https://h/join?auth_token=[redacted]&user=ann",
    ],
    [
      "a registered secret in a URL",
      `ws://127.0.0.1:40001/${SECRET}/livekit/rtc`,
      "ws://127.0.0.1:40001/[redacted]/livekit/rtc",
    ],
    ["ordinary text", "joined channel 7 at ws://m/rtc?room=a", "joined channel 7 at ws://m/rtc?room=a"],
  ])("masks %s in messages, data, nested data and errors", (_name, text, masked) => {
    logger.maskInLogs(SECRET);
    const log = logger.createLogger("t");
    log.info(text, { url: text, nested: { list: [text] }, failure: new Error(text) });
    const [entry] = logger.getLogBuffer();
    expect(entry.message).toBe(masked);
    expect(entry.data).toMatchObject({ url: masked, nested: { list: [masked] }, failure: { error: masked } });
    expect(JSON.stringify(entry)).not.toMatch(new RegExp(`${SECRET}|${JWT.split(".")[1]}`));
  });

  it("refuses to mask short texts, which would hide ordinary words", () => {
    logger.maskInLogs("voice");
    logger.createLogger("t").info("voice joined");
    expect(logger.getLogBuffer()[0].message).toBe("voice joined");
  });

  it("never throws into the caller: cyclic and unserialisable data become placeholders", () => {
    const cyclic: Record<string, unknown> = { name: "c" };
    cyclic.self = { back: cyclic };
    const hostile = {
      get boom() {
        throw new Error("getter");
      },
    };
    const log = logger.createLogger("t");
    expect(() => log.info("cyclic", { cyclic, big: 10n, hostile })).not.toThrow();
    const data = logger.getLogBuffer()[0].data;
    expect(data).toEqual({
      cyclic: { name: "c", self: { back: logger.CIRCULAR } },
      big: "10",
      hostile: { boom: logger.UNSERIALISABLE },
    });
    expect(() => JSON.stringify(data)).not.toThrow();
  });

  it("calls every subscriber even when one throws, and unsubscribes the first occurrence", () => {
    const calls: string[] = [];
    const twice = () => calls.push("twice");
    logger.subscribeLogs(() => {
      throw new Error("bad subscriber");
    });
    const off = logger.subscribeLogs(twice);
    logger.subscribeLogs(twice);
    const log = logger.createLogger("t");
    expect(() => log.info("one")).not.toThrow();
    expect(calls).toEqual(["twice", "twice"]);
    off();
    log.info("two");
    expect(calls).toEqual(["twice", "twice", "twice"]);
  });

  describe("global error handlers", () => {
    it("logs uncaught errors and unhandled rejections, the shell's freed-resource answer at debug", () => {
      const remove = logger.installGlobalErrorHandlers();
      const error = new Error("kaput");
      window.dispatchEvent(
        new ErrorEvent("error", { message: "kaput", filename: "app.js", lineno: 3, colno: 4, error }),
      );
      const rejection = (reason: unknown) => {
        const event = new Event("unhandledrejection") as Event & { reason: unknown };
        event.reason = reason;
        window.dispatchEvent(event);
      };
      rejection("resource id 42 is invalid");
      rejection("network down");
      const entries = logger
        .getLogBuffer()
        .map(({ level, component, message, data }) => ({ level, component, message, data }));
      expect(entries).toEqual([
        { level: "info", component: "safe-render", message: "Global error handlers installed", data: undefined },
        {
          level: "error",
          component: "safe-render",
          message: "Uncaught error",
          data: { message: "kaput", filename: "app.js", lineno: 3, colno: 4, error: error.stack },
        },
        expect.objectContaining({ level: "debug", data: { reason: "resource id 42 is invalid" } }),
        {
          level: "error",
          component: "safe-render",
          message: "Unhandled promise rejection",
          data: { reason: "network down" },
        },
      ]);
      remove();
      rejection("after the remover");
      expect(logger.getLogBuffer()).toHaveLength(entries.length);
    });
  });
});
