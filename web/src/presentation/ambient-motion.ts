// The endless ambient animations of the connect page: the background's breathing
// (20 s, alternating) and the logo glow's pulse (4 s). The engine draws a frame
// for every display refresh while a CSS animation runs, even a stepped one, and
// each frame composites the window in full; so they are stepped from here
// instead, on their ease-in-out curves, at 4 and 8 steps a second, where the eye
// cannot tell. They wait while the window is hidden or unfocused (a minimised
// window is unfocused), while they are off screen and under reduced motion, and
// resume where they stopped.
import type { CleanupScope } from "../base/cleanup";

/** The connect page's background layer (its `:before`) and the logo glow. */
export const BACKGROUND_SELECTOR = ".connect-page";
export const GLOW_SELECTOR = ".zv-glow-layer";
/** Set on the connect page while its background follows the custom properties below. */
export const MOVING_CLASS = "ambient-moving";
const TICK_MS = 125;
const BACKGROUND_PERIOD_MS = 20_000;
const GLOW_PERIOD_MS = 4000;
const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";

/** CSS `ease-in-out` (cubic-bezier(.42, 0, .58, 1)) at progress `x`. */
export function easeInOut(x: number): number {
  const at = (s: number, p1: number, p2: number) => 3 * (1 - s) ** 2 * s * p1 + 3 * (1 - s) * s * s * p2 + s ** 3;
  let low = 0;
  let high = 1;
  for (let i = 0; i < 24; i++) {
    const mid = (low + high) / 2;
    if (at(mid, 0.42, 0.58) < x) low = mid;
    else high = mid;
  }
  return at((low + high) / 2, 0, 1);
}

/** 0 → 1 → 0 over `period`, eased each way, held in steps of `stepMs`. */
function breathe(elapsedMs: number, periodMs: number, stepMs: number): number {
  const stepped = Math.floor(elapsedMs / stepMs) * stepMs;
  const phase = (stepped % periodMs) / periodMs;
  return easeInOut(phase < 0.5 ? phase * 2 : 2 - phase * 2);
}

export interface AmbientMotionOptions {
  /** The time source, for tests. */
  now?: () => number;
}

/** Steps the ambient animations under `root` while `scope` lives. */
export function watchAmbientMotion(scope: CleanupScope, root: Element, options: AmbientMotionOptions = {}): void {
  const now = options.now ?? (() => performance.now());
  const reduced = typeof window.matchMedia === "function" ? window.matchMedia(REDUCED_MOTION_QUERY) : null;
  const offscreen = new Set<Element>();
  let elapsed = 0; // running time so far: a paused animation resumes where it stopped
  let since: number | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;

  const elements = (selector: string) => [...root.querySelectorAll<HTMLElement | SVGElement>(selector)];
  const still = (): boolean =>
    document.visibilityState === "hidden" ||
    !document.hasFocus() ||
    reduced?.matches === true ||
    document.documentElement.classList.contains("reduced-motion");

  function paint(): void {
    const t = elapsed + (since === null ? 0 : now() - since);
    const b = breathe(t, BACKGROUND_PERIOD_MS, 250);
    for (const page of elements(BACKGROUND_SELECTOR)) {
      if (offscreen.has(page)) continue;
      page.classList.add(MOVING_CLASS);
      page.style.setProperty("--ambient-bg-opacity", (1 - 0.3 * b).toFixed(3));
      page.style.setProperty("--ambient-bg-scale", (1 + 0.05 * b).toFixed(4));
    }
    const g = breathe(t, GLOW_PERIOD_MS, TICK_MS);
    for (const glow of elements(GLOW_SELECTOR)) {
      if (offscreen.has(glow)) continue;
      glow.style.filter = `blur(${(4 + 2 * g).toFixed(2)}px)`;
      glow.style.opacity = (0.35 + 0.15 * g).toFixed(3);
    }
  }

  // Reduced motion shows no animation at all: the layers as the style sheet has them.
  function clear(): void {
    for (const page of elements(BACKGROUND_SELECTOR)) {
      page.classList.remove(MOVING_CLASS);
      page.style.removeProperty("--ambient-bg-opacity");
      page.style.removeProperty("--ambient-bg-scale");
    }
    for (const glow of elements(GLOW_SELECTOR)) {
      glow.style.removeProperty("filter");
      glow.style.removeProperty("opacity");
    }
  }

  function stop(): void {
    if (since !== null) elapsed += now() - since;
    since = null;
    if (timer !== null) clearInterval(timer);
    timer = null;
  }

  function settle(): void {
    const visible = elements(`${BACKGROUND_SELECTOR}, ${GLOW_SELECTOR}`).some((e) => !offscreen.has(e));
    if (still() || !visible) {
      stop();
      if (reduced?.matches === true || document.documentElement.classList.contains("reduced-motion")) clear();
      else if (visible) paint();
      return;
    }
    if (since === null) since = now();
    paint();
    timer ??= setInterval(paint, TICK_MS);
  }

  scope.onEvent(document, "visibilitychange", settle);
  scope.onEvent(window, "focus", settle);
  scope.onEvent(window, "blur", settle);
  if (reduced) scope.onEvent(reduced, "change", settle);
  scope.addCleanup(() => {
    stop();
    clear();
  });

  const visibility =
    typeof IntersectionObserver === "function"
      ? new IntersectionObserver((entries) => {
          for (const entry of entries) {
            if (entry.isIntersecting) offscreen.delete(entry.target);
            else offscreen.add(entry.target);
          }
          settle();
        })
      : null;
  // Pages are swapped as children of the root, and the reduced-motion class is set
  // on the document's root element: look again then only.
  const look = (): void => {
    visibility?.disconnect();
    offscreen.clear();
    for (const element of elements(`${BACKGROUND_SELECTOR}, ${GLOW_SELECTOR}`)) visibility?.observe(element);
    settle();
  };
  if (typeof MutationObserver === "function") {
    const pages = new MutationObserver(look);
    pages.observe(root, { childList: true });
    const motion = new MutationObserver(settle);
    motion.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
    scope.addCleanup(() => {
      pages.disconnect();
      motion.disconnect();
    });
  }
  scope.addCleanup(() => visibility?.disconnect());
  look();
}
