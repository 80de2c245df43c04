// The endless ambient animations (the connect page's background and logo glow)
// make the engine composite the whole window at every display refresh, and on a
// machine without a GPU each frame costs tens of milliseconds. Their breathing is
// slow enough that a few steps a second look the same, so this module holds them
// paused and steps their clocks itself. They wait while nobody can see them: the
// root's `ambient-paused` class marks a hidden or unfocused window (a minimised
// window is unfocused), an element's `data-offscreen` an element out of view. A
// waiting animation resumes where it stopped.
import type { CleanupScope } from "../base/cleanup";

export const PAUSED_CLASS = "ambient-paused";
export const OFFSCREEN_ATTRIBUTE = "data-offscreen";
/** The elements that carry an endless ambient animation. */
export const AMBIENT_SELECTOR = ".connect-page, .zv-glow-layer";
/** Steps a second: between two, the background moves under a pixel and the glow's opacity changes by under 0.04. */
export const AMBIENT_STEPS_PER_SECOND = 3;

const targetOf = (animation: Animation): Element | null => (animation.effect as KeyframeEffect | null)?.target ?? null;

// Endless and moving: the reduced-motion preference leaves them at a zero duration.
const isAmbient = (animation: Animation): boolean => {
  const timing = animation.effect?.getTiming();
  if (timing?.iterations !== Infinity || !(Number(timing.duration) > 0)) return false;
  return targetOf(animation)?.matches(AMBIENT_SELECTOR) ?? false;
};

const isOffscreen = (animation: Animation): boolean => targetOf(animation)?.hasAttribute(OFFSCREEN_ATTRIBUTE) ?? false;

/** Keeps the pause marks in step and the ambient clocks moving while `scope` lives; the elements are looked up under `root`. */
export function watchAmbientMotion(scope: CleanupScope, root: Element): void {
  const rootElement = document.documentElement;
  const stepper = stepAmbientAnimations(scope, () => rootElement.classList.contains(PAUSED_CLASS));
  const paint = (): void => {
    rootElement.classList.toggle(PAUSED_CLASS, document.visibilityState === "hidden" || !document.hasFocus());
    stepper.update();
  };
  paint();
  scope.onEvent(document, "visibilitychange", paint);
  scope.onEvent(window, "focus", paint);
  scope.onEvent(window, "blur", paint);
  scope.addCleanup(() => rootElement.classList.remove(PAUSED_CLASS));

  if (typeof IntersectionObserver !== "function" || typeof MutationObserver !== "function") return;
  const visibility = new IntersectionObserver((entries) => {
    for (const entry of entries) entry.target.toggleAttribute(OFFSCREEN_ATTRIBUTE, !entry.isIntersecting);
  });
  // Pages are swapped as children of the root: look for new ambient elements then only.
  const observeAll = (): void => {
    visibility.disconnect();
    for (const element of root.querySelectorAll(AMBIENT_SELECTOR)) visibility.observe(element);
    stepper.update();
  };
  const pages = new MutationObserver(observeAll);
  pages.observe(root, { childList: true });
  observeAll();
  scope.addCleanup(() => {
    pages.disconnect();
    visibility.disconnect();
  });
}

/**
 * Holds the document's ambient animations paused and advances them
 * AMBIENT_STEPS_PER_SECOND times a second while `waiting()` is false; `update`
 * takes in animations that started since (a new page, the reduced-motion
 * setting turned off) and starts or stops the steps.
 */
function stepAmbientAnimations(scope: CleanupScope, waiting: () => boolean): { update(): void } {
  const held = new Set<Animation>();
  const ticker = scope.slot<CleanupScope>();
  let last = 0;
  const step = (): void => {
    const now = performance.now();
    const elapsed = now - last;
    last = now;
    for (const animation of held) {
      if (animation.playState === "idle") held.delete(animation);
      else if (!isOffscreen(animation)) animation.currentTime = Number(animation.currentTime ?? 0) + elapsed;
    }
    if (held.size === 0) ticker.clear();
  };
  const update = (): void => {
    if (typeof document.getAnimations !== "function") return; // the engine runs them at its own rate
    for (const animation of document.getAnimations()) {
      if (held.has(animation) || !isAmbient(animation)) continue;
      animation.pause();
      held.add(animation);
    }
    for (const animation of held) if (animation.playState === "idle") held.delete(animation);
    if (waiting() || held.size === 0) {
      ticker.clear();
    } else if (!ticker.value) {
      last = performance.now();
      ticker.set(scope.child()).onInterval(step, Math.round(1000 / AMBIENT_STEPS_PER_SECOND));
    }
  };
  // A scope that ends hands the animations back to the engine's clock.
  scope.addCleanup(() => {
    for (const animation of held) if (animation.playState !== "idle") animation.play();
    held.clear();
  });
  const reducedMotion = typeof matchMedia === "function" ? matchMedia("(prefers-reduced-motion: reduce)") : null;
  if (reducedMotion) scope.onEvent(reducedMotion, "change", update);
  return { update };
}
