import { describe, expect, it, vi } from "vitest";
import { CleanupScope } from "../../base/cleanup";
import { userClick } from "../../testing/user-click";
import { ComposerMenus } from "./composer-menu";

function setup() {
  vi.useFakeTimers();
  const scope = new CleanupScope();
  const root = document.createElement("div");
  const editor = Object.assign(document.createElement("div"), { tabIndex: 0 });
  const emojiBtn = document.createElement("button");
  const gifBtn = document.createElement("button");
  const beside = document.createElement("button");
  root.append(editor, emojiBtn, gifBtn);
  document.body.append(root, beside);
  const onEmoji = vi.fn();
  const menus = new ComposerMenus(scope, {
    root,
    emojiBtn,
    gifBtn,
    selectedText: () => "",
    insertClipboard: vi.fn(),
    insertText: vi.fn(),
    onEmoji,
    onGif: vi.fn(),
  });
  const done = () => {
    scope.destroy();
    vi.clearAllTimers();
  };
  return { menus, root, editor, emojiBtn, gifBtn, beside, onEmoji, done };
}

type Setup = ReturnType<typeof setup>;
/** Each popup, and what holds the focus when it opens. */
const popups: [string, string, (s: Setup) => HTMLElement, (s: Setup) => void][] = [
  ["emoji picker", ".emoji-picker", (s) => s.emojiBtn, (s) => s.menus.togglePicker("emoji")],
  ["GIF picker", ".gif-picker", (s) => s.gifBtn, (s) => s.menus.togglePicker("gif")],
  ["context menu", ".composer-context-menu", (s) => s.editor, (s) => s.menus.openContextMenu(10, 10)],
];
const press = (target: Element) => target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
const escape = (target: Element) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));

describe("composer popups", () => {
  describe.each(popups)("the %s", (_name, selector, openerOf, open) => {
    it.each([
      ["Escape pressed inside it", (_s: Setup, popup: HTMLElement) => escape(popup)],
      ["Escape pressed elsewhere", (s: Setup) => escape(s.beside)],
      ["a press outside it", (s: Setup) => press(s.beside)],
    ])("closes on %s and gives the focus back", (_what, close) => {
      const s = setup();
      const opener = openerOf(s);
      opener.focus();
      open(s);
      vi.advanceTimersByTime(0);
      const popup = document.querySelector<HTMLElement>(selector)!;
      const inside = popup.querySelector<HTMLElement>("input, button") ?? popup;
      inside.tabIndex = 0;
      inside.focus();
      close(s, popup);
      expect([document.querySelector(selector), document.activeElement]).toEqual([null, opener]);
      s.done();
    });

    it("stays open on a press inside it, and the press that opened it does not close it", () => {
      const s = setup();
      open(s);
      press(openerOf(s));
      vi.advanceTimersByTime(0);
      const popup = document.querySelector<HTMLElement>(selector)!;
      press(popup.firstElementChild ?? popup);
      expect(popup.isConnected).toBe(true);
      s.done();
      expect(popup.isConnected).toBe(false);
    });
  });

  it("a picker's own button toggles it rather than closing and reopening it", () => {
    const s = setup();
    s.menus.togglePicker("emoji");
    vi.advanceTimersByTime(0);
    press(s.emojiBtn);
    expect(document.querySelector(".emoji-picker")).not.toBeNull();
    s.menus.togglePicker("emoji");
    expect(document.querySelector(".emoji-picker")).toBeNull();
    s.menus.togglePicker("gif");
    s.menus.togglePicker("emoji");
    expect([document.querySelector(".gif-picker"), document.querySelectorAll(".emoji-picker").length]).toEqual([
      null,
      1,
    ]);
    userClick(document.querySelector(".ep-emoji")!);
    expect([s.onEmoji.mock.calls.length, document.querySelector(".emoji-picker")]).toEqual([1, null]);
    s.done();
  });
});
