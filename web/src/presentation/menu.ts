// The one kind of menu: a popover layer of items, with submenus, that works from
// the keyboard (focus on the first item, arrows move, Enter or Space runs, Right
// opens a submenu and Left or Escape closes it, Escape closes the menu and the
// focus goes back) and stays inside the window.
import { computePosition, flip, shift, type Placement, type VirtualElement } from "@floating-ui/dom";
import type { CleanupScope } from "../base/cleanup";
import { createEl } from "../base/dom";
import { openPopover } from "./overlay";

export interface MenuItem {
  label: string;
  onClick?: () => void;
  danger?: boolean;
  testId?: string;
  submenu?: readonly MenuItem[];
}

export interface MenuOptions {
  /** Where it opens: the pointer, or the corner of what it belongs to. */
  x: number;
  y: number;
  items: readonly MenuItem[];
  /** Classes beside `context-menu`. */
  className?: string;
  testId?: string;
  /** Only one menu of this name is shown at a time. */
  alone?: string;
  signal?: AbortSignal;
}

const EDGE = 8;
/** How long a submenu stays after the pointer leaves it, so a diagonal move can reach it. */
const SUBMENU_HIDE_DELAY_MS = 120;
export const SUBMENU_CLASS = "context-menu__submenu";

/** Places `floating` at `reference`, flipped or shifted to stay `EDGE` inside the window. */
export function placeInWindow(
  floating: HTMLElement,
  reference: Element | VirtualElement,
  placement: Placement = "bottom-start",
): Promise<Placement> {
  floating.style.position = "fixed";
  return computePosition(reference, floating, {
    strategy: "fixed",
    placement,
    middleware: [flip({ padding: EDGE }), shift({ padding: EDGE, crossAxis: true })],
  }).then((at) => {
    floating.style.left = `${at.x}px`;
    floating.style.top = `${at.y}px`;
    return at.placement;
  });
}

/** A point as a reference for placing (a pointer's position). */
export function pointAt(x: number, y: number): VirtualElement {
  return { getBoundingClientRect: () => new DOMRect(x, y, 0, 0) };
}

/**
 * The point a context menu opens at for this event: the pointer, or for the
 * keyboard's menu key (which gives no position) the corner of the element.
 */
export function menuPoint(e: MouseEvent): { x: number; y: number } {
  if (e.clientX !== 0 || e.clientY !== 0 || !(e.currentTarget instanceof Element))
    return { x: e.clientX, y: e.clientY };
  const box = e.currentTarget.getBoundingClientRect();
  return { x: box.left + 8, y: box.bottom };
}

const itemsOf = (list: HTMLElement): HTMLElement[] =>
  [...list.children].filter((c): c is HTMLElement => c instanceof HTMLElement && c.getAttribute("role") === "menuitem");

/** Shows the menu until `scope` ends; an item's click ends it first. */
export function openMenu(scope: CleanupScope, o: MenuOptions): void {
  if (scope.isDestroyed) return;
  const subs: HTMLElement[] = [];
  const close = (): void => scope.destroy();
  const root = buildList(scope, o.items, `context-menu${o.className ? ` ${o.className}` : ""}`, subs, close);
  if (o.testId) root.setAttribute("data-testid", o.testId);
  scope.addCleanup(() => {
    for (const sub of subs) sub.remove();
  });
  root.style.left = `${o.x}px`;
  root.style.top = `${o.y}px`;
  openPopover(scope, {
    element: root,
    parent: document.body,
    onClose: close,
    keep: subs,
    alone: o.alone,
    focus: () => itemsOf(root)[0]?.focus({ preventScroll: true }),
  });
  void placeInWindow(root, pointAt(o.x, o.y));
  scope.endWith(o.signal);
}

