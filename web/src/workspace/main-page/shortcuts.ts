// In-window keyboard shortcuts and whether a key press belongs to a text field.
import {
  GLOBAL_ACTIONS,
  matchesKeybind,
  type GlobalAction,
  type HotkeyHandlers,
  type Keybind,
  type KeybindAction,
} from "../../controls";
import { QUICK_SWITCHER_LAYER } from "../../presentation/layers";

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return true;
  // The attribute test also covers engines (and test DOMs) without isContentEditable.
  return (
    target.isContentEditable === true ||
    target.closest('[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]') !== null
  );
}

export interface Shortcut {
  /** The key combination, tested on the event. */
  matches(e: KeyboardEvent): boolean;
  inEditable: boolean;
  /** Checked at the key press: e.g. left to the native hotkeys while they run. */
  enabled?: () => boolean;
  run(): void;
  /** Voice keys act under a dialog too, as the native hotkeys do; the others wait (see `blocked`). */
  underModal?: boolean;
  /** The layer this shortcut opens, which it may close again while that is the topmost modal. */
  layer?: string;
}

/**
 * The first matching shortcut runs and takes the key; the others are not tried.
 * `blocked` says whether a modal holds the page's shortcuts (but the named layer's own).
 */
export function handleShortcut(
  e: KeyboardEvent,
  shortcuts: readonly Shortcut[],
  blocked: (layer?: string) => boolean = () => false,
): boolean {
  const editable = isEditableTarget(e.target);
  for (const s of shortcuts) {
    if (!s.matches(e)) continue;
    if (!s.underModal && blocked(s.layer)) return false;
    if (editable && !s.inEditable) return false;
    if (s.enabled && !s.enabled()) return false;
    e.preventDefault();
    s.run();
    return true;
  }
  return false;
}

/** What the main page reads at every key press: the bindings, and which voice keys the native hotkeys watch. */
export interface KeybindSource {
  getKeybind(action: KeybindAction): Keybind;
  coversAction(action: GlobalAction): boolean;
}

export interface MainPageShortcutHandlers {
  toggleQuickSwitcher(): void;
  openSearch(): void;
  /** Absent until voice is wired in. */
  voice?: HotkeyHandlers;
}

/** In the order they are tried; a voice key the native hotkeys watch is left to them, so it never toggles twice. */
export function mainPageShortcuts(keybinds: KeybindSource, h: MainPageShortcutHandlers): Shortcut[] {
  const on = (action: KeybindAction) => (e: KeyboardEvent) => matchesKeybind(e, keybinds.getKeybind(action));
  const list: Shortcut[] = [
    { matches: on("quickSwitcher"), inEditable: true, run: h.toggleQuickSwitcher, layer: QUICK_SWITCHER_LAYER },
    { matches: on("search"), inEditable: false, run: h.openSearch },
  ];
  const voice = h.voice;
  if (voice)
    for (const action of GLOBAL_ACTIONS)
      list.push({
        matches: on(action),
        inEditable: true,
        underModal: true,
        enabled: () => !keybinds.coversAction(action),
        run: () => voice[action](),
      });
  list.push({
    matches: on("upload"),
    inEditable: false,
    run: () => document.dispatchEvent(new CustomEvent("zorvane:trigger-upload")),
  });
  return list;
}
