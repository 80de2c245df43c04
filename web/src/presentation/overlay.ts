// The one way the page's dialogs and popovers are shown: in the document, closed
// by Escape and by a click outside them, gone with the scope that owns them, and
// handing the focus back to where it was when they opened.
import type { CleanupScope } from "../base/cleanup";

export interface OverlayOptions {
  /** The full-window element that holds the box. */
  backdrop: HTMLElement;
  /** A click on the backdrop outside it closes. */
  box: HTMLElement;
  onClose(): void;
  /** Whether Escape closes: always (the default), never, or while this says so. */
  escape?: boolean | (() => boolean);
  /** Where the backdrop goes; the document body by default. */
  parent?: HTMLElement;
  /** Takes the focus once the backdrop is in the document. */
  focus?: () => void;
  /** See `PopoverOptions.alone`. */
  alone?: string;
}

/** Shows the overlay now; the scope's destroy removes it and its listeners. */
export function openOverlay(scope: CleanupScope, options: OverlayOptions): void {
  const { backdrop, box, onClose, escape = true } = options;
  if (scope.isDestroyed) return;
  // A click closes only when it began and ended on the backdrop itself: a press
  // inside the box that ends outside it (a text selection) keeps the dialog, and
  // so does a click whose target the box removed while handling it (a list it rebuilt).
  const onBackdrop = (target: EventTarget | null): boolean =>
    target instanceof Node && backdrop.contains(target) && !box.contains(target);
  let pressed = false;
  scope.onEvent(backdrop, "mousedown", (e) => (pressed = onBackdrop(e.target)));
  scope.onEvent(backdrop, "mouseup", (e) => (pressed &&= onBackdrop(e.target)));
  scope.onEvent(backdrop, "click", (e) => {
    const close = pressed && onBackdrop(e.target);
    pressed = false;
    if (close) onClose();
  });
  if (escape !== false) closeOnEscape(scope, onClose, typeof escape === "function" ? escape : undefined);
  show(scope, backdrop, options.parent ?? document.body, options.alone);
  options.focus?.();
}

export interface PopoverOptions {
  /** The popover; a press anywhere else closes it. */
  element: HTMLElement;
  /** Where it goes. */
  parent: HTMLElement;
  onClose(): void;
  /** Presses on these do not count as outside: the button that toggles the popover. */
  keep?: readonly HTMLElement[];
  /** Only one of this name is shown at a time: showing it closes the one shown before. */
  alone?: string;
}

/**
 * Shows a popover without a backdrop: Escape or a mouse-down outside it and its
 * `keep` elements closes it. The press that opened it does not: the outside
 * listener starts one timer tick later.
 */
export function openPopover(scope: CleanupScope, options: PopoverOptions): void {
  const { element, onClose, keep = [] } = options;
  if (scope.isDestroyed) return;
  closeOnEscape(scope, onClose);
  scope.onTimeout(
    () =>
      scope.onEvent(
        document,
        "mousedown",
        (e) => {
          const target = e.target as Node;
          if (!element.contains(target) && !keep.some((k) => k.contains(target))) onClose();
        },
        { capture: true },
      ),
    0,
  );
  show(scope, element, options.parent, options.alone);
}

const CLOSE_EVENT = "zorvane:close-alone";

/** Closes what is shown under `name` (see `alone`), if anything. */
export function closeShown(name: string): void {
  // The document holds what is shown, so no list of open ones is kept beside it.
  for (const shown of document.querySelectorAll(`[data-alone="${name}"]`)) shown.dispatchEvent(new Event(CLOSE_EVENT));
}

function closeOnEscape(scope: CleanupScope, onClose: () => void, when?: () => boolean): void {
  scope.onEvent(document, "keydown", (e) => {
    if ((e as KeyboardEvent).key !== "Escape") return;
    if (when && !when()) return;
    onClose();
  });
}

/**
 * Puts `element` in `parent` until the scope ends. The focus it holds then goes
 * back to what held it before, unless that has left the document; a focus moved
 * elsewhere meanwhile stays where it went.
 */
function show(scope: CleanupScope, element: HTMLElement, parent: HTMLElement, alone?: string): void {
  if (alone !== undefined) {
    closeShown(alone);
    element.dataset.alone = alone;
    scope.onEvent(element, CLOSE_EVENT, () => scope.destroy());
  }
  const before = document.activeElement;
  scope.addCleanup(() => {
    const now = document.activeElement;
    const held = now === null || now === document.body || element.contains(now);
    element.remove();
    if (held && before instanceof HTMLElement && before !== document.body && before.isConnected) before.focus();
  });
  parent.appendChild(element);
}
