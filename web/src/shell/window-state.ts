// Reopens the main window where the user left it and saves its geometry 500 ms
// after the last move or resize, under the settings key "windowState".
import { invoke, isShellAvailable, listen, type UnlistenFn } from "./core";
import { createLogger } from "../base/logger";
import type { Monitor } from "./window";
import { errorText } from "../base/error-text";

type WindowModule = typeof import("./window");
type MainWindow = WindowModule["mainWindow"];

export interface WindowState {
  x: number;
  y: number;
  /** Client area in logical pixels. */
  width: number;
  height: number;
  maximized: boolean;
}

const SETTINGS_KEY = "windowState";
const MIN_WIDTH = 940;
const MIN_HEIGHT = 500;
const SAVE_DELAY_MS = 500;

const log = createLogger("window-state");
const noop = (): void => undefined;

function isWindowState(value: unknown): value is WindowState {
  if (value === null || typeof value !== "object") return false;
  const v = value as Record<string, unknown>;
  const finite = (n: unknown) => typeof n === "number" && Number.isFinite(n);
  return finite(v.x) && finite(v.y) && finite(v.width) && finite(v.height) && typeof v.maximized === "boolean";
}

export async function loadWindowState(): Promise<WindowState | undefined> {
  if (!isShellAvailable()) return undefined;
  let settings: unknown;
  try {
    settings = await invoke("get_settings");
  } catch (e) {
    log.error("Failed to load window state", { error: errorText(e) });
    return undefined;
  }
  const stored =
    settings !== null && typeof settings === "object" ? (settings as Record<string, unknown>)[SETTINGS_KEY] : undefined;
  if (!isWindowState(stored)) return undefined;
  const { x, y, width, height, maximized } = stored;
  return { x, y, width, height, maximized };
}

export async function saveWindowState(state: WindowState): Promise<void> {
  if (!isShellAvailable()) return;
  try {
    await invoke("save_settings", { key: SETTINGS_KEY, value: state });
  } catch (e) {
    log.error("Failed to save window state", { error: errorText(e) });
  }
}

const scaleOf = (monitor: Monitor): number => (monitor.scaleFactor > 0 ? monitor.scaleFactor : 1);

/** The saved size within the minimum and the largest logical monitor extent. */
export function boundedSize(state: WindowState, monitors: Monitor[] | null): { width: number; height: number } {
  let width = Math.max(MIN_WIDTH, state.width);
  let height = Math.max(MIN_HEIGHT, state.height);
  if (monitors && monitors.length > 0) {
    const widest = Math.max(...monitors.map((m) => m.size.width / scaleOf(m)));
    const tallest = Math.max(...monitors.map((m) => m.size.height / scaleOf(m)));
    if (widest > 0 && tallest > 0) {
      width = Math.min(width, widest);
      height = Math.min(height, tallest);
    }
  }
  return { width, height };
}

/** Right and bottom edges lie outside the monitor; an unknown monitor list counts as on-screen. */
export function isOnMonitor(x: number, y: number, monitors: Monitor[] | null): boolean {
  if (monitors === null) return true;
  return monitors.some(
    (m) =>
      m.position.x <= x && x < m.position.x + m.size.width && m.position.y <= y && y < m.position.y + m.size.height,
  );
}

async function applyWindowState(win: MainWindow, state: WindowState): Promise<void> {
  if (state.maximized) {
    await win.maximize();
  } else {
    let monitors: Monitor[] | null;
    try {
      monitors = await win.availableMonitors();
    } catch {
      monitors = null;
    }
    await win.setSize("Logical", boundedSize(state, monitors));
    if (isOnMonitor(state.x, state.y, monitors)) {
      await win.setPosition("Physical", { x: state.x, y: state.y });
    } else {
      await win.center();
      log.warn("Saved window position was off-screen, centering", { x: state.x, y: state.y });
    }
  }
  log.info("Restored window state", { ...state });
}

async function saveCurrentState(win: MainWindow): Promise<void> {
  let state: WindowState;
  try {
    if (await win.isMinimized()) return;
    const [position, size, maximized, scaleFactor] = await Promise.all([
      win.outerPosition(),
      win.innerSize(),
      win.isMaximized(),
      win.scaleFactor(),
    ]);
    const scale = scaleFactor > 0 ? scaleFactor : 1;
    state = {
      x: position.x,
      y: position.y,
      width: Math.round(size.width / scale),
      height: Math.round(size.height / scale),
      maximized,
    };
  } catch {
    return;
  }
  await saveWindowState(state);
}

/** Restores once, then saves on every move or resize; resolves to a stop function. */
export async function restoreWindowState(
  loadWindowModule: () => Promise<WindowModule> = () => import("./window"),
): Promise<() => void> {
  let windowModule: WindowModule;
  try {
    windowModule = await loadWindowModule();
  } catch {
    return noop;
  }
  const win = windowModule.mainWindow;

  const saved = await loadWindowState();
  if (saved) {
    try {
      await applyWindowState(win, saved);
    } catch (e) {
      log.warn("Failed to restore window state", { error: errorText(e) });
    }
  }

  let saveTimer: ReturnType<typeof setTimeout> | null = null;
  const scheduleSave = (): void => {
    if (saveTimer !== null) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      void saveCurrentState(win);
    }, SAVE_DELAY_MS);
  };

  const unlisteners: UnlistenFn[] = [];
  for (const event of [windowModule.WINDOW_MOVED, windowModule.WINDOW_RESIZED] as const) {
    try {
      unlisteners.push(await listen(event, scheduleSave));
    } catch {
      // that event is simply not watched
    }
  }

  return () => {
    if (saveTimer !== null) clearTimeout(saveTimer);
    saveTimer = null;
    for (const unlisten of unlisteners.splice(0)) unlisten();
  };
}
