// The native services on the real client: the icons, notifications and the
// tray's menu, the window geometry kept from one start to the next, the daily log
// file, the microphone and the clipboard kept from foreign frames, and the
// settings and file services' reach.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Frame, HTTPRequest, Page } from "puppeteer-core";
import {
  chooseFromTrayMenu,
  distinctColours,
  findMainWindow,
  findTrayIcon,
  grabScreen,
  poll,
  savePng,
  search,
  startTray,
  windowGeometry,
  windowIconSizes,
  xdotool,
  type Tray,
} from "./desktop";
import { invokeFromPage, launchClient, removeHome, waitFor, wmClose, type Client } from "./harness";
import { startService, type RunningService } from "../service/src/service";
import { connectPageReady, fillAndSubmit } from "./sign-in-page";

const defaultDataDir = (home: string) => join(home, ".local/share/com.zorvane.client");
const settingsFile = (data: string) => join(data, "settings.json");

function readSettings(data: string): Record<string, unknown> | undefined {
  if (!existsSync(settingsFile(data))) return undefined;
  return JSON.parse(readFileSync(settingsFile(data), "utf8")) as Record<string, unknown>; // written atomically
}

describe("tray and notifications", () => {
  let tray: Tray;
  let client: Client;
  let service: RunningService;
  beforeAll(async () => {
    tray = await startTray();
    service = await startService({ demo: true, controlPort: null });
    client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  });
  afterAll(async () => {
    await client?.close();
    await tray?.stop();
    await service?.stop();
  });

  it("shows the client's icon on its window and in the notification area", async () => {
    const main = await findMainWindow();
    expect(windowIconSizes(main.id)).toEqual(expect.arrayContaining(["32x32", "128x128"]));
    const icon = await findTrayIcon(tray);
    // An icon left empty shows nothing but the panel's background.
    const drawn = await poll("the drawn tray icon", () => {
      const pixels = grabScreen(icon);
      return distinctColours(pixels) > 8 ? pixels : undefined;
    });
    expect(drawn.width).toBeGreaterThan(8);
    savePng("tray-icon", drawn);
    savePng("tray-panel", grabScreen(tray.panel));
  });

  it("shows a notification as a message of the tray icon", async () => {
    const { page } = client;
    expect(await invokeFromPage(page, "plugin:notification|is_permission_granted")).toEqual({ ok: true, value: true });
    expect(await invokeFromPage(page, "plugin:notification|request_permission")).toEqual({
      ok: true,
      value: "granted",
    });
    const before = new Set(search(["--onlyvisible", "--class", "zorvane"]));
    const sent = await page.evaluate(() =>
      window.__ZORVANE_INTERNALS__!.invoke("plugin:notification|notify", {
        options: { title: "R&D <e2e>", body: "A message & <b>no markup</b> from the tests" },
      }),
    );
    expect(sent).toBeNull();
    const message = await poll("the notification", () =>
      search(["--onlyvisible", "--class", "zorvane"])
        .filter((id) => !before.has(id))
        .map(windowGeometry)
        .find((r) => r.width >= 100),
    );
    savePng("notification", grabScreen(message));
    // A click closes it, so that it covers nothing of the next test.
    xdotool(["mousemove", String(message.x + 20), String(message.y + message.height - 10), "click", "1"]);
    await poll("the notification to close", () =>
      search(["--onlyvisible", "--class", "zorvane"]).includes(message.id) ? undefined : true,
    );
  });

  it("applies the status chosen in the menu as the account pane's picker does, and quits with code 0", async () => {
    const { page } = client;
    await connectPageReady(page);
    await fillAndSubmit(page, "demo", service.demoPassword!, false);
    await page.waitForSelector('[data-testid="main-page"]', { timeout: 30_000 });
    const from = service.control.frames().length;
    const icon = await findTrayIcon(tray);

    // Show/Hide, Status ▸ Online, Idle, Do Not Disturb.
    await chooseFromTrayMenu(icon, ["Down", "Down", "Right", "Down", "Down", "Return"]);
    const told = await service.control.waitForFrame("presence_update", { from, timeoutMs: 15_000 });
    expect(told.frame.payload).toEqual({ status: "dnd" });
    await waitFor("the user bar", async () =>
      (await page.$eval('[data-testid="user-bar-status"]', (e) => e.textContent)) === "Do Not Disturb"
        ? true
        : undefined,
    );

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
    removeHome(home);
  });

  it("reopens the window where it was moved and resized to", async () => {
    const wanted = { x: 200, y: 150, width: 1000, height: 600 };
    client = await launchClient({ home });
    const first = await findMainWindow();
    xdotool(["windowmove", first.id, String(wanted.x), String(wanted.y)]);
    xdotool(["windowsize", first.id, String(wanted.width), String(wanted.height)]);
    // Saved 500 ms after the last move or resize.
    await poll("the saved geometry", () => {
      const saved = readSettings(defaultDataDir(home))?.windowState as Record<string, unknown> | undefined;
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
  let home: string;
  let data: string;
  let client: Client;
  beforeAll(async () => {
    home = mkdtempSync(join(tmpdir(), "zorvane-e2e-"));
    data = join(home, "data");
    // The data folder given relative to the folder the client starts in.
    // Debug records show which origin the permission decisions were about.
    client = await launchClient({ home, cwd: home, env: { ZORVANE_DATA_DIR: "data", ZORVANE_LOG: "debug" } });
  });
  afterAll(async () => {
    await client?.close();
    removeHome(home);
  });

  it("appends a page log entry to today's file as one JSON line", async () => {
    const { page } = client;
    const folder = join(data, "logs/client-logs");
    await poll("the log folder", () => (existsSync(folder) ? true : undefined));
    const marker = `e2e marker ${Date.now()} — ünïcödé ✓`;
    // The page's global handler logs it. (An error thrown by the test's own script
    // would reach the handler muted, as "Script error.", like any foreign script's.)
    await page.evaluate((m) => {
      window.dispatchEvent(
        new ErrorEvent("error", {
          message: m,
          filename: "app://main/e2e.js",
          lineno: 7,
          colno: 3,
          error: new Error(m),
        }),
      );
    }, marker);

    const file = join(folder, `${new Date().toISOString().slice(0, 10)}.jsonl`);
    const line = await poll("the entry in the daily file", () =>
      existsSync(file)
        ? readFileSync(file, "utf8")
            .split("\n")
            .find((l) => l.includes(marker))
        : undefined,
    );
    const text = readFileSync(file, "utf8");
    expect(text.endsWith("\n")).toBe(true);
    expect(line).toContain(marker); // UTF-8 as is, not escaped
    const entry = JSON.parse(line) as Record<string, unknown>;
    expect(Object.keys(entry)).toEqual(["timestamp", "level", "component", "message", "data"]);
    expect(entry).toMatchObject({ level: "error", component: "safe-render", message: "Uncaught error" });
    expect(entry.timestamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const logged = entry.data as Record<string, unknown>;
    expect(logged).toMatchObject({ message: marker, filename: "app://main/e2e.js", lineno: 7, colno: 3 });
    expect(String(logged.error)).toContain(`Error: ${marker}`); // the stack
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

    const player = await addPlayerFrame(page, "/embed/e2e", "microphone", "<!doctype html><p>player</p>");
    const foreign = await player.evaluate(async () => {
      try {
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        stream.getTracks().forEach((t) => t.stop());
        return { origin: location.origin, result: "granted" };
      } catch (e) {
        return { origin: location.origin, result: (e as Error).name };
      }
    });
    const playerOrigin = await playerOriginOf(page);
    expect(foreign).toEqual({ origin: playerOrigin, result: "NotAllowedError" });
    const decisions = client
      .stderr()
      .split("\n")
      .filter((l) => l.includes("permissions: denied"));
    expect(decisions).toEqual([expect.stringContaining(`denied microphone to ${playerOrigin}`)]);
  });

  it("lets no frame of another origin read the clipboard, while the page still copies", async () => {
    const { page } = client;
    const held = `e2e clipboard ${Date.now()}`;
    // xclip owns the clipboard, holding the text, until another owner takes it.
    const owner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-i"], { stdio: ["pipe", "ignore", "ignore"] });
    owner.stdin!.end(held);
    try {
      await poll("xclip to own the clipboard", () => (readClipboard() === held ? true : undefined));
      const player = await addPlayerFrame(
        page,
        "/embed/clipboard",
        "clipboard-read; clipboard-write",
        "<!doctype html><textarea></textarea>",
      );
      const read = await player.evaluate(async () => {
        const area = document.querySelector("textarea")!;
        area.focus();
        const pasted = document.execCommand("paste");
        const text = await navigator.clipboard.readText().catch((e: Error) => e.name);
        return { pasted, area: area.value, text };
      });
      expect(read).toEqual({ pasted: false, area: "", text: "NotAllowedError" });

      // The user's own paste into a field of the page still works.
      await page.evaluate(() => {
        const area = document.createElement("textarea");
        area.id = "e2e-paste";
        document.body.appendChild(area);
      });
      await page.focus("#e2e-paste");
      await page.keyboard.down("Control");
      await page.keyboard.press("KeyV");
      await page.keyboard.up("Control");
      expect(await page.$eval("#e2e-paste", (area) => (area as HTMLTextAreaElement).value)).toBe(held);

      // A copy button of the page writes through the asynchronous clipboard.
      const copied = `e2e copied ${Date.now()}`;
      await page.evaluate((text) => {
        const button = document.createElement("button");
        button.id = "e2e-copy";
        button.textContent = "Copy";
        button.onclick = () => {
          navigator.clipboard.writeText(text).then(
            () => (button.dataset.result = "written"),
            (e: Error) => (button.dataset.result = e.name),
          );
        };
        document.body.appendChild(button);
      }, copied);
      await page.click("#e2e-copy");
      const result = await poll("the copy", () =>
        page.evaluate(() => document.getElementById("e2e-copy")?.dataset.result),
      );
      expect(result).toBe("written");
      expect(readClipboard()).toBe(copied);
    } finally {
      owner.kill();
      await page.evaluate(() => ["e2e-copy", "e2e-paste"].forEach((id) => document.getElementById(id)?.remove()));
    }
  });

  it("round-trips a setting through the file on disk and refuses keys it does not know", async () => {
    const { page } = client;
    const value = { volume: 0.5, names: ["ä", "b"] };
    expect(await invokeFromPage(page, "save_settings", { key: "zorvane:e2e", value })).toEqual({
      ok: true,
      value: null,
    });
    expect(readSettings(data)?.["zorvane:e2e"]).toEqual(value);
    const all = await invokeFromPage(page, "get_settings");
    expect((all.value as Record<string, unknown>)["zorvane:e2e"]).toEqual(value);

    expect(readFileSync(settingsFile(data), "utf8")).toContain('"names": [\n      "ä",');

    const refused = await invokeFromPage(page, "save_settings", { key: "e2e-other", value: 1 });
    expect(refused).toEqual({ ok: false, value: "unknown settings key: e2e-other" });
    expect(readSettings(data)).not.toHaveProperty("e2e-other");
  });

  it("lets the file service reach the log folder and nothing above it", async () => {
    const { page } = client;
    const logRoot = (await invokeFromPage(page, "plugin:path|resolve_directory", { directory: "AppLog" }))
      .value as string;
    expect(logRoot).toBe(join(data, "logs"));
    const inside = join(logRoot, "client-logs", "e2e.txt");
    expect(
      await invokeFromPage(page, "plugin:fs|write_text_file", { path: inside, data: "kept", options: {} }),
    ).toEqual({
      ok: true,
      value: null,
    });
    expect(readFileSync(inside, "utf8")).toBe("kept");

    // A link inside the folder that leads out of it.
    symlinkSync(data, join(logRoot, "client-logs", "out"));
    for (const outside of [
      join(data, "e2e.txt"),
      join(logRoot, "client-logs", "..", "..", "e2e.txt"),
      join(logRoot, "client-logs", "out", "e2e.txt"),
    ]) {
      const written = await invokeFromPage(page, "plugin:fs|write_text_file", {
        path: outside,
        data: "lost",
        options: {},
      });
      expect(written).toEqual({ ok: false, value: `forbidden path: ${outside}` });
    }
    expect(existsSync(join(data, "e2e.txt"))).toBe(false);
    const read = await invokeFromPage(page, "plugin:fs|read_text_file", { path: settingsFile(data) });
    expect(read).toEqual({ ok: false, value: `forbidden path: ${settingsFile(data)}` });
  });
});

/** The origin of the video site's players: the foreign origin the page's policy lets it frame. */
async function playerOriginOf(page: Page): Promise<string> {
  const origin = await page.evaluate(() => {
    const policy = document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content") ?? "";
    return /frame-src (\S+)/.exec(policy)?.[1] ?? "";
  });
  expect(origin).toMatch(/^https:\/\//);
  return origin;
}

/**
 * Adds a player's frame of that origin to the page, with the permissions policy
 * `allow` (the frame may ask; the answer is the shell's). The test answers the
 * frame's request with `body`, so that nothing leaves the machine.
 */
async function addPlayerFrame(page: Page, path: string, allow: string, body: string): Promise<Frame> {
  const url = `${await playerOriginOf(page)}${path}`;
  await page.setRequestInterception(true);
  const answer = (req: HTTPRequest) =>
    req.url() === url
      ? void req.respond({ status: 200, contentType: "text/html", body })
      : req.url().startsWith("app://")
        ? void req.continue()
        : void req.abort();
  page.on("request", answer);
  try {
    await page.evaluate(
      (src, policy) => {
        const frame = document.createElement("iframe");
        frame.allow = policy;
        frame.src = src;
        document.body.appendChild(frame);
      },
      url,
      allow,
    );
    const frame = await poll("the player's frame", () => page.frames().find((f) => f.url() === url));
    await frame.waitForFunction(() => document.readyState === "complete");
    return frame;
  } finally {
    page.off("request", answer);
    await page.setRequestInterception(false);
  }
}

/** The clipboard's text, as another program on the desktop reads it. */
const readClipboard = () =>
  execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 5000 });
