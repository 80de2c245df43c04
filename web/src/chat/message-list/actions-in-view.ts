// A hovered message's action bar stays inside the list's visible box.
import type { CleanupScope } from "../../base/cleanup";

/** How far a bar stands above its message: the style sheet's, read from the list. */
function riseIn(list: Element): number {
  return parseFloat(getComputedStyle(list).getPropertyValue("--msg-actions-rise")) || 0;
}

/**
 * Near the top edge the bar would stand above it and be clipped, so it moves
 * down into the message. Two boxes are read when the pointer enters a message,
 * and once a frame while the list scrolls under a hovered one, each time after
 * the frame's layout (a resize observer's first report of an element comes
 * then, before paint): in a busy channel the messages pass under a still
 * pointer, and a read at once would lay the page out a second time for each.
 */
export function keepActionsInView(scope: CleanupScope, list: HTMLElement): void {
  let hovered: HTMLElement | null = null;
  // Set before the bar is built, which waits for the pointer to move over the message.
  const place = (message: HTMLElement): void => {
    const room = message.getBoundingClientRect().top - list.getBoundingClientRect().top;
    // Short of room: 4 px below the list's top edge, wherever the message begins.
    const top = room >= riseIn(list) ? "" : `${Math.round(4 - room)}px`;
    if (message.style.getPropertyValue("--msg-actions-top") !== top)
      message.style.setProperty("--msg-actions-top", top);
  };
  const afterLayout =
    typeof ResizeObserver === "undefined"
      ? null
      : new ResizeObserver(() => {
          afterLayout!.disconnect();
          if (hovered?.isConnected) place(hovered);
        });
  scope.addCleanup(() => afterLayout?.disconnect());
  const placeHovered = (): void => {
    if (!hovered) return;
    if (!afterLayout) return place(hovered);
    afterLayout.disconnect();
    afterLayout.observe(hovered);
  };
  scope.onEvent(list, "mouseover", (event) => {
    hovered = (event.target as Element | null)?.closest?.<HTMLElement>(".message") ?? null;
    placeHovered();
  });
  scope.onEvent(list, "mouseleave", () => (hovered = null));
  scope.onEvent(list, "scroll", placeHovered, { passive: true });
}
