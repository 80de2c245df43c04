// In-window keyboard shortcuts and whether a key press belongs to a text field.

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

export interface Shortcut {
  /** The key combination, tested on the event. */
  matches(e: KeyboardEvent): boolean;
  inEditable: boolean;
  /** Checked at the key press: e.g. left to the native hotkeys while they run. */
  enabled?: () => boolean;
  run(): void;
}

/** The first matching shortcut runs and takes the key; the others are not tried. */
export function handleShortcut(e: KeyboardEvent, shortcuts: readonly Shortcut[]): boolean {
  const editable = isEditableTarget(e.target);
  for (const s of shortcuts) {
    if (!s.matches(e)) continue;
    if (editable && !s.inEditable) return false;
    if (s.enabled && !s.enabled()) return false;
    e.preventDefault();
    s.run();
    return true;
  }
  return false;
}

export const combo =
  (code: string, ctrl: boolean, shift: boolean, alt = false) =>
  (e: KeyboardEvent): boolean =>
    e.code === code && e.ctrlKey === ctrl && e.shiftKey === shift && e.altKey === alt;
