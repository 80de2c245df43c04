// The test display's desktop: a notification area (trayer) and the X windows of
// the client, found and driven with xdotool.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { waitFor } from "./harness";

export interface Rect {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export function xdotool(args: string[], env: Record<string, string> = process.env as Record<string, string>): string {
  return execFileSync("xdotool", args, { env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

/** Window ids matching the search; none is not an error. */
function search(args: string[]): string[] {
  try {
    return xdotool(["search", ...args]).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

export function windowGeometry(id: string): Rect {
  const fields = Object.fromEntries(
    xdotool(["getwindowgeometry", "--shell", id])
      .split("\n")
      .filter(Boolean)
      .map((line) => line.split("=")),
  );
  return { id, x: Number(fields.X), y: Number(fields.Y), width: Number(fields.WIDTH), height: Number(fields.HEIGHT) };
}

/** Polls with the desktop's shorter default deadline. */
export const poll = <T>(what: string, fn: () => T | undefined | Promise<T | undefined>, timeoutMs = 10_000): Promise<T> =>
  waitFor(what, fn, timeoutMs);

const contains = (outer: Rect, inner: Rect) =>
  inner.x >= outer.x &&
  inner.y >= outer.y &&
  inner.x + inner.width <= outer.x + outer.width &&
  inner.y + inner.height <= outer.y + outer.height;

export interface Tray {
  proc: ChildProcess;
  panel: Rect;
  stop(): Promise<void>;
}

/** Starts a notification area at the top right of the display and waits for its panel. */
export async function startTray(): Promise<Tray> {
  const proc = spawn(
    "trayer",
    ["--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200", "--heighttype", "pixel", "--height", "32"],
    { stdio: "ignore" },
  );
  const exited = new Promise<void>((resolve) => proc.once("exit", () => resolve()));
  const stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.kill("SIGTERM");
      await exited;
    }
  };
  try {
    const panel = await poll("the tray's panel", () => {
      if (proc.exitCode !== null) throw new Error(`trayer exited with ${proc.exitCode}`);
      // Its panel is the wide one of trayer's windows.
      return search(["--class", "trayer"])
        .map(windowGeometry)
        .find((r) => r.width >= 100);
    });
    return { proc, panel, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

/** The client's icon embedded in the tray's panel. */
export function findTrayIcon(tray: Tray): Promise<Rect> {
  return poll("the client's tray icon", () =>
    search(["--class", "zorvane"])
      .map(windowGeometry)
      .find((r) => r.width > 0 && contains(tray.panel, r)),
  );
}

/** The client's main window: its largest visible window titled "Zorvane". */
export function findMainWindow(): Promise<Rect> {
  return poll("the main window", () =>
    search(["--onlyvisible", "--name", "^Zorvane$"])
      .map(windowGeometry)
      .filter((r) => r.width >= 400)
      .sort((a, b) => b.width * b.height - a.width * a.height)[0],
  );
}

/** Right-clicks the icon, waits for its menu to open, then types the keys into the menu. */
export async function chooseFromTrayMenu(icon: Rect, keys: string[]): Promise<void> {
  const before = new Set(search(["--onlyvisible", "--class", "zorvane"]));
  const cx = String(icon.x + Math.floor(icon.width / 2));
  const cy = String(icon.y + Math.floor(icon.height / 2));
  xdotool(["mousemove", cx, cy, "click", "3"]);
  await poll("the tray menu", () => search(["--onlyvisible", "--class", "zorvane"]).find((id) => !before.has(id)));
  xdotool(["key", "--delay", "60", ...keys]);
}
