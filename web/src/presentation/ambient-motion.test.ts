import { afterEach, describe, expect, it, vi } from "vitest";
import { CleanupScope } from "../base/cleanup";
import { OFFSCREEN_ATTRIBUTE, PAUSED_CLASS, watchAmbientMotion } from "./ambient-motion";

// The engine's observer, driven by hand.
class FakeIntersectionObserver {
  static last: FakeIntersectionObserver | null = null;
  readonly targets = new Set<Element>();
  constructor(readonly callback: (entries: { target: Element; isIntersecting: boolean }[]) => void) {
    FakeIntersectionObserver.last = this;
  }
  observe(target: Element): void {
    this.targets.add(target);
  }
  disconnect(): void {
    this.targets.clear();
  }
  show(target: Element, isIntersecting: boolean): void {
    this.callback([{ target, isIntersecting }]);
  }
}

const paused = () => document.documentElement.classList.contains(PAUSED_CLASS);

describe("ambient motion", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    document.body.replaceChildren();
  });

  it("pauses while the window is unfocused or hidden, and no longer once its scope ends", () => {
    const focused = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("visible");
    const scope = new CleanupScope();
    watchAmbientMotion(scope, document.body);
    expect(paused()).toBe(false);

    focused.mockReturnValue(false);
    window.dispatchEvent(new Event("blur"));
    expect(paused()).toBe(true);
    focused.mockReturnValue(true);
    window.dispatchEvent(new Event("focus"));
    expect(paused()).toBe(false);

    visibility.mockReturnValue("hidden");
    document.dispatchEvent(new Event("visibilitychange"));
    expect(paused()).toBe(true);
    scope.destroy();
    expect(paused()).toBe(false);
    document.dispatchEvent(new Event("visibilitychange"));
    expect(paused()).toBe(false);
  });

  it("marks an ambient element while it is off screen, also one of a page mounted later", async () => {
    vi.stubGlobal("IntersectionObserver", FakeIntersectionObserver);
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const scope = new CleanupScope();
    watchAmbientMotion(scope, document.body);
    const page = document.createElement("div");
    page.className = "connect-page";
    document.body.appendChild(page);
    await Promise.resolve(); // the mutation record
    const observer = FakeIntersectionObserver.last!;
    expect(observer.targets.has(page)).toBe(true);

    observer.show(page, false);
    expect(page.hasAttribute(OFFSCREEN_ATTRIBUTE)).toBe(true);
    observer.show(page, true);
    expect(page.hasAttribute(OFFSCREEN_ATTRIBUTE)).toBe(false);
    scope.destroy();
    expect(observer.targets.size).toBe(0);
  });
});
