// The message list's fixed parts: its elements, the skeleton and welcome of a
// channel with nothing to show, the badge text, and the copy of a selection.
import type { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { translate, type TranslationKey } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";

const SKELETON_LENGTHS = ["long", "medium", "long", "short", "medium", "long", "short", "medium"];

export function skeleton(rows: number, extraClass = ""): HTMLElement {
  const el = createEl("div", { class: `skeleton-messages${extraClass ? " " + extraClass : ""}` });
  for (let i = 0; i < rows; i++) {
    const row = createEl("div", { class: "skeleton-msg" });
    const lines = createEl("div", { class: "skeleton-lines" });
    lines.append(
      createEl("div", { class: "skeleton skeleton--shimmer skeleton-line skeleton-line--short" }),
      createEl("div", { class: `skeleton skeleton--shimmer skeleton-line skeleton-line--${SKELETON_LENGTHS[i % 8]}` }),
    );
    row.append(createEl("div", { class: "skeleton skeleton--shimmer skeleton-avatar" }), lines);
    el.append(row);
  }
  return el;
}

/** The circle's 68 px glyph: the channel's hash, or an "@" for a conversation. */
function welcomeGlyph(dm: boolean): HTMLElement {
  const circle = createEl("div", { class: "channel-welcome-icon" });
  if (dm) circle.append(createEl("span", { class: "channel-welcome-at" }, "@"));
  else circle.append(createIcon("hash", 68));
  return circle;
}

/** A name in a sentence keeps its own direction: its punctuation stays on its side. */
function isolated(name: string): HTMLElement {
  return createEl("bdi", {}, name);
}

/** A translated sentence with the name isolated where the sentence names it. */
function withName(key: TranslationKey, name: string): (string | HTMLElement)[] {
  const mark = "\u0000";
  const [before, after = ""] = translate(key, { name: mark }).split(mark);
  return [before, isolated(name), after];
}

export function welcome(name: string, dm: boolean): HTMLElement {
  const el = createEl("div", { class: "channel-welcome" });
  const title = createEl("div", { class: "channel-welcome-title" });
  title.append(...(dm ? [isolated(name)] : withName("msg.welcome.title", name)));
  const text = createEl("div", { class: "channel-welcome-text" });
  text.append(...withName(dm ? "msg.welcome.dm" : "msg.welcome.channel", name));
  el.append(welcomeGlyph(dm), title, text);
  return el;
}

export function badgeText(count: number): string {
  return count > 99 ? "99+" : String(count);
}

/** An item's height with its margins; 0 while it is not laid out. */
export function measure(el: HTMLElement): number {
  if (el.offsetHeight === 0) return 0;
  const style = getComputedStyle(el);
  return el.offsetHeight + (parseFloat(style.marginTop) || 0) + (parseFloat(style.marginBottom) || 0);
}

export interface ListParts {
  root: HTMLElement;
  container: HTMLElement;
  loadingOlder: HTMLElement;
  top: HTMLElement;
  content: HTMLElement;
  bottom: HTMLElement;
  button: HTMLButtonElement;
  badge: HTMLElement;
  latest: { setCount(count: number): void };
}

export function buildListParts(): ListParts {
  const root = createEl("div", { class: "messages-list-root" });
  const container = createEl("div", { class: "messages-container", "data-testid": "messages-container" });
  const loadingOlder = skeleton(3, "messages-loading-older");
  loadingOlder.hidden = true;
  const top = createEl("div", { class: "virtual-spacer-top" });
  const content = createEl("div", { class: "virtual-content" });
  const bottom = createEl("div", { class: "virtual-spacer-bottom" });
  container.append(loadingOlder, top, content, bottom, createEl("div", { class: "scroll-anchor" }));
  const label = translate("msg.scroll_to_latest");
  const button = createEl("button", {
    class: "scroll-to-bottom-btn",
    "aria-label": label,
    title: label,
    type: "button",
    "data-testid": "scroll-to-bottom",
  });
  const badge = createEl("span", { class: "scroll-to-bottom-btn__badge" });
  button.append(badge, createIcon("chevron-down", 22));
  root.append(container, button);
  let shown = "";
  const latest = {
    setCount(count: number): void {
      const text = count > 0 ? badgeText(count) : "";
      if (text === shown) return;
      shown = text;
      badge.textContent = text;
      badge.classList.toggle("visible", count > 0);
    },
  };
  return { root, container, loadingOlder, top, content, bottom, button, badge, latest };
}

/** The selection as text and as HTML; the text alone when the richer write fails. */
export function copyRich(text: string, html: string): void {
  const plain = (): void => void navigator.clipboard?.writeText(text).catch(() => undefined);
  try {
    const item = new ClipboardItem({
      "text/plain": new Blob([text], { type: "text/plain" }),
      "text/html": new Blob([html], { type: "text/html" }),
    });
    navigator.clipboard.write([item]).catch(plain);
  } catch {
    plain();
  }
}

/** A list's menu at the pointer; see `MessageListOptions.showMenu`. */
export type ShowMenu = (menu: {
  x: number;
  y: number;
  items: { label: string; onClick: () => void; testId?: string }[];
  signal: AbortSignal;
}) => void;

/** The point lies on the range's text (a layout without boxes counts as on it). */
function overRange(range: Range, x: number, y: number): boolean {
  const rects = [...(range.getClientRects?.() ?? [])];
  if (rects.length === 0) return true;
  return rects.some((r) => x >= r.left && x <= r.right && y >= r.top && y <= r.bottom);
}

/** Copy of a selection: our one-item menu instead of the engine's; without a selection, nothing. */
export function selectionMenu(e: MouseEvent, showMenu: ShowMenu | undefined, signal: AbortSignal): void {
  // An avatar or author opened its own menu; "Copy" belongs to a right-click over the selection.
  if (e.defaultPrevented || !showMenu) return;
  const selection = document.getSelection();
  if (!selection || selection.isCollapsed || selection.rangeCount === 0 || selection.toString() === "") return;
  if (!overRange(selection.getRangeAt(0), e.clientX, e.clientY)) return;
  e.preventDefault();
  const text = selection.toString();
  const holder = document.createElement("div");
  holder.append(selection.getRangeAt(0).cloneContents());
  const html = holder.innerHTML;
  showMenu({
    x: e.clientX,
    y: e.clientY,
    signal,
    items: [{ label: translate("msg.copy_selection"), testId: "copy-selection", onClick: () => copyRich(text, html) }],
  });
}

export interface ItemSizes {
  observe(el: Element): void;
  unobserve(el: Element): void;
}

/**
 * Watches the items one by one while `scope` lives and hands `onResize` those
 * whose size changed (after layout, before paint); a new item is reported once
 * it is laid out.
 */
export function observeItemSizes(scope: CleanupScope, onResize: (resized: Element[]) => void): ItemSizes | null {
  if (typeof ResizeObserver === "undefined") return null;
  const resize = new ResizeObserver((entries) => onResize(entries.map((e) => e.target)));
  scope.addCleanup(() => resize.disconnect());
  return resize;
}
