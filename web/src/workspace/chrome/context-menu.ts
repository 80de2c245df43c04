// One context menu per class at a time, closed by a press outside, Escape or the owner's signal.
import { CleanupScope } from "../../base/cleanup";
import { translate } from "../../presentation/i18n";
import { openMenu, type MenuItem } from "../../presentation/menu";
import { getPref } from "../../presentation/prefs";

export type ContextMenuItem = MenuItem & { onClick: () => void };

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
  const scope = new CleanupScope();
  const close = (): void => scope.destroy();
  openMenu(scope, {
    x: options.x,
    y: options.y,
    items: options.items,
    className: className === "context-menu" ? undefined : className,
    alone: className,
    signal: options.signal,
  });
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
