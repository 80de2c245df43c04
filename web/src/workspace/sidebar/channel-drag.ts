// Drag to reorder channels: one press becomes a drag after 5 px; the drop asks
// the service and puts back the moves it refuses.
import type { CleanupScope } from "../../base/cleanup";
import { setChannelPosition, type Channel } from "../../link/stores/channels";
import { applyReorder, reorderChanges, type PositionChange } from "./reorder";

const DRAG_THRESHOLD_PX = 5;

export interface ChannelDrag {
  /** True from a drag's first move until just after its drop, so that its click opens nothing. */
  readonly moved: boolean;
  start(down: MouseEvent, channel: Channel, row: HTMLElement, group: readonly Channel[]): void;
}

export function createChannelDrag(
  scope: CleanupScope,
  send: ((changes: PositionChange[]) => Promise<readonly PositionChange[]>) | undefined,
): ChannelDrag {
  let moved = false;
  function start(down: MouseEvent, channel: Channel, row: HTMLElement, group: readonly Channel[]): void {
    if (down.button !== 0) return;
    // The press's listeners, gone with the press or with the list.
    const drag = scope.child();
    let dragging = false;
    moved = false;
    const rows = (): HTMLElement[] => [
      ...(row.closest(".category-channels-container")?.querySelectorAll<HTMLElement>(".channel-draggable") ?? []),
    ];
    const rowAt = (y: number): HTMLElement | undefined =>
      rows().find((r) => {
        const box = r.getBoundingClientRect();
        return y >= box.top && y < box.bottom;
      });
    drag.onEvent(document, "mousemove", (ev) => {
      const e = ev as MouseEvent;
      if (!dragging) {
        if (Math.abs(e.clientX - down.clientX) + Math.abs(e.clientY - down.clientY) < DRAG_THRESHOLD_PX) return;
        dragging = true;
        moved = true;
        row.classList.add("dragging");
        document.body.classList.add("channel-reordering");
      }
      const over = rowAt(e.clientY);
      for (const r of rows()) r.classList.toggle("channel-drop-indicator", r === over && r !== row);
    });
    drag.onEvent(document, "mouseup", (ev) => {
      const e = ev as MouseEvent;
      drag.destroy();
      row.classList.remove("dragging");
      document.body.classList.remove("channel-reordering");
      for (const r of rows()) r.classList.remove("channel-drop-indicator");
      // the click that ends a drag must not open the channel
      scope.onTimeout(() => (moved = false), 0);
      if (!dragging) return;
      const target = rowAt(e.clientY);
      if (!target || target === row) return;
      const box = target.getBoundingClientRect();
      const targetId = Number(target.getAttribute("data-drag-channel-id"));
      const changes = reorderChanges(group, channel.id, targetId, e.clientY < box.top + box.height / 2);
      if (send) void applyReorder(changes, new Map(group.map((c) => [c.id, c.position])), setChannelPosition, send);
    });
  }
  return {
    get moved() {
      return moved;
    },
    start,
  };
}
