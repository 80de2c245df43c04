import { afterEach, describe, expect, it, vi } from "vitest";
import { CleanupScope } from "../base/cleanup";
import { AMBIENT_STEPS_PER_SECOND, OFFSCREEN_ATTRIBUTE, PAUSED_CLASS, watchAmbientMotion } from "./ambient-motion";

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

// What the engine's getAnimations() hands out, for one element.
function fakeAnimation(target: Element, iterations = Infinity, duration = 4000) {
  return {
    effect: { target, getTiming: () => ({ iterations, duration }) },
    currentTime: 1000 as number | null,
    playState: "running" as AnimationPlayState,
    pause: vi.fn(function (this: { playState: AnimationPlayState }) {
      this.playState = "paused";
    }),
    play: vi.fn(function (this: { playState: AnimationPlayState }) {
      this.playState = "running";
    }),
  };
}

describe("ambient steps", () => {
  const STEP = Math.round(1000 / AMBIENT_STEPS_PER_SECOND);

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    document.body.replaceChildren();
    delete (document as { getAnimations?: unknown }).getAnimations;
  });

  function setUp() {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "performance"] });
    const focused = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const page = document.createElement("div");
    page.className = "connect-page";
    const spinner = document.createElement("div");
    page.append(spinner);
    document.body.append(page);
    const background = fakeAnimation(page);
    const spinning = fakeAnimation(spinner);
    const entry = fakeAnimation(page, 1);
    const calmed = fakeAnimation(page, Infinity, 0);
    const animations = [background, spinning, entry, calmed];
    (document as { getAnimations?: () => unknown[] }).getAnimations = () => animations;
    const scope = new CleanupScope();
    watchAmbientMotion(scope, document.body);
    return { focused, page, background, spinning, entry, calmed, scope };
  }

  it("holds an endless ambient animation and moves its clock in steps; others run on their own", () => {
    const { background, spinning, entry, calmed, scope } = setUp();
    expect(background.pause).toHaveBeenCalled();
    for (const other of [spinning, entry, calmed]) expect(other.pause).not.toHaveBeenCalled();

    vi.advanceTimersByTime(3 * STEP);
    expect(background.currentTime).toBe(1000 + 3 * STEP);
    scope.destroy();
    expect(background.play).toHaveBeenCalled();
  });

  it("waits while the window is unfocused or the element off screen, and resumes where it stopped", () => {
    const { focused, page, background, scope } = setUp();
    vi.advanceTimersByTime(2 * STEP);
    expect(background.currentTime).toBe(1000 + 2 * STEP);

    focused.mockReturnValue(false);
    window.dispatchEvent(new Event("blur"));
    vi.advanceTimersByTime(20 * STEP);
    expect(background.currentTime).toBe(1000 + 2 * STEP);
    focused.mockReturnValue(true);
    window.dispatchEvent(new Event("focus"));
    vi.advanceTimersByTime(STEP);
    expect(background.currentTime).toBe(1000 + 3 * STEP);

    page.setAttribute(OFFSCREEN_ATTRIBUTE, "");
    vi.advanceTimersByTime(4 * STEP);
    expect(background.currentTime).toBe(1000 + 3 * STEP);
    page.removeAttribute(OFFSCREEN_ATTRIBUTE);
    vi.advanceTimersByTime(STEP);
    expect(background.currentTime).toBe(1000 + 4 * STEP);
    scope.destroy();
  });

  it("lets go of an animation its element no longer runs and stops stepping", () => {
    const { background, scope } = setUp();
    background.playState = "idle";
    vi.advanceTimersByTime(STEP);
    expect(vi.getTimerCount()).toBe(0);
    scope.destroy();
    expect(background.play).not.toHaveBeenCalled();
  });
});
