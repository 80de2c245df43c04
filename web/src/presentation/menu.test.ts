import { afterEach, describe, expect, it, vi } from "vitest";
import { CleanupScope } from "../base/cleanup";
import { openMenu } from "./menu";
import { openOverlay } from "./overlay";

const key = (k: string): void => {
  (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
};
const focused = (): string | null => document.activeElement?.textContent ?? null;

afterEach(() => document.body.replaceChildren());

describe("a menu from the keyboard", () => {
  it("walks, opens a submenu, closes back to its row and to the opener, and runs by Enter", () => {
    const opener = document.body.appendChild(document.createElement("button"));
    opener.textContent = "opener";
    opener.focus();
    const ran = vi.fn();
    const scope = new CleanupScope();
    openMenu(scope, {
      x: 10,
      y: 10,
      items: [
        { label: "Edit", onClick: () => ran("edit") },
        { label: "Role", submenu: [{ label: "admin", onClick: () => ran("admin") }, { label: "member" }] },
        { label: "Delete", danger: true, onClick: () => ran("delete") },
      ],
    });
    // The steps and where the focus is after each.
    const steps: [string, string | null][] = [
      ["ArrowDown", "Role"],
      ["ArrowDown", "Delete"],
      ["ArrowDown", "Edit"],
      ["ArrowUp", "Delete"],
      ["Home", "Edit"],
      ["End", "Delete"],
      ["ArrowUp", "Role"],
      ["ArrowRight", "admin"],
      ["ArrowDown", "member"],
      ["ArrowLeft", "Role"],
      ["Enter", "admin"],
      ["Escape", "Role"],
    ];
    expect(focused()).toBe("Edit");
    for (const [k, at] of steps) {
      key(k);
      expect(focused(), k).toBe(at);
    }
    expect(document.querySelector(".context-menu__submenu")).toBeNull();
    key("Escape");
    expect(document.querySelector(".context-menu")).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(scope.isDestroyed).toBe(true);

    const again = new CleanupScope();
    openMenu(again, { x: 10, y: 10, items: [{ label: "Edit", onClick: () => ran("edit") }] });
    key("Enter");
    expect(ran).toHaveBeenCalledWith("edit");
    expect(again.isDestroyed).toBe(true);
    expect(document.activeElement).toBe(opener);
  });

  it("inside a dialog: Escape closes the menu alone, then the dialog, each handing the focus back", () => {
    const page = document.body.appendChild(document.createElement("button"));
    page.focus();
    const dialog = new CleanupScope();
    const backdrop = document.createElement("div");
    const box = backdrop.appendChild(document.createElement("div"));
    const field = box.appendChild(document.createElement("input"));
    openOverlay(dialog, { backdrop, box, onClose: () => dialog.destroy() });
    expect(document.activeElement).toBe(field);
    const menu = new CleanupScope();
    openMenu(menu, { x: 0, y: 0, items: [{ label: "Copy" }] });
    expect(focused()).toBe("Copy");
    key("Escape");
    expect(menu.isDestroyed).toBe(true);
    expect(dialog.isDestroyed).toBe(false);
    expect(document.activeElement).toBe(field);
    key("Escape");
    expect(dialog.isDestroyed).toBe(true);
    expect(document.activeElement).toBe(page);
  });
});
