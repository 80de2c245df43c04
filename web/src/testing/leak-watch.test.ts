import { describe, expect, it } from "vitest";
import { CleanupScope, livesWithPage } from "../base/cleanup";
import { setMembers } from "../link/stores/members";
import { createMemberList } from "../workspace/members/member-list";
import { createChannelList } from "../workspace/sidebar/channel-list";
import { findLeaks } from "./leak-watch";
import { createLeakyView } from "./leaky-view";

describe("leak watch", () => {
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
  ])("finds a scope never destroyed while it holds %s, and not once destroyed", (_, take, held) => {
    const scope = new CleanupScope();
    take(scope);
    expect(findLeaks({ made: false })).toEqual([
      expect.stringMatching(
        /^a scope first given a listener or timer at testing\/leak-watch.test.ts:\d+ was never destroyed/,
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
