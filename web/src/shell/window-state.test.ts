import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fake-shell";
import { clearLogBuffer, getLogBuffer } from "../base/logger";
import type { Monitor } from "./window";
import { restoreWindowState } from "./window-state";

const monitor = (x: number, y: number, width: number, height: number, scaleFactor = 1): Monitor => ({
  name: null,
  position: { x, y },
  size: { width, height },
  scaleFactor,
});

let shell: FakeShell;
let stops: (() => void)[];
let stored: unknown;
let monitors: Monitor[] | Error;
let minimized: boolean;

const windowCalls = () =>
  shell.calls
    .filter((c) => /^plugin:window\|(set_size|set_position|center|maximize)$/.test(c.cmd))
    .map((c) => [c.cmd.slice("plugin:window|".length), c.args.value]);
const saves = () => shell.calls.filter((c) => c.cmd === "save_settings").map((c) => c.args);
const record = (over: Record<string, unknown> = {}) => ({
  x: 100,
  y: 100,
  width: 800,
  height: 400,
  maximized: false,
  ...over,
});

/** Restores and keeps the stop function for the clean-up after the test. */
async function restore(...args: Parameters<typeof restoreWindowState>): Promise<() => void> {
  const stop = await restoreWindowState(...args);
  stops.push(stop);
  return stop;
}

