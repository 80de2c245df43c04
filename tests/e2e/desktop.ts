// The test display's desktop: a notification area (trayer) and the X windows of
// the client, found and driven with xdotool, and looked at with x_look.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { buildDir, screenshotDir, waitFor } from "./harness";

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
export function search(args: string[]): string[] {
  try {
    return xdotool(["search", ...args])
      .split("\n")
      .filter(Boolean);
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
export const poll = <T>(
  what: string,
  fn: () => T | undefined | Promise<T | undefined>,
  timeoutMs = 10_000,
): Promise<T> => waitFor(what, fn, timeoutMs);

// How often the client's thread named `name` has gone to sleep so far; undefined
// while no such thread runs.
function sleepsOf(pid: number, name: string): number | undefined {
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      if (readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim() !== name) continue;
      const status = readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8");
      const found = /^voluntary_ctxt_switches:\s+(\d+)/m.exec(status);
      if (found) return Number(found[1]);
    } catch {
      // the thread ended meanwhile
    }
  }
  return undefined;
}

/**
 * Waits until the client's key-polling thread `name` runs and has slept `times`
 * more times from now: it has then read the keys again since this call. A key
 * held (or released) only for a fixed time can fall between two polls on a
 * loaded machine; held until this returns, it cannot.
 */
export async function pollsOf(pid: number, name: string, times = 4): Promise<void> {
  const from = await poll(`the ${name} thread`, () => sleepsOf(pid, name));
  await poll(`${times} polls of the ${name} thread`, () =>
    (sleepsOf(pid, name) ?? 0) >= from + times ? true : undefined,
  );
}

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
  // trayer now and then exits at once on a loaded machine; a second start finds the display
  // as the first left it, so only an exit before the panel showed is tried again.
  for (let attempt = 1; ; attempt++) {
    try {
      return await startTrayOnce();
    } catch (e) {
      if (!(e instanceof TrayExitedError) || attempt === 3) throw e;
    }
  }
}

class TrayExitedError extends Error {}

async function startTrayOnce(): Promise<Tray> {
  const proc = spawn(
    "trayer",
    [
      "--edge",
      "top",
      "--align",
      "right",
      "--widthtype",
      "pixel",
      "--width",
      "200",
      "--heighttype",
      "pixel",
      "--height",
      "32",
    ],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  let stderr = "";
  proc.stderr!.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
  const exited = new Promise<void>((resolve) => proc.once("exit", () => resolve()));
  const stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.kill("SIGTERM");
      await exited;
    }
  };
  try {
    const panel = await poll("the tray's panel", () => {
      if (proc.exitCode !== null) return "exited";
      // Its panel is the wide one of trayer's windows.
      return search(["--class", "trayer"])
        .map(windowGeometry)
        .find((r) => r.width >= 100);
    });
    if (panel === "exited") throw new TrayExitedError(`trayer exited with ${proc.exitCode}: ${stderr.trim()}`);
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
  return poll(
    "the main window",
    () =>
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

const xLook = join(buildDir, "x_look");

/** The sizes of a window's icons as the window manager sees them, e.g. ["32x32"]. */
export function windowIconSizes(id: string): string[] {
  return execFileSync(xLook, ["icon", id], { encoding: "utf8" }).split("\n").filter(Boolean);
}

export interface Pixels {
  width: number;
  height: number;
  /** RGB, row by row. */
  rgb: Buffer;
}

/** What the screen shows in the rectangle. */
export function grabScreen(r: Rect): Pixels {
  const out = execFileSync(xLook, ["grab", String(r.x), String(r.y), String(r.width), String(r.height)], {
    maxBuffer: 64 * 1024 * 1024,
  });
  // A binary PPM: "P6\n<width> <height>\n255\n" and the pixels.
  let offset = 0;
  const fields: string[] = [];
  while (fields.length < 4) {
    const end = out.indexOf(0x0a, offset);
    fields.push(...out.subarray(offset, end).toString("latin1").split(" "));
    offset = end + 1;
  }
  return { width: Number(fields[1]), height: Number(fields[2]), rgb: out.subarray(offset) };
}

export function distinctColours(p: Pixels): number {
  const seen = new Set<number>();
  for (let i = 0; i + 2 < p.rgb.length; i += 3) seen.add((p.rgb[i] << 16) | (p.rgb[i + 1] << 8) | p.rgb[i + 2]);
  return seen.size;
}

/** Saves the pixels as a PNG under the screenshot folder and returns its path. */
export function savePng(name: string, p: Pixels): string {
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(body));
    return Buffer.concat([head, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(p.width, 0);
  header.writeUInt32BE(p.height, 4);
  header[8] = 8; // bits per channel
  header[9] = 2; // RGB
  const rows = Buffer.alloc((p.width * 3 + 1) * p.height);
  for (let y = 0; y < p.height; y++)
    p.rgb.copy(rows, y * (p.width * 3 + 1) + 1, y * p.width * 3, (y + 1) * p.width * 3);
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  mkdirSync(screenshotDir, { recursive: true });
  const path = join(screenshotDir, `${name}.png`);
  writeFileSync(path, png);
  return path;
}
