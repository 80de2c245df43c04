import { describe, expect, it, vi } from "vitest";
import { CleanupScope, livesWithPage } from "../base/cleanup";
import { installKeyboardActivation } from "../base/dom";
import { subscribeLogs } from "../base/logger";
import { setMembers } from "../link/stores/members";
import { onLanguageChange } from "../presentation/i18n";
import { createMemberList } from "../workspace/members/member-list";
import { createChannelList } from "../workspace/sidebar/channel-list";
import { findLeaks } from "./leak-watch";
import { createLeakyView } from "./leaky-view";

class StubObserver {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
}

const stubMatchMedia = (older: object = {}): void =>
  void vi.stubGlobal("matchMedia", (media: string) => ({
    media,
    matches: false,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    ...older,
  }));

// Each starts a thing the way a careless view or test would, and hands back its proper end.
const planted: [string, () => () => void, RegExp][] = [
  [
    "a timeout under real timers",
    () =>
      (
        (id) => () =>
          clearTimeout(id)
      )(setTimeout(() => undefined, 60_000)),
    /^a timeout set at testing\/leak-watch.test.ts:\d+ was left pending$/,
  ],
  [
    "an interval under real timers",
    () =>
      (
        (id) => () =>
          clearInterval(id)
      )(setInterval(() => undefined, 60_000)),
    /^an interval set at testing\/leak-watch.test.ts:\d+ was left pending$/,
  ],
  [
    "an animation frame loop",
    () => {
      let frame = 0;
      const tick = (): void => void (frame = requestAnimationFrame(tick));
      tick();
      return () => cancelAnimationFrame(frame);
    },
    /^an animation frame asked for at testing\/leak-watch.test.ts:\d+ was left pending$/,
  ],
  [
    "a document listener a helper of the foundations added",
    () => installKeyboardActivation(),
    /^a document "keydown" listener added without a signal at base\/dom.ts:\d+ was left behind$/,
  ],
  [
    "a document.body listener",
    () =>
      (
        (off) => () =>
          document.body.removeEventListener("click", off)
      )(addTo(document.body, "click")),
    /^a document.body "click" listener added without a signal at testing\/leak-watch.test.ts:\d+ was left behind$/,
  ],
  [
    "a media query list listener",
    () => {
      stubMatchMedia();
      const list = matchMedia("(prefers-reduced-motion: reduce)");
      const off = addTo(list, "change");
      return () => list.removeEventListener("change", off);
    },
    /^a media query list "change" listener added without a signal at testing\/leak-watch.test.ts:\d+ was left behind$/,
  ],
  [
    "a media query list's older listener",
    () => {
      stubMatchMedia({ addListener: () => undefined, removeListener: () => undefined });
      const list = matchMedia("(prefers-color-scheme: dark)");
      const listener = (): void => undefined;
      list.addListener(listener);
      return () => list.removeListener(listener);
    },
    /^a media query list "change" listener added without a signal at testing\/leak-watch.test.ts:\d+ was left behind$/,
  ],
  [
    "a ResizeObserver",
    () => {
      vi.stubGlobal("ResizeObserver", StubObserver);
      const observer = new ResizeObserver(() => undefined);
      observer.observe(document.createElement("div"));
      return () => observer.disconnect();
    },
    /^a ResizeObserver made at testing\/leak-watch.test.ts:\d+ was never disconnected$/,
  ],
  [
    "an IntersectionObserver",
    () => {
      vi.stubGlobal("IntersectionObserver", StubObserver);
      const observer = new IntersectionObserver(() => undefined);
      const element = document.createElement("div");
      observer.observe(element);
      return () => observer.unobserve(element);
    },
    /^a IntersectionObserver made at testing\/leak-watch.test.ts:\d+ was never disconnected$/,
  ],
  [
    "a language subscription",
    () => onLanguageChange(() => undefined),
    /^a language subscription made at testing\/leak-watch.test.ts:\d+ was never dropped$/,
  ],
  [
    "a log subscription",
    () => subscribeLogs(() => undefined),
    /^a log subscription made at testing\/leak-watch.test.ts:\d+ was never dropped$/,
  ],
];

/** Adds a listener without a signal; returns it for its removal. */
function addTo(target: EventTarget, type: string): EventListener {
  const listener = (): void => undefined;
  target.addEventListener(type, listener);
  return listener;
}

