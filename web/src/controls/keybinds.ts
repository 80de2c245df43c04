// The changeable keyboard shortcuts: their storage, matching, display and
// capture, and the global hotkeys that make mute, deafen and camera work while
// another program has the focus (the native watcher polls the bound keys).
import { CleanupScope } from "../base/cleanup";
import { createLogger } from "../base/logger";
import { invoke, listen, type UnlistenFn } from "../shell/core";

const log = createLogger("global-hotkeys");

export interface Keybind {
  /** The browser's physical key code ("KeyK", "F5", "ControlLeft"); "" for none. */
  code: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

export const KEYBIND_ACTIONS = ["quickSwitcher", "search", "mute", "deafen", "camera", "upload"] as const;
export type KeybindAction = (typeof KEYBIND_ACTIONS)[number];
export const GLOBAL_ACTIONS = ["mute", "deafen", "camera"] as const;
export type GlobalAction = (typeof GLOBAL_ACTIONS)[number];

export const UNSET_KEYBIND: Keybind = Object.freeze({ code: "", ctrl: false, shift: false, alt: false });

const bind = (code: string, shift: boolean): Keybind => Object.freeze({ code, ctrl: true, shift, alt: false });
export const DEFAULT_KEYBINDS: Readonly<Record<KeybindAction, Keybind>> = Object.freeze({
  quickSwitcher: bind("KeyK", false),
  search: bind("KeyF", false),
  mute: bind("KeyM", true),
  deafen: bind("KeyD", true),
  camera: bind("KeyV", true),
  upload: bind("KeyU", true),
});

export const KEYBIND_LABELS: Readonly<Record<KeybindAction, string>> = Object.freeze({
  quickSwitcher: "Quick Switcher",
  search: "Search Messages",
  mute: "Toggle Mute",
  deafen: "Toggle Deafen",
  camera: "Toggle Camera",
  upload: "Upload File",
});

export const KEYBIND_STORAGE_PREFIX = "zorvane:keybind:";
export const KEYBIND_CHANGE_EVENT = "zorvane:keybind-change";

const NAMED_KEYS = [
  "Escape",
  "Enter",
  "Tab",
  "Backspace",
  "Delete",
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
  "Home",
  "End",
  "PageUp",
  "PageDown",
  "Insert",
];

/** A `key` of the older stored form, as a physical code. */
export function legacyKeyToCode(key: string): string {
  if (/^[a-z]$/i.test(key)) return `Key${key.toUpperCase()}`;
  if (/^[0-9]$/.test(key)) return `Digit${key}`;
  if (/^f([1-9]|1[0-2])$/i.test(key)) return key.toUpperCase();
  const named = NAMED_KEYS.find((n) => n.toLowerCase() === key.toLowerCase());
  if (named) return named;
  if (key === " ") return "Space";
  return key;
}

export function getKeybind(action: KeybindAction): Keybind {
  const fallback = DEFAULT_KEYBINDS[action];
  try {
    const raw = localStorage.getItem(KEYBIND_STORAGE_PREFIX + action);
    if (raw === null) return fallback;
    const v = JSON.parse(raw) as Record<string, unknown> | null;
    if (!v || typeof v !== "object") return fallback;
    const code =
      typeof v.code === "string" ? v.code : typeof v.key === "string" ? legacyKeyToCode(v.key) : fallback.code;
    return { code, ctrl: v.ctrl === true, shift: v.shift === true, alt: v.alt === true };
  } catch {
    return fallback;
  }
}

function announce(action: KeybindAction): void {
  window.dispatchEvent(new CustomEvent(KEYBIND_CHANGE_EVENT, { detail: { action } }));
}

export function setKeybind(action: KeybindAction, keybind: Keybind): void {
  const { code, ctrl, shift, alt } = keybind;
  localStorage.setItem(KEYBIND_STORAGE_PREFIX + action, JSON.stringify({ code, ctrl, shift, alt }));
  announce(action);
}

export const clearKeybind = (action: KeybindAction): void => setKeybind(action, UNSET_KEYBIND);

export function resetKeybind(action: KeybindAction): void {
  localStorage.removeItem(KEYBIND_STORAGE_PREFIX + action);
  announce(action);
}

export const isUnset = (k: Keybind): boolean => k.code === "";

export const sameKeybind = (a: Keybind, b: Keybind): boolean =>
  a.code === b.code && a.ctrl === b.ctrl && a.shift === b.shift && a.alt === b.alt;

export function matchesKeybind(e: KeyboardEvent, k: Keybind): boolean {
  return !isUnset(k) && e.code === k.code && e.ctrlKey === k.ctrl && e.shiftKey === k.shift && e.altKey === k.alt;
}

// The native side watches Enter and keypad Enter as one key (13).
const conflictCode = (code: string): string => (code === "NumpadEnter" ? "Enter" : code);

/** The first other action bound to the same combination, or null. */
export function findKeybindConflict(candidate: Keybind, action: KeybindAction): KeybindAction | null {
  const c = { ...candidate, code: conflictCode(candidate.code) };
  for (const other of KEYBIND_ACTIONS) {
    if (other === action) continue;
    const k = getKeybind(other);
    if (!isUnset(k) && sameKeybind(c, { ...k, code: conflictCode(k.code) })) return other;
  }
  return null;
}

/** Windows virtual-key codes of the browser's key codes, for the native watcher. */
export const CODE_TO_VK: Readonly<Record<string, number>> = Object.freeze({
  ...Object.fromEntries(Array.from({ length: 26 }, (_, i) => [`Key${String.fromCharCode(65 + i)}`, 65 + i])),
  ...Object.fromEntries(Array.from({ length: 10 }, (_, i) => [`Digit${i}`, 48 + i])),
  ...Object.fromEntries(Array.from({ length: 10 }, (_, i) => [`Numpad${i}`, 96 + i])),
  ...Object.fromEntries(Array.from({ length: 24 }, (_, i) => [`F${i + 1}`, 112 + i])),
  NumpadMultiply: 106,
  NumpadAdd: 107,
  NumpadSubtract: 109,
  NumpadDecimal: 110,
  NumpadDivide: 111,
  NumpadEnter: 13,
  ShiftLeft: 160,
  ShiftRight: 161,
  ControlLeft: 162,
  ControlRight: 163,
  AltLeft: 164,
  AltRight: 165,
  Space: 32,
  Enter: 13,
  Tab: 9,
  Backspace: 8,
  Escape: 27,
  Delete: 46,
  Insert: 45,
  Home: 36,
  End: 35,
  PageUp: 33,
  PageDown: 34,
  ArrowUp: 38,
  ArrowDown: 40,
  ArrowLeft: 37,
  ArrowRight: 39,
  Backquote: 192,
  Minus: 189,
  Equal: 187,
  BracketLeft: 219,
  BracketRight: 221,
  Backslash: 220,
  Semicolon: 186,
  Quote: 222,
  Comma: 188,
  Period: 190,
  Slash: 191,
  CapsLock: 20,
  NumLock: 144,
  ScrollLock: 145,
});

const CODE_LABELS: Readonly<Record<string, string>> = Object.freeze({
  Escape: "Esc",
  Backspace: "Backspace",
  Delete: "Del",
  Enter: "Enter",
  Tab: "Tab",
  Space: "Space",
  ArrowUp: "↑",
  ArrowDown: "↓",
  ArrowLeft: "←",
  ArrowRight: "→",
  Home: "Home",
  End: "End",
  PageUp: "PgUp",
  PageDown: "PgDn",
  Insert: "Ins",
  ShiftLeft: "L Shift",
  ShiftRight: "R Shift",
  ControlLeft: "L Ctrl",
  ControlRight: "R Ctrl",
  AltLeft: "L Alt",
  AltRight: "R Alt",
  MetaLeft: "L Meta",
  MetaRight: "R Meta",
  NumLock: "Num Lock",
  CapsLock: "Caps Lock",
  ScrollLock: "Scroll Lock",
  NumpadMultiply: "Num *",
  NumpadAdd: "Num +",
  NumpadSubtract: "Num -",
  NumpadDecimal: "Num .",
  NumpadDivide: "Num /",
  NumpadEnter: "Num Enter",
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
  ContextMenu: "Menu",
});

export function codeLabel(code: string): string {
  const label = CODE_LABELS[code];
  if (label !== undefined) return label;
  if (code.startsWith("Key")) return code.slice(3);
  if (code.startsWith("Digit")) return code.slice(5);
  if (code.startsWith("Numpad")) return `Num ${code.slice(6)}`;
  return code;
}

/** "Ctrl + Shift + M"; null for an unset keybind (the caller shows "Not set"). */
export function formatKeybind(k: Keybind): string | null {
  if (isUnset(k)) return null;
  const parts: string[] = [];
  if (k.ctrl && !k.code.startsWith("Control")) parts.push("Ctrl");
  if (k.alt && !k.code.startsWith("Alt")) parts.push("Alt");
  if (k.shift && !k.code.startsWith("Shift")) parts.push("Shift");
  parts.push(codeLabel(k.code));
  return parts.join(" + ");
}

export const KEYBIND_CAPTURE_TIMEOUT_MS = 10_000;
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta"]);

/**
 * The next combination pressed: null for Escape or after 10 s. Key presses are
 * withheld from the rest of the page meanwhile. A modifier alone counts once it
 * is released without another key.
 */
export function captureKeybind(): Promise<Keybind | null> {
  return new Promise((resolve) => {
    let candidate: Keybind | null = null;
    const scope = new CleanupScope();
    const finish = (result: Keybind | null): void => {
      scope.destroy();
      resolve(result);
    };
    const onDown = (e: KeyboardEvent): void => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const k = { code: e.code, ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey };
      if (e.key === "Escape") finish(null);
      else if (MODIFIER_KEYS.has(e.key)) candidate ??= k;
      else finish(k);
    };
    const onUp = (e: KeyboardEvent): void => {
      if (candidate && e.code === candidate.code) finish(candidate);
    };
    scope.onTimeout(() => finish(null), KEYBIND_CAPTURE_TIMEOUT_MS);
    scope.onEvent(document, "keydown", onDown as EventListener, { capture: true });
    scope.onEvent(document, "keyup", onUp as EventListener, { capture: true });
  });
}

