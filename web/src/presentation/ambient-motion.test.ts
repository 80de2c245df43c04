import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CleanupScope } from "../base/cleanup";
import { easeInOut, MOVING_CLASS, watchAmbientMotion } from "./ambient-motion";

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

describe("ambient motion", () => {
  let clock = 0;
  let focused = true;
  let page: HTMLElement;
  let glow: SVGElement;
  const opacity = () => page.style.getPropertyValue("--ambient-bg-opacity");

  beforeEach(() => {
    vi.useFakeTimers();
    clock = 0;
    focused = true;
    vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
    vi.stubGlobal("IntersectionObserver", FakeIntersectionObserver);
    page = document.createElement("div");
    page.className = "connect-page";
    glow = document.createElementNS("http://www.w3.org/2000/svg", "text");
    glow.setAttribute("class", "zv-glow-layer");
    page.append(glow);
    document.body.append(page);
  });
  let scope: CleanupScope;
  afterEach(() => {
    scope.destroy();
    vi.useRealTimers();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    document.body.replaceChildren();
    document.documentElement.classList.remove("reduced-motion");
  });
  const advance = (ms: number) => {
    clock += ms;
    vi.advanceTimersByTime(ms);
  };

  it("steps the background and glow along their eased curves, a few times a second", () => {
    scope = new CleanupScope();
    watchAmbientMotion(scope, document.body, { now: () => clock });
    expect(page.classList.contains(MOVING_CLASS)).toBe(true);
    expect(opacity()).toBe("1.000");
    expect(Number(glow.style.opacity)).toBe(0.35);
    advance(5000); // a quarter of the background's 20 s, a pulse and a quarter of the glow's
    expect(Number(opacity())).toBeCloseTo(1 - 0.3 * easeInOut(0.5), 3);
    expect(Number(glow.style.opacity)).toBeCloseTo(0.35 + 0.15 * easeInOut(0.5), 3);
    advance(5000);
    expect(Number(opacity())).toBe(0.7);
    expect(glow.style.filter).toBe("blur(6.00px)"); // two and a half pulses: the glow at its brightest
    scope.destroy();
    expect(page.classList.contains(MOVING_CLASS)).toBe(false);
    expect(glow.style.opacity).toBe("");
  });

  it("waits while unfocused, hidden or off screen and resumes where it stopped", () => {
    scope = new CleanupScope();
    watchAmbientMotion(scope, document.body, { now: () => clock });
    advance(2500);
    const at = opacity();
    focused = false;
    window.dispatchEvent(new Event("blur"));
    advance(7000);
    expect(opacity()).toBe(at);
    focused = true;
    window.dispatchEvent(new Event("focus"));
    expect(opacity()).toBe(at);

    const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    document.dispatchEvent(new Event("visibilitychange"));
    advance(3000);
    expect(opacity()).toBe(at);
    hidden.mockReturnValue("visible");
    document.dispatchEvent(new Event("visibilitychange"));

    const observer = FakeIntersectionObserver.last!;
    observer.show(page, false);
    observer.show(glow, false);
    advance(3000);
    expect(opacity()).toBe(at);
    observer.show(page, true);
    advance(250);
    expect(opacity()).not.toBe(at);
    scope.destroy();
  });

  it("shows no motion under reduced motion", async () => {
    scope = new CleanupScope();
    watchAmbientMotion(scope, document.body, { now: () => clock });
    document.documentElement.classList.add("reduced-motion");
    await Promise.resolve(); // the mutation record
    expect(page.classList.contains(MOVING_CLASS)).toBe(false);
    expect(opacity()).toBe("");
    expect(glow.style.filter).toBe("");
    advance(1000);
    expect(opacity()).toBe("");
    scope.destroy();
  });
});
