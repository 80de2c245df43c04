// Long-lived views shown in the interface language: a view asks `translate` for
// its texts when it is built, so a change of language builds it again in its
// place. Its state lives in the stores, so the fresh view shows the same thing.
import type { CleanupScope } from "../base/cleanup";
import { safeMount, type View } from "../base/view";
import { createLogger } from "../base/logger";
import { onLanguageChange } from "./i18n";

const log = createLogger("i18n");

export interface LanguageSeats {
  /** Mounts what `build` makes into `container`; each change of language puts a fresh one in its place. */
  mount(build: () => View, container: HTMLElement): void;
  /** Runs `step` after the views were rebuilt, for the parts that rebuild themselves. */
  afterRebuild(step: () => void): void;
}

const EMPTY: View = { mount: () => undefined, destroy: () => undefined };

interface Seat {
  build: () => View;
  container: HTMLElement;
  view: View;
  nodes: Node[];
}

/** Mounts `view` and returns the nodes it added to `container`. */
function mountRecorded(view: View, container: HTMLElement): Node[] {
  const before = new Set(container.childNodes);
  safeMount(view, container);
  return [...container.childNodes].filter((node) => !before.has(node));
}

function rebuild(seat: Seat): void {
  const { container } = seat;
  // The marker holds the place while the old view goes and the new one is built.
  const marker = document.createComment("");
  container.insertBefore(marker, seat.nodes.find((node) => node.parentNode === container) ?? null);
  try {
    seat.view.destroy();
    for (const node of seat.nodes) if (node.parentNode === container) container.removeChild(node);
    seat.view = EMPTY;
    seat.nodes = [];
    seat.view = seat.build();
    seat.nodes = mountRecorded(seat.view, container);
    for (const node of seat.nodes) container.insertBefore(node, marker);
  } finally {
    marker.remove();
  }
}

/**
 * One subscription for a page: its seated views, in the order they were
 * mounted, are rebuilt on each change of language, then the extra steps run.
 * Every seated view is destroyed with `scope`.
 */
export function createLanguageSeats(scope: CleanupScope): LanguageSeats {
  const seats: Seat[] = [];
  const steps: (() => void)[] = [];
  scope.addCleanup(
    onLanguageChange(() => {
      // One failing view or step leaves the others to show the new language.
      for (const run of [...seats.map((seat) => () => rebuild(seat)), ...steps]) {
        try {
          run();
        } catch (e) {
          log.error("Rebuild in the new language failed", e);
        }
      }
    }),
  );
  scope.addCleanup(() => {
    // Newest first, as a scope ends its children.
    for (const seat of seats.splice(0).reverse()) seat.view.destroy();
  });
  return {
    mount(build, container) {
      const view = build();
      seats.push({ build, container, view, nodes: mountRecorded(view, container) });
    },
    afterRebuild(step) {
      steps.push(step);
    },
  };
}
