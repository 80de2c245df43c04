// The one way the page's dialogs are shown: in the document, closed by a
// click outside their box and by Escape, and gone with the scope that owns them.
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
  scope.onEvent(backdrop, "click", (e) => {
    if (!box.contains(e.target as Node)) onClose();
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
