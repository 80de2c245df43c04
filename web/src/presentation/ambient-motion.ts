// The endless ambient animations (the connect page's background and logo glow)
// make the engine composite the whole window at every display refresh, stepped or
// not: they are paused while nobody can see them. The root's `ambient-paused`
// class pauses them while the window is hidden or unfocused (a minimised window
// is unfocused), an element's `data-offscreen` while it is out of view. A paused
// animation resumes where it stopped.
import type { CleanupScope } from "../base/cleanup";

export const PAUSED_CLASS = "ambient-paused";
export const OFFSCREEN_ATTRIBUTE = "data-offscreen";
/** The elements that carry an endless ambient animation. */
export const AMBIENT_SELECTOR = ".connect-page, .zv-glow-layer";

/** Keeps the pause marks in step while `scope` lives; the elements are looked up under `root`. */
export function watchAmbientMotion(scope: CleanupScope, root: Element): void {
  const rootElement = document.documentElement;
  const paint = (): void => {
    rootElement.classList.toggle(PAUSED_CLASS, document.visibilityState === "hidden" || !document.hasFocus());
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
  };
  const pages = new MutationObserver(observeAll);
  pages.observe(root, { childList: true });
  observeAll();
  scope.addCleanup(() => {
    pages.disconnect();
    visibility.disconnect();
  });
}
