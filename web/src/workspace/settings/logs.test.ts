import { afterEach, describe, expect, it, vi } from "vitest";
import { CleanupScope } from "../../base/cleanup";
import { clearLogBuffer, createLogger, getLogBuffer, setMinLogLevel } from "../../base/logger";
import { closeSettings, openSettings, uiStore } from "../../link/stores/ui";
import { createLogsPane, logLine } from "./logs";

afterEach(() => {
  closeSettings();
  setMinLogLevel("debug");
  clearLogBuffer();
});

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("logs pane", () => {
  it("formats a line from the stamp as written, padding the level", () => {
    expect(logLine({ timestamp: "2026-03-01T23:59:58.123Z", level: "info", component: "main", message: "hi" })).toBe(
      "23:59:58.123 INFO  [main] hi",
    );
  });

  it("takes the legacy filter key once; with filter warn a new info entry counts but adds no line", async () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    localStorage.setItem("logs_filter_level", "warn");
    openSettings();
    clearLogBuffer();
    const log = createLogger("test");
    log.warn("first");
    const scope = new CleanupScope();
    const pane = createLogsPane(scope, { version: async () => "1.2.3", writeText: async () => undefined });
    document.body.appendChild(pane);
    await settle();
    expect(localStorage.getItem("zorvane:settings:logs_filter_level")).toBe('"warn"');
    expect(pane.querySelector(".logs-version")!.textContent).toBe("Client version: v1.2.3");
    const lines = () => [...pane.querySelectorAll(".log-line")].map((l) => l.textContent!.slice(13));
    expect(lines()).toEqual(["WARN  [test] first"]);
    log.info("second", { n: 1 });
    await settle();
    expect(pane.querySelector('[data-testid="logs-count"]')!.textContent).toBe(`${getLogBuffer().length} entries`);
    expect(lines()).toEqual(["WARN  [test] first"]);
    expect(pane.querySelector('[data-testid="logs-diagnostics"]')).toBeNull();
    scope.destroy();
    pane.remove();
  });

  it("draws nothing while the settings are closed, and the whole list once they open", async () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    openSettings();
    const log = createLogger("test");
    log.info("one");
    const scope = new CleanupScope();
    const pane = createLogsPane(scope, { version: async () => "1", writeText: async () => undefined });
    document.body.appendChild(pane);
    await settle();
    closeSettings();
    uiStore.flush();
    const viewer = pane.querySelector('[data-testid="log-viewer"]')!;
    const before = viewer.firstElementChild;
    for (let i = 0; i < 50; i++) log.info(`while closed ${i}`);
    await settle();
    expect(viewer.firstElementChild).toBe(before);
    openSettings();
    uiStore.flush();
    expect(viewer.firstElementChild).not.toBe(before);
    expect(viewer.lastElementChild!.textContent).toContain("while closed 49");
    scope.destroy();
    pane.remove();
  });

  it("applies a stored minimum level at once and stores a new one", () => {
    localStorage.setItem("zorvane:settings:logs_min_level", '"error"');
    clearLogBuffer();
    const scope = new CleanupScope();
    const pane = createLogsPane(scope, { version: async () => "1" });
    createLogger("test").warn("dropped");
    expect(getLogBuffer()).toHaveLength(0);
    const min = pane.querySelector<HTMLSelectElement>('[data-testid="logs-min-level"]')!;
    min.value = "debug";
    min.dispatchEvent(new Event("change"));
    expect(localStorage.getItem("zorvane:settings:logs_min_level")).toBe('"debug"');
    scope.destroy();
  });
});
