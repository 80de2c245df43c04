// One context menu per class at a time, closed by a press outside or the owner's signal.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { translate } from "../../presentation/i18n";
import { getPref } from "../../presentation/prefs";

export interface ContextMenuItem {
  label: string;
  onClick: () => void;
  danger?: boolean;
  testId?: string;
}

export interface ContextMenuOptions {
  x: number;
  y: number;
  items: readonly ContextMenuItem[];
  signal?: AbortSignal;
  className?: string;
}

// The menus shown now, each with the function that closes it.
const open = new Map<Element, () => void>();

/** Closes every context menu; the main page calls it when it goes. */
export function closeContextMenu(): void {
  for (const close of [...open.values()]) close();
}

/** Returns the function that closes the menu. */
export function showContextMenu(options: ContextMenuOptions): () => void {
  const className = options.className ?? "context-menu";
  for (const old of document.querySelectorAll(`.${className}`)) (open.get(old) ?? (() => old.remove()))();
  const menu = createEl("div", {
    class: className === "context-menu" ? "context-menu" : `context-menu ${className}`,
    role: "menu",
  });
  menu.style.left = `${options.x}px`;
  menu.style.top = `${options.y}px`;
  const scope = new CleanupScope();
  const close = (): void => scope.destroy();
  scope.addCleanup(() => {
    open.delete(menu);
    menu.remove();
  });
  open.set(menu, close);
  let previousDanger = false;
  options.items.forEach((item, i) => {
    const danger = item.danger === true;
    if (danger && i > 0 && !previousDanger) menu.appendChild(createEl("div", { class: "context-menu-sep" }));
    previousDanger = danger;
    const row = createEl(
      "div",
      { class: danger ? "context-menu-item danger" : "context-menu-item", role: "menuitem" },
      item.label,
    );
    if (item.testId) row.setAttribute("data-testid", item.testId);
    scope.onEvent(row, "click", (e) => {
      e.stopPropagation();
      close();
      item.onClick();
    });
    menu.appendChild(row);
  });
  document.body.appendChild(menu);
  // The press that opened the menu must not close it.
  scope.onTimeout(() => {
    scope.onEvent(document, "mousedown", (e) => {
      if (!menu.contains(e.target as Node)) close();
    });
  }, 0);
  if (options.signal) {
    if (options.signal.aborted) close();
    else scope.onEvent(options.signal, "abort", close, { once: true });
  }
  return close;
}

/** With developer mode on, the item that copies an id; otherwise none. */
export function copyIdItem(id: number, testId: string): ContextMenuItem | null {
  if (!getPref("developerMode")) return null;
  return {
    label: translate("msg.action.copy_id"),
    testId,
    onClick: () => void navigator.clipboard?.writeText(String(id)).catch(() => undefined),
  };
}
