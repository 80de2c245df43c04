// The one way the page's dialogs are shown: in the document, closed by a click on
// the backdrop outside their box and by Escape, and gone with the scope that owns them.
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
  if (escape !== false)
    scope.onEvent(document, "keydown", (e) => {
      if ((e as KeyboardEvent).key !== "Escape") return;
      if (typeof escape === "function" && !escape()) return;
      onClose();
    });
  scope.addCleanup(() => backdrop.remove());
  (options.parent ?? document.body).appendChild(backdrop);
  options.focus?.();
}
