// One context menu per class at a time, closed by a press outside or the owner's signal.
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

/** Returns the function that closes the menu. */
export function showContextMenu(options: ContextMenuOptions): () => void {
  const className = options.className ?? "context-menu";
  for (const old of document.querySelectorAll(`.${className}`)) old.remove();
  const menu = createEl("div", {
    class: className === "context-menu" ? "context-menu" : `context-menu ${className}`,
    role: "menu",
  });
  menu.style.left = `${options.x}px`;
  menu.style.top = `${options.y}px`;
  const listeners = new AbortController();
  const close = (): void => {
    listeners.abort();
    menu.remove();
  };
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
    row.addEventListener("click", (e) => {
      e.stopPropagation();
      close();
      item.onClick();
    });
    menu.appendChild(row);
  });
  document.body.appendChild(menu);
  // The press that opened the menu must not close it.
  const timer = setTimeout(() => {
    document.addEventListener(
      "mousedown",
      (e) => {
        if (!menu.contains(e.target as Node)) close();
      },
      { signal: listeners.signal },
    );
  }, 0);
  listeners.signal.addEventListener("abort", () => clearTimeout(timer));
  if (options.signal) {
    if (options.signal.aborted) close();
    else options.signal.addEventListener("abort", close, { once: true, signal: listeners.signal });
  }
  return close;
}

/** With developer mode on, the item that copies an id; otherwise none. */
export function copyIdItem(id: number, testId: string): ContextMenuItem | null {
  if (!getPref("developerMode", false)) return null;
  return {
    label: translate("msg.action.copy_id"),
    testId,
    onClick: () => void navigator.clipboard?.writeText(String(id)).catch(() => undefined),
  };
}
