// The view contract, the guard every page is mounted through (also one whose code
// is still loading), and the batching of a view's updates to one per animation frame
// (or fewer, for views that follow the service's traffic).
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
  return spacedUpdater(scope, update, 0).now;
}

export interface SpacedUpdater {
  /** Renders in the next animation frame. */
  now(): void;
  /** Renders in the next frame, or `spacingMs` after the last render if that is later. */
  soon(): void;
}

/** How often a view that follows the service's traffic renders, at most, during a burst. */
export const TRAFFIC_SPACING_MS = 100;
/**
 * The same for the views of presence, which a large server changes many times a
 * second: each render is a frame the engine paints, rasterises and composites, in
 * software on many machines, and a status a second late is not seen as late.
 */
export const PRESENCE_SPACING_MS = 1000;

/**
 * A frame updater for views that follow the service's traffic: a burst of
 * presence or unread changes renders a few times a second instead of every
 * frame, since each render costs the whole page's layout; a change after a
 * quiet spell, and whatever the user did (`now`), still renders at the next frame.
 */
export function spacedUpdater(scope: CleanupScope, update: () => void, spacingMs: number): SpacedUpdater {
  let last = -Infinity;
  const frame = scope.frameTask(() => {
    last = performance.now();
    update();
  });
  const later = scope.restartableTimer(() => now(), spacingMs);
  const now = (): void => {
    later.cancel();
    frame.request();
  };
  return {
    now,
    soon() {
      if (frame.isPending || later.isScheduled || scope.isDestroyed) return;
      const wait = last + spacingMs - performance.now();
      if (wait <= 0) now();
      else later.schedule(wait);
    },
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

/** A button of the fallback box: what the user can still do when a view could not be shown. */
export interface FallbackAction {
  label: string;
  run(): void;
}

/**
 * A view whose code is still loading: mounted through `safeMount` once `load`
 * gives it; a view given after destroy is destroyed at once, never shown. A
 * failed load leaves the fallback box, with a retry and `failure.actions` when
 * `failure` is given, so the page is never a dead end.
 */
export function viewOnceLoaded(
  load: () => Promise<View>,
  failure: { retryLabel: string; actions: readonly FallbackAction[] } | null = null,
): View {
  let view: View | null = null;
  let gone = false;
  let attempt = 0;
  const start = (container: HTMLElement): void => {
    const mine = ++attempt;
    load().then(
      (loaded) => {
        if (gone || mine !== attempt) {
          loaded.destroy();
          return;
        }
        view = loaded;
        safeMount(loaded, container);
      },
      (error: unknown) => {
        if (gone || mine !== attempt) return;
        log.error("Component load failed", error);
        const retry: FallbackAction[] = failure
          ? [
              {
                label: failure.retryLabel,
                run: () => {
                  clearChildren(container);
                  start(container);
                },
              },
            ]
          : [];
        clearChildren(container);
        container.appendChild(fallbackBox(error, [...retry, ...(failure?.actions ?? [])]));
      },
    );
  };
  return {
    mount: start,
    destroy() {
      gone = true;
      view?.destroy();
      view = null;
    },
  };
}

function fallbackBox(failure: unknown, actions: readonly FallbackAction[] = []): HTMLElement {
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
  if (actions.length > 0) {
    const row = createEl("div", { class: "fallback-actions" });
    Object.assign(row.style, { display: "flex", gap: "8px", marginTop: "12px" });
    for (const action of actions) {
      const button = createEl("button", { type: "button", class: "btn-secondary" }, action.label);
      button.addEventListener("click", () => action.run(), { once: true });
      row.appendChild(button);
    }
    appendChildren(box, row);
  }
  return box;
}
