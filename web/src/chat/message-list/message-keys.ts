// The message list by the keyboard: the list is one Tab stop that hands the focus
// to a message (the one focused last, else the newest shown); the arrows move
// between messages, Home and End go to the first and last shown. A focused
// message shows its action bar, whose buttons Tab reaches from it.
import type { CleanupScope } from "../../base/cleanup";

const MESSAGE = ".message";

const messagesIn = (content: HTMLElement): HTMLElement[] => [...content.querySelectorAll<HTMLElement>(MESSAGE)];

function focusMessage(message: HTMLElement | undefined): void {
  if (!message) return;
  // Focusable by script and click only: the list is the Tab stop, not each message.
  if (!message.hasAttribute("tabindex")) message.tabIndex = -1;
  message.focus();
}

/** Wires the keys of a list whose `container` scrolls and whose `content` holds the messages. */
export function installMessageKeys(scope: CleanupScope, container: HTMLElement, content: HTMLElement): void {
  container.tabIndex = 0;
  let current: HTMLElement | null = null;
  // A click in the list focuses the list: that is not the keyboard arriving, so the list stays where it is.
  let pointing = false;
  scope.onEvent(container, "mousedown", () => (pointing = true));
  scope.onEvent(container, "mouseup", () => (pointing = false));

  scope.onEvent(container, "focus", (e) => {
    // Coming back from a message (Shift+Tab) goes on past the list, not into it again.
    const from = (e as FocusEvent).relatedTarget;
    if (pointing || (from instanceof Node && container.contains(from))) return;
    const shown = messagesIn(content);
    focusMessage(current?.isConnected && content.contains(current) ? current : shown.at(-1));
  });
  scope.onEvent(content, "focusin", (e) => {
    const message = e.target instanceof HTMLElement ? e.target.closest<HTMLElement>(MESSAGE) : null;
    if (message) current = message;
  });
  scope.onEvent(container, "keydown", (e) => {
    const key = e as KeyboardEvent;
    if (key.altKey || key.ctrlKey || key.metaKey || key.shiftKey) return;
    // Only from a message itself: the keys of a field or button inside it stay theirs.
    if (!(key.target instanceof HTMLElement) || !key.target.matches(MESSAGE)) return;
    const shown = messagesIn(content);
    const at = shown.indexOf(key.target);
    const to = { ArrowUp: at - 1, ArrowDown: at + 1, Home: 0, End: shown.length - 1 }[key.key];
    if (to === undefined) return;
    key.preventDefault();
    focusMessage(shown[Math.max(0, Math.min(shown.length - 1, to))]);
  });
}
