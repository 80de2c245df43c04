// The view contract, the guard every page is mounted through (also one whose code
// is still loading), and the batching of a view's updates to one per animation frame.
import type { CleanupScope } from "./cleanup";
import { appendChildren, clearChildren, createEl } from "./dom";
import { createLogger } from "./logger";

export interface View {
  /** Builds the view's elements into the container and wires its listeners. */
  mount(container: HTMLElement): void;
  /** Removes the elements and drops listeners, subscriptions and timers. */
  destroy(): void;
}

const log = createLogger("safe-render");

/**
 * Returns the view's "something changed": however often it is called, `update`
 * runs once, in the next animation frame, and never after the scope's destroy.
 * `update` patches the built elements from the current state, so it is safe to repeat.
 */
export function frameUpdater(scope: CleanupScope, update: () => void): () => void {
  let frame: number | null = null;
  scope.addCleanup(() => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  });
  return () => {
    if (frame !== null || scope.isDestroyed) return;
    frame = requestAnimationFrame(() => {
      frame = null;
      update();
    });
  };
}

/** A failing mount leaves a fallback box in the container instead of a broken page. */
export function safeMount(view: View, container: HTMLElement): void {
  try {
    view.mount(container);
  } catch (e) {
    log.error("Component mount failed", e);
    clearChildren(container);
    container.appendChild(fallbackBox(e));
  }
}

/**
 * A view whose code is still loading: mounted through `safeMount` once `load`
 * gives it, unless destroyed first. A failed load leaves the fallback box.
 */
export function viewOnceLoaded(load: () => Promise<View>): View {
  let view: View | null = null;
  let gone = false;
  return {
    mount(container) {
      load().then(
        (loaded) => {
          if (gone) return;
          view = loaded;
          safeMount(loaded, container);
        },
        (error: unknown) => {
          if (gone) return;
          // Mounted as a view that fails: the page says so instead of staying empty.
          safeMount(
            {
              mount() {
                throw error;
              },
              destroy: () => undefined,
            },
            container,
          );
        },
      );
    },
    destroy() {
      gone = true;
      view?.destroy();
      view = null;
    },
  };
}

function fallbackBox(failure: unknown): HTMLElement {
  const box = createEl("div", {}, "Something went wrong rendering this section.");
  Object.assign(box.style, {
    padding: "16px",
    color: "#f23f43",
    background: "#2b2d31",
    borderRadius: "8px",
    fontSize: "13px",
    margin: "8px",
  });
  if (failure instanceof Error) {
    const detail = createEl("pre", {}, failure.message);
    Object.assign(detail.style, {
      color: "#949ba4",
      fontSize: "11px",
      marginTop: "8px",
      whiteSpace: "pre-wrap",
      wordBreak: "break-all",
    });
    appendChildren(box, detail);
  }
  return box;
}
