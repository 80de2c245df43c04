// The native services on the real client: the tray's menu, the window geometry
// kept from one start to the next, the daily log file, the microphone only for
// the page's own origin, and the settings and file services' reach.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { HTTPRequest } from "puppeteer-core";
import { chooseFromTrayMenu, findMainWindow, findTrayIcon, poll, startTray, windowGeometry, xdotool, type Tray } from "./desktop";
import { invokeFromPage, launchClient, wmClose, type Client } from "./harness";

const dataDir = (home: string) => join(home, ".local/share/com.zorvane.client");
const settingsFile = (home: string) => join(dataDir(home), "settings.json");

function readSettings(home: string): Record<string, unknown> | undefined {
  if (!existsSync(settingsFile(home))) return undefined;
  return JSON.parse(readFileSync(settingsFile(home), "utf8")) as Record<string, unknown>; // written atomically
}

describe("tray menu", () => {
  let tray: Tray | undefined;
  let client: Client | undefined;
  afterEach(async () => {
    await client?.close();
    await tray?.stop();
    client = tray = undefined;
  });

  it("sends the chosen status to the page and quits with code 0", async () => {
    tray = await startTray();
    client = await launchClient();
    const { page } = client;
    await page.evaluate(async () => {
      const w = window as unknown as { __statuses: unknown[]; __ZORVANE__: { core: { listen: Listen } } };
      w.__statuses = [];
      await w.__ZORVANE__.core.listen("status-change", (e) => w.__statuses.push(e.payload));
    });
    const icon = await findTrayIcon(tray);

    // Show/Hide, Status ▸ Online, Idle, Do Not Disturb.
    await chooseFromTrayMenu(icon, ["Down", "Down", "Right", "Down", "Down", "Return"]);
    const statuses = await poll("the status event", () =>
      page.evaluate(() => {
        const got = (window as unknown as { __statuses: unknown[] }).__statuses;
        return got.length > 0 ? got : undefined;
      }),
    );
    expect(statuses).toEqual(["dnd"]);

    // Quit is the menu's last entry.
    await chooseFromTrayMenu(icon, ["Up", "Return"]);
    const code = await client.exited;
    expect({ code, signal: client.proc.signalCode }).toEqual({ code: 0, signal: null });
  });
});

describe("window geometry", () => {
  let home: string;
  let client: Client | undefined;
  beforeAll(() => {
    home = mkdtempSync(join(tmpdir(), "zorvane-e2e-"));
  });
  afterAll(async () => {
    await client?.close();
    rmSync(home, { recursive: true, force: true });
  });

  it("reopens the window where it was moved and resized to", async () => {
    const wanted = { x: 200, y: 150, width: 1000, height: 600 };
    client = await launchClient({ home });
    const first = await findMainWindow();
    xdotool(["windowmove", first.id, String(wanted.x), String(wanted.y)]);
    xdotool(["windowsize", first.id, String(wanted.width), String(wanted.height)]);
    // Saved 500 ms after the last move or resize.
    await poll("the saved geometry", () => {
      const saved = readSettings(home)?.windowState as Record<string, unknown> | undefined;
      return saved && saved.width === wanted.width && saved.x === wanted.x ? saved : undefined;
    }).then((saved) => expect(saved).toEqual({ ...wanted, maximized: false }));

    execFileSync(wmClose, ["Zorvane"], { env: client.env });
    expect(await client.exited).toBe(0);
    await client.close();

    client = await launchClient({ home });
    const { page } = client;
    const restored = await poll("the restored geometry", async () => {
      const [position, size] = await Promise.all([
        invokeFromPage(page, "plugin:window|outer_position", { label: "main" }),
        invokeFromPage(page, "plugin:window|inner_size", { label: "main" }),
      ]);
      const got = { ...(position.value as object), ...(size.value as object) };
      return JSON.stringify(got) === JSON.stringify(wanted) ? got : undefined;
    });
    expect(restored).toEqual(wanted);
    // The display server agrees with what the window reports.
    const second = await findMainWindow();
    expect(windowGeometry(second.id)).toMatchObject(wanted);
  });
});