describe("leak watch", () => {
  it.each(planted)("finds %s left running", (_, start, expected) => {
    const end = start();
    const found = findLeaks();
    end();
    vi.unstubAllGlobals();
    expect(found).toEqual([expect.stringMatching(expected)]);
    expect(findLeaks()).toEqual([]);
  });

  it.each(planted)("lets %s go once it is ended", (_, start) => {
    start()();
    vi.unstubAllGlobals();
    expect(findLeaks()).toEqual([]);
  });

  it("lets a timeout go that ran, and a frame that was drawn", async () => {
    await new Promise<void>((done) => setTimeout(done, 1));
    await new Promise<void>((done) => requestAnimationFrame(() => done()));
    expect(findLeaks()).toEqual([]);
  });

  it.each([
    ["a member list, mounted", () => createMemberList({}), "workspace/members/member-list.ts"],
    ["a channel list, mounted", () => createChannelList({}), "workspace/sidebar/channel-list.ts"],
    ["a bare scope", () => new CleanupScope(), "testing/leak-watch.test.ts"],
    ["a scope with a child", () => ((s) => (s.child(), s))(new CleanupScope()), "testing/leak-watch.test.ts"],
  ])("finds %s and never destroyed, whatever it holds, and nothing once it is", (_, make, where) => {
    const made = make();
    if ("mount" in made) {
      made.mount(document.body);
      // The list redraws on the store's change, into elements nobody shows.
      setMembers([]);
    }
    const found = findLeaks({ listeners: false, scopes: false, nodes: false });
    made.destroy();
    expect(found).toEqual([
      expect.stringMatching(new RegExp(`^(a scope|\\d+ scopes) made at ${where}:\\d+ (was|were) never destroyed$`)),
    ]);
    expect(findLeaks()).toEqual([]);
  });

  it("lets a scope marked as living with the page, and its children, stay", () => {
    const page = livesWithPage(new CleanupScope());
    page.child().child();
    page.addChild(new CleanupScope());
    expect(findLeaks()).toEqual([]);
  });

  it.each([
    ["document", () => document],
    ["window", () => window],
  ])("finds a %s listener added without a signal, and not one removed or given a signal", (name, target) => {
    const listener = (): void => undefined;
    target().addEventListener("keydown", listener);
    expect(findLeaks()).toEqual([
      expect.stringMatching(`^a ${name} "keydown" listener added without a signal at testing/leak-watch.test.ts:`),
    ]);
    target().removeEventListener("keydown", listener);
    const owner = new AbortController();
    target().addEventListener("keydown", listener, { signal: owner.signal });
    expect(findLeaks()).toEqual([]);
    owner.abort();
  });

  it.each([
    [
      "a document listener",
      (s: CleanupScope) => s.onEvent(document, "keydown", () => undefined),
      'a document "keydown" listener',
    ],
    [
      "a window listener",
      (s: CleanupScope) => s.onEvent(window, "resize", () => undefined),
      'a window "resize" listener',
    ],
    ["an interval", (s: CleanupScope) => s.onInterval(() => undefined, 60_000), "an interval"],
    ["a timeout", (s: CleanupScope) => s.onTimeout(() => undefined, 60_000), "a pending timeout"],
    ["an animation frame", (s: CleanupScope) => s.onFrame(() => undefined), "a pending frame"],
  ])("finds a scope never destroyed while it holds %s, and not once destroyed", (_, take, held) => {
    const scope = new CleanupScope();
    take(scope);
    expect(findLeaks({ made: false })).toEqual([
      expect.stringMatching(
        /^a scope first given a listener, timer or frame at testing\/leak-watch.test.ts:\d+ was never destroyed/,
      ),
    ]);
    expect(findLeaks({ made: false })[0]).toContain(`it holds ${held}`);
    scope.destroy();
    expect(findLeaks()).toEqual([]);
  });

  it("lets a scope live that holds only listeners on its own elements, or timeouts that ran or were cancelled", async () => {
    const scope = new CleanupScope();
    scope.onEvent(document.createElement("div"), "click", () => undefined);
    const cancel = scope.onTimeout(() => undefined, 60_000);
    cancel();
    await new Promise<void>((done) => scope.onTimeout(done, 0));
    expect(findLeaks({ made: false })).toEqual([]);
    scope.destroy();
  });

  it("forgets a once listener when it has run", () => {
    document.addEventListener("click", () => undefined, { once: true });
    expect(findLeaks()).toHaveLength(1);
    document.body.click();
    expect(findLeaks()).toEqual([]);
  });

  it.each([
    ["its element, mounted into the body", { element: true }, false],
    ["the popup its button opened", { popup: true }, true],
    ["nothing", {}, true],
  ])("finds what a destroyed view forgot in the body: %s", (_, forgets, openPopup) => {
    const view = createLeakyView(forgets);
    view.mount(document.body);
    if (openPopup) view.open();
    expect(findLeaks({ made: false })).toEqual([]);
    view.destroy();
    const found = findLeaks();
    document.body.replaceChildren();
    const leaks = Object.keys(forgets).length;
    expect(found).toEqual(
      Array(leaks).fill(
        expect.stringMatching(/^a node appended to document.body at testing\/leaky-view.ts:\d+ outlived the view/),
      ),
    );
  });
});