beforeEach(() => {
  vi.useFakeTimers();
  stops = [];
  clearLogBuffer();
  for (const level of ["debug", "info", "warn", "error"] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
  stored = undefined;
  monitors = [monitor(0, 0, 1920, 1080)];
  minimized = false;
  shell = installFakeShell({
    get_settings: () => (stored === undefined ? {} : { windowState: stored }),
    save_settings: () => null,
    "plugin:window|available_monitors": () => {
      if (monitors instanceof Error) throw monitors;
      return monitors;
    },
    "plugin:window|set_size": () => null,
    "plugin:window|set_position": () => null,
    "plugin:window|center": () => null,
    "plugin:window|maximize": () => null,
    "plugin:window|is_minimized": () => minimized,
    "plugin:window|is_maximized": () => false,
    "plugin:window|outer_position": () => ({ x: 200, y: 150 }),
    "plugin:window|inner_size": () => ({ width: 1881, height: 1000 }),
    "plugin:window|scale_factor": () => 1.5,
  });
});
afterEach(() => {
  for (const stop of stops) stop();
  shell.uninstall();
});

describe("restoring", () => {
  it.each([
    ["a small record is raised to the minimum", record(), [monitor(0, 0, 1920, 1080)], { width: 940, height: 500 }],
    [
      "a large record is cut to the widest and tallest monitor",
      record({ width: 4000, height: 4000 }),
      [monitor(0, 0, 1920, 1080), monitor(1920, 0, 1080, 1920)],
      { width: 1920, height: 1920 },
    ],
    [
      "scale factors give logical monitor sizes",
      record({ width: 4000 }),
      [monitor(0, 0, 3840, 2160, 2)],
      { width: 1920, height: 500 },
    ],
    [
      "a failed monitor query bounds below only",
      record({ width: 5000 }),
      new Error("no monitors"),
      { width: 5000, height: 500 },
    ],
  ])("%s", async (_name, saved, available, size) => {
    stored = saved;
    monitors = available;
    await restore();
    expect(windowCalls()).toEqual([
      ["set_size", { type: "Logical", ...size }],
      ["set_position", { type: "Physical", x: 100, y: 100 }],
    ]);
    expect(getLogBuffer().at(-1)).toMatchObject({ level: "info", message: "Restored window state", data: saved });
  });

  it.each([
    ["a removed monitor", 100, 100, [monitor(1920, 0, 1920, 1080)]],
    ["the right edge", 1920, 10, [monitor(0, 0, 1920, 1080)]],
    ["the bottom edge", 10, 1080, [monitor(0, 0, 1920, 1080)]],
  ])("a corner on %s is off-screen: centred with a warning", async (_name, x, y, available) => {
    stored = record({ x, y });
    monitors = available;
    await restore();
    expect(windowCalls().map(([op]) => op)).toEqual(["set_size", "center"]);
    expect(getLogBuffer().find((e) => e.level === "warn")).toMatchObject({
      component: "window-state",
      message: "Saved window position was off-screen, centering",
      data: { x, y },
    });
  });

  it("a maximized record only maximizes", async () => {
    stored = record({ x: -5000, maximized: true });
    await restore();
    expect(windowCalls()).toEqual([["maximize", undefined]]);
  });

  it.each([
    ["maximized as text", record({ maximized: "true" })],
    ["a missing field", { x: 1, y: 2, width: 3, maximized: false }],
    ["not an object", "big"],
  ])("a stored value with %s restores nothing but still saves", async (_name, value) => {
    stored = value;
    await restore();
    expect(windowCalls()).toEqual([]);
    shell.emit("window-moved", { x: 1, y: 1 });
    await vi.advanceTimersByTimeAsync(500);
    expect(saves()).toHaveLength(1);
  });

  it("a failing window operation logs a warning and saving still starts", async () => {
    stored = record();
    shell.handle("plugin:window|set_size", () => {
      throw new Error("window gone");
    });
    await restore();
    expect(getLogBuffer().at(-1)).toMatchObject({
      level: "warn",
      message: "Failed to restore window state",
      data: { error: "window gone" },
    });
    expect(shell.listenerCount("window-moved")).toBe(1);
    expect(shell.listenerCount("window-resized")).toBe(1);
  });

  it("a failing get_settings is logged and treated as no record", async () => {
    shell.handle("get_settings", () => {
      throw new Error("store unreadable");
    });
    await restore();
    expect(getLogBuffer()[0]).toMatchObject({
      level: "error",
      message: "Failed to load window state",
      data: { error: "store unreadable" },
    });
    expect(windowCalls()).toEqual([]);
  });

  it("without the window module there is neither restore nor saving", async () => {
    stored = record();
    const stop = await restore(() => Promise.reject(new Error("chunk missing")));
    stop();
    expect(shell.calls).toEqual([]);
    expect(getLogBuffer()).toEqual([]);
  });
});

describe("saving", () => {
  it("saves once, 500 ms after the last of a burst of moves, in logical size", async () => {
    await restore();
    for (let t = 0; t < 2000; t += 400) {
      if (t % 800) shell.emit("window-moved", { x: 0, y: 0 });
      else shell.emit("window-resized", { width: 0, height: 0 });
      await vi.advanceTimersByTimeAsync(400);
    }
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    expect(saves()).toEqual([
      { key: "windowState", value: { x: 200, y: 150, width: 1254, height: 667, maximized: false } },
    ]);
  });

  it("saves nothing while minimized, and nothing after stop", async () => {
    minimized = true;
    const stop = await restore();
    shell.emit("window-resized", { width: 0, height: 0 });
    await vi.advanceTimersByTimeAsync(500);
    minimized = false;
    shell.emit("window-moved", { x: 0, y: 0 });
    stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves()).toEqual([]);
    expect(shell.listenerCount("window-moved")).toBe(0);
  });

  it("writes back the size it restored", async () => {
    stored = record({ width: 1000, height: 700 });
    shell.handle("plugin:window|inner_size", () => ({ width: 1500, height: 1050 }));
    shell.handle("plugin:window|outer_position", () => ({ x: 100, y: 100 }));
    await restore();
    shell.emit("window-resized", { width: 0, height: 0 });
    await vi.advanceTimersByTimeAsync(500);
    expect(saves()[0].value).toEqual(stored);
  });

  it("logs a failed save_settings", async () => {
    shell.handle("save_settings", () => {
      throw new Error("read-only");
    });
    await restore();
    shell.emit("window-moved", { x: 0, y: 0 });
    await vi.advanceTimersByTimeAsync(500);
    expect(getLogBuffer().at(-1)).toMatchObject({
      level: "error",
      message: "Failed to save window state",
      data: { error: "read-only" },
    });
  });
});