describe("page services", () => {
  let client: Client;
  beforeAll(async () => {
    // Debug records show which origin the permission decisions were about.
    client = await launchClient({ env: { ZORVANE_LOG: "debug" } });
  });
  afterAll(async () => {
    await client?.close();
  });

  it("appends a page log entry to today's file as one JSON line", async () => {
    const { page, home } = client;
    const folder = join(dataDir(home), "logs/client-logs");
    await poll("the log folder", () => (existsSync(folder) ? true : undefined));
    const marker = `e2e marker ${Date.now()} — ünïcödé ✓`;
    // The page's global handler logs it. (An error thrown by the test's own script
    // would reach the handler muted, as "Script error.", like any foreign script's.)
    await page.evaluate((m) => {
      window.dispatchEvent(new ErrorEvent("error", { message: m, filename: "app://main/e2e.js", lineno: 7, colno: 3, error: new Error(m) }));
    }, marker);

    const file = join(folder, `${new Date().toISOString().slice(0, 10)}.jsonl`);
    const line = await poll("the entry in the daily file", () =>
      existsSync(file) ? readFileSync(file, "utf8").split("\n").find((l) => l.includes(marker)) : undefined,
    );
    const text = readFileSync(file, "utf8");
    expect(text.endsWith("\n")).toBe(true);
    expect(line).toContain(marker); // UTF-8 as is, not escaped
    const entry = JSON.parse(line) as Record<string, unknown>;
    expect(Object.keys(entry)).toEqual(["timestamp", "level", "component", "message", "data"]);
    expect(entry).toMatchObject({ level: "error", component: "safe-render", message: "Uncaught error" });
    expect(entry.timestamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const data = entry.data as Record<string, unknown>;
    expect(data).toMatchObject({ message: marker, filename: "app://main/e2e.js", lineno: 7, colno: 3 });
    expect(String(data.error)).toContain(`Error: ${marker}`); // the stack
  });

  it("gives the microphone to the page and refuses it to a foreign frame", async () => {
    const { page } = client;
    const own = await page.evaluate(async () => {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      const states = stream.getAudioTracks().map((t) => t.readyState);
      stream.getTracks().forEach((t) => t.stop());
      return states;
    });
    expect(own).toEqual(["live"]);

    // A video player's frame, the foreign origin the page's policy lets it frame;
    // the test answers its request so that nothing leaves the machine.
    const playerOrigin = await page.evaluate(() => {
      const policy = document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content") ?? "";
      return /frame-src (\S+)/.exec(policy)?.[1] ?? "";
    });
    expect(playerOrigin).toMatch(/^https:\/\//);
    const playerUrl = `${playerOrigin}/embed/e2e`;
    await page.setRequestInterception(true);
    const answer = (req: HTTPRequest) =>
      req.url() === playerUrl
        ? void req.respond({ status: 200, contentType: "text/html", body: "<!doctype html><p>player</p>" })
        : req.url().startsWith("app://")
          ? void req.continue()
          : void req.abort();
    page.on("request", answer);
    try {
      await page.evaluate((src) => {
        const frame = document.createElement("iframe");
        frame.allow = "microphone"; // the frame may ask; the answer is the shell's
        frame.src = src;
        document.body.appendChild(frame);
      }, playerUrl);
      const player = await poll("the player's frame", () =>
        page.frames().find((f) => f.url() === playerUrl),
      );
      await player.waitForFunction(() => document.readyState === "complete");
      const foreign = await player.evaluate(async () => {
        try {
          const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
          stream.getTracks().forEach((t) => t.stop());
          return { origin: location.origin, result: "granted" };
        } catch (e) {
          return { origin: location.origin, result: (e as Error).name };
        }
      });
      expect(foreign).toEqual({ origin: playerOrigin, result: "NotAllowedError" });
    } finally {
      page.off("request", answer);
      await page.setRequestInterception(false);
    }
    const decisions = client.stderr().split("\n").filter((l) => l.includes("permissions: denied"));
    expect(decisions).toEqual([expect.stringContaining(`denied microphone to ${playerOrigin}`)]);
  });

  it("round-trips a setting through the file on disk and refuses keys it does not know", async () => {
    const { page, home } = client;
    const value = { volume: 0.5, names: ["ä", "b"] };
    expect(await invokeFromPage(page, "save_settings", { key: "zorvane:e2e", value })).toEqual({ ok: true, value: null });
    expect(readSettings(home)?.["zorvane:e2e"]).toEqual(value);
    const all = await invokeFromPage(page, "get_settings");
    expect((all.value as Record<string, unknown>)["zorvane:e2e"]).toEqual(value);

    expect(readFileSync(settingsFile(home), "utf8")).toContain('"names": [\n      "ä",');

    const refused = await invokeFromPage(page, "save_settings", { key: "e2e-other", value: 1 });
    expect(refused).toEqual({ ok: false, value: "unknown settings key: e2e-other" });
    expect(readSettings(home)).not.toHaveProperty("e2e-other");
  });

  it("lets the file service reach the log folder and nothing above it", async () => {
    const { page, home } = client;
    const logRoot = (await invokeFromPage(page, "plugin:path|resolve_directory", { directory: "AppLog" })).value as string;
    expect(logRoot).toBe(join(dataDir(home), "logs"));
    const inside = join(logRoot, "client-logs", "e2e.txt");
    expect(await invokeFromPage(page, "plugin:fs|write_text_file", { path: inside, data: "kept", options: {} })).toEqual({
      ok: true,
      value: null,
    });
    expect(readFileSync(inside, "utf8")).toBe("kept");

    // A link inside the folder that leads out of it.
    symlinkSync(dataDir(home), join(logRoot, "client-logs", "out"));
    for (const outside of [
      join(dataDir(home), "e2e.txt"),
      join(logRoot, "client-logs", "..", "..", "e2e.txt"),
      join(logRoot, "client-logs", "out", "e2e.txt"),
    ]) {
      const written = await invokeFromPage(page, "plugin:fs|write_text_file", { path: outside, data: "lost", options: {} });
      expect(written).toEqual({ ok: false, value: `forbidden path: ${outside}` });
    }
    expect(existsSync(join(dataDir(home), "e2e.txt"))).toBe(false);
    const read = await invokeFromPage(page, "plugin:fs|read_text_file", { path: settingsFile(home) });
    expect(read).toEqual({ ok: false, value: `forbidden path: ${settingsFile(home)}` });
  });
});

type Listen = (event: string, handler: (e: { payload: unknown }) => void) => Promise<() => void>;