export interface HotkeyBind {
  action: GlobalAction;
  vk: number;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

/** The global actions' keybinds for the native watcher; unset and unmapped ones are left out. */
export function buildHotkeyBinds(): HotkeyBind[] {
  const binds: HotkeyBind[] = [];
  for (const action of GLOBAL_ACTIONS) {
    const k = getKeybind(action);
    if (isUnset(k)) continue;
    const vk = CODE_TO_VK[k.code];
    if (vk === undefined) {
      log.debug("keybind code has no VK mapping; skipped", { action, code: k.code });
      continue;
    }
    binds.push({ action, vk, ctrl: k.ctrl, shift: k.shift, alt: k.alt });
  }
  return binds;
}

export type HotkeyHandlers = Record<GlobalAction, () => void>;

export interface GlobalHotkeys {
  start(handlers: HotkeyHandlers): Promise<void>;
  stop(): Promise<void>;
  /**
   * Whether the window must leave this action alone: the native watcher covers
   * it now, or a key capture is running, when nobody acts on it.
   */
  coversAction(action: GlobalAction): boolean;
  readonly active: boolean;
  /** While suspended (a key capture is running) the watcher holds no bindings and the window acts on none. */
  suspend(suspended: boolean): Promise<void>;
}

export function createGlobalHotkeys(): GlobalHotkeys {
  let active = false;
  let suspended = false;
  let handlers: HotkeyHandlers | null = null;
  let unlisten: UnlistenFn | null = null;
  let listening: CleanupScope | null = null;
  // The bindings the watcher holds now.
  let pushed: HotkeyBind[] = [];

  const push = async (): Promise<void> => {
    const binds = suspended ? [] : buildHotkeyBinds();
    await invoke("hotkeys_set", { binds });
    pushed = binds;
  };
  const onKeybindChange = (): void => {
    if (active) push().catch((e: unknown) => log.debug("re-sync failed", { error: e }));
  };

  return {
    async start(h) {
      if (active) return;
      handlers = h;
      try {
        await push();
        const answer = await invoke("hotkeys_start");
        if (answer !== true) {
          log.info("global hotkey polling unsupported here — using window-focused fallback");
          return;
        }
        unlisten = await listen("global-hotkey", (e) => {
          if (suspended) return;
          const action = e.payload as GlobalAction;
          if (GLOBAL_ACTIONS.includes(action)) handlers?.[action]();
        });
      } catch (e) {
        log.debug("global hotkeys unavailable", { error: e });
        return;
      }
      listening = new CleanupScope();
      listening.onEvent(window, KEYBIND_CHANGE_EVENT, onKeybindChange);
      active = true;
      log.info("global hotkeys active", { actions: pushed.length });
    },
    async stop() {
      if (!active) return;
      active = false;
      listening?.destroy();
      listening = null;
      unlisten?.();
      unlisten = null;
      await invoke("hotkeys_stop").catch(() => undefined);
    },
    coversAction(action) {
      return suspended || (active && pushed.some((b) => b.action === action));
    },
    get active() {
      return active;
    },
    async suspend(value) {
      if (suspended === value) return;
      suspended = value;
      // The window-focused fallback has no watcher to update.
      if (!active) return;
      try {
        await push();
      } catch (e) {
        log.debug("suspend toggle failed", { error: e });
      }
    },
  };
}
