// The native services on the real client: the tray's menu, the window geometry
// kept from one start to the next, the daily log file, the microphone only for
// the page's own origin, and the settings and file services' reach.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { chooseFromTrayMenu, findMainWindow, findTrayIcon, poll, startTray, windowGeometry, xdotool, type Tray } from "./desktop";
import { invokeFromPage, launchClient, wmClose, type Client } from "./harness";

const dataDir = (home: string) => join(home, ".local/share/com.zorvane.client");
const settingsFile = (home: string) => join(dataDir(home), "settings.json");

function readSettings(home: string): Record<string, unknown> | undefined {
  if (!existsSync(settingsFile(home))) return undefined;
  try {
    return JSON.parse(readFileSync(settingsFile(home), "utf8")) as Record<string, unknown>;
  } catch {
    return undefined; // caught between two writes
  }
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

type Listen = (event: string, handler: (e: { payload: unknown }) => void) => Promise<() => void>;
