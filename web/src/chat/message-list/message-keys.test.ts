import { afterEach, describe, expect, it } from "vitest";
import { CleanupScope } from "../../base/cleanup";
import { installMessageKeys } from "./message-keys";

let scope: CleanupScope;
afterEach(() => scope.destroy());

/** A list as the view builds it: a scrolling container, its content of messages, a field after it. */
function list(count: number) {
  scope = new CleanupScope();
  const before = document.createElement("button");
  const container = document.createElement("div");
  const content = document.createElement("div");
  for (let i = 1; i <= count; i++) {
    const m = document.createElement("div");
    m.className = "message";
    m.dataset.id = String(i);
    const bar = document.createElement("button");
    bar.className = "msg-action-btn";
    m.append(`message ${i}`, bar);
    content.append(m);
  }
  container.append(content);
  const composer = document.createElement("div");
  composer.contentEditable = "true";
  document.body.append(before, container, composer);
  installMessageKeys(scope, container, content);
  const focused = () =>
    (document.activeElement as HTMLElement).dataset.id ?? (document.activeElement as HTMLElement).className;
  const key = (k: string) =>
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
  // Tab onto the list from `from`: the engine focuses the list, whose focus names where it came from.
  const tabInto = (from: HTMLElement) => {
    from.focus();
    container.focus();
    container.dispatchEvent(new FocusEvent("focus", { relatedTarget: from }));
  };
  return { before, container, content, composer, focused, key, tabInto };
}

describe("the message list by the keyboard", () => {
  it("is one Tab stop that hands the focus to the newest message; the arrows, Home and End move between messages", () => {
    const l = list(4);
    expect(l.container.tabIndex).toBe(0);
    expect([...l.content.children].map((m) => (m as HTMLElement).tabIndex)).toEqual([-1, -1, -1, -1]);
    l.tabInto(l.before);
    const walk: string[] = [l.focused()];
    for (const k of ["ArrowUp", "ArrowUp", "Home", "ArrowUp", "End", "ArrowDown", "ArrowUp"]) {
      l.key(k);
      walk.push(l.focused());
    }
    expect(walk).toEqual(["4", "3", "2", "1", "1", "4", "4", "3"]);
  });

  it("comes back to the message focused last, and lets the keys of a button inside a message be its own", () => {
    const l = list(3);
    l.tabInto(l.before);
    l.key("ArrowUp");
    l.content.querySelectorAll<HTMLElement>(".msg-action-btn")[1].focus();
    const down = new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true, cancelable: true });
    document.activeElement!.dispatchEvent(down);
    expect([down.defaultPrevented, l.focused()]).toEqual([false, "msg-action-btn"]);
    l.tabInto(l.composer);
    expect(l.focused()).toBe("2");
  });

  it("lets Shift+Tab out of the list and a click in it leave the focus where they put it", () => {
    const l = list(3);
    l.tabInto(l.before);
    // Shift+Tab from a message lands on the list, coming from inside it: it stays there, the next Shift+Tab goes on.
    const from = document.activeElement as HTMLElement;
    l.container.focus();
    l.container.dispatchEvent(new FocusEvent("focus", { relatedTarget: from }));
    expect(document.activeElement).toBe(l.container);
    l.before.focus();
    l.container.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    l.container.focus();
    l.container.dispatchEvent(new FocusEvent("focus", { relatedTarget: l.before }));
    expect(document.activeElement).toBe(l.container);
  });
});