function buildList(
  scope: CleanupScope,
  items: readonly MenuItem[],
  className: string,
  subs: HTMLElement[],
  close: () => void,
): HTMLElement {
  const list = createEl("div", { class: className, role: "menu" });
  let previousDanger = false;
  items.forEach((item, i) => {
    const danger = item.danger === true;
    if (danger && i > 0 && !previousDanger)
      list.appendChild(createEl("div", { class: "context-menu-sep", role: "separator" }));
    previousDanger = danger;
    const row = createEl(
      "div",
      { class: danger ? "context-menu-item danger" : "context-menu-item", role: "menuitem", tabindex: "-1" },
      item.label,
    );
    if (item.testId) row.setAttribute("data-testid", item.testId);
    scope.onEvent(row, "mouseenter", () => row.focus({ preventScroll: true }));
    if (item.submenu)
      addSubmenu(scope, list, row, buildList(scope, item.submenu, `context-menu ${SUBMENU_CLASS}`, subs, close), subs);
    else
      scope.onEvent(row, "click", (e) => {
        e.stopPropagation();
        close();
        item.onClick?.();
      });
    list.appendChild(row);
  });
  scope.onEvent(list, "keydown", (e) => onKey(e as KeyboardEvent, list, close));
  return list;
}

function onKey(e: KeyboardEvent, list: HTMLElement, close: () => void): void {
  const rows = itemsOf(list);
  const at = rows.indexOf(document.activeElement as HTMLElement);
  const move = (to: number): void => rows[(to + rows.length) % rows.length]?.focus({ preventScroll: true });
  const row = rows[at];
  const handled = ((): boolean => {
    switch (e.key) {
      case "ArrowDown":
        move(at + 1);
        return true;
      case "ArrowUp":
        move(at < 0 ? -1 : at - 1);
        return true;
      case "Home":
        move(0);
        return true;
      case "End":
        move(-1);
        return true;
      case "Enter":
      case " ":
        row?.dispatchEvent(new CustomEvent(row.hasAttribute("aria-haspopup") ? "zorvane:open-submenu" : "click"));
        return true;
      case "ArrowRight":
        if (row?.hasAttribute("aria-haspopup")) row.dispatchEvent(new CustomEvent("zorvane:open-submenu"));
        return true;
      case "ArrowLeft":
      case "Escape":
        // A submenu closes back to its row; the menu itself is the layer's to close.
        if (!list.classList.contains(SUBMENU_CLASS)) return false;
        list.dispatchEvent(new CustomEvent("zorvane:close-submenu"));
        return true;
      case "Tab":
        close();
        return true;
      default:
        return false;
    }
  })();
  if (!handled) return;
  e.preventDefault();
  e.stopPropagation();
}

function addSubmenu(
  scope: CleanupScope,
  list: HTMLElement,
  row: HTMLElement,
  sub: HTMLElement,
  subs: HTMLElement[],
): void {
  row.classList.add("has-submenu");
  row.setAttribute("aria-haspopup", "menu");
  row.setAttribute("aria-expanded", "false");
  subs.push(sub);
  let cancelHide: (() => void) | null = null;
  const keep = (): void => {
    cancelHide?.();
    cancelHide = null;
  };
  const hide = (): void => {
    keep();
    sub.remove();
    row.setAttribute("aria-expanded", "false");
  };
  const hideSoon = (): void => {
    keep();
    cancelHide = scope.onTimeout(hide, SUBMENU_HIDE_DELAY_MS);
  };
  const open = (focusFirst: boolean): void => {
    keep();
    for (const sibling of itemsOf(list))
      if (sibling !== row) sibling.dispatchEvent(new CustomEvent("zorvane:hide-submenu"));
    if (!sub.isConnected) document.body.appendChild(sub);
    // Over the list it belongs to, within the places its menu's layer holds.
    sub.style.zIndex = String((Number.parseInt(getComputedStyle(list).zIndex, 10) || 0) + 1);
    row.setAttribute("aria-expanded", "true");
    // A nested submenu keeps its parent's side while it fits, never opening back over it.
    void placeInWindow(sub, row, list.dataset.side === "left" ? "left-start" : "right-start").then(
      (placement) => (sub.dataset.side = placement.startsWith("left") ? "left" : "right"),
    );
    if (focusFirst) itemsOf(sub)[0]?.focus({ preventScroll: true });
  };
  scope.onEvent(row, "zorvane:hide-submenu", hide);
  scope.onEvent(row, "zorvane:open-submenu", () => open(true));
  scope.onEvent(row, "mouseenter", () => open(false));
  scope.onEvent(row, "click", (e) => (e.stopPropagation(), open(false)));
  scope.onEvent(row, "mouseleave", hideSoon);
  scope.onEvent(sub, "mouseenter", keep);
  scope.onEvent(sub, "mouseleave", hideSoon);
  scope.onEvent(sub, "zorvane:close-submenu", () => {
    hide();
    row.focus({ preventScroll: true });
  });
}
