// The emoji picker: a search box over the emoji table, headed by the user's 20
// most recently picked emoji.
import { readAccountJson, writeAccountJson } from "../../base/account-storage";
import { translate, type TranslationKey } from "../../presentation/i18n";
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { EMOJI_CATEGORIES, EMOJI_KEYWORDS } from "./emoji-data";

// The signed-in account's (account-storage.ts): what one person picked is not shown to the next.
export const RECENT_EMOJI = "recentEmoji";
export const RECENT_LIMIT = 20;

export function readRecentEmoji(): string[] {
  const parsed = readAccountJson(RECENT_EMOJI);
  if (!Array.isArray(parsed)) return [];
  return parsed.filter((e): e is string => typeof e === "string").slice(0, RECENT_LIMIT);
}

/** A full or refused storage only loses the recent list. */
export function recordRecentEmoji(emoji: string): void {
  writeAccountJson(RECENT_EMOJI, [emoji, ...readRecentEmoji().filter((e) => e !== emoji)].slice(0, RECENT_LIMIT));
}

/** Whoever shows the picker closes it (Escape, a click outside): the picker only picks. */
export interface EmojiPickerOptions {
  onSelect(emoji: string): void;
}

export interface EmojiPicker {
  element: HTMLElement;
  destroy(): void;
}

function matches(emoji: string, query: string): boolean {
  return (EMOJI_KEYWORDS[emoji] ?? "").includes(query) || emoji.toLowerCase().includes(query);
}

export function createEmojiPicker({ onSelect }: EmojiPickerOptions): EmojiPicker {
  const scope = new CleanupScope();
  const { signal } = scope;
  const element = createEl("div", { class: "emoji-picker open", "data-testid": "emoji-picker" });
  const header = createEl("div", { class: "ep-header" });
  const search = createEl("input", {
    class: "ep-search",
    type: "text",
    placeholder: translate("emoji.search"),
    "aria-label": translate("emoji.search"),
  });
  header.appendChild(search);
  const body = createEl("div", { class: "ep-body" });
  body.style.maxHeight = "320px";
  body.style.overflowY = "auto";
  element.append(header, body);

  const draw = (): void => {
    const query = search.value.trim().toLowerCase();
    body.replaceChildren();
    for (const category of EMOJI_CATEGORIES) {
      const all = category.name === "Recent" ? readRecentEmoji() : category.emoji;
      const shown = query ? all.filter((e) => matches(e, query)) : all;
      if (shown.length === 0) continue;
      const grid = createEl("div", { class: "ep-grid" });
      for (const emoji of shown) {
        const button = createEl("button", { class: "ep-emoji", type: "button", title: emoji }, emoji);
        grid.appendChild(button);
      }
      body.append(
        createEl(
          "div",
          { class: "ep-category-label" },
          translate(`emoji.cat.${category.name.toLowerCase()}` as TranslationKey),
        ),
        grid,
      );
    }
    if (!body.firstChild) {
      const none = createEl("div", { class: "ep-empty" }, "No emoji found");
      Object.assign(none.style, { textAlign: "center", padding: "24px 0", color: "var(--text-faint)" });
      body.appendChild(none);
    }
  };

  body.addEventListener(
    "click",
    (e) => {
      const target = (e.target as HTMLElement).closest<HTMLElement>(".ep-emoji");
      if (!target || !target.textContent) return;
      recordRecentEmoji(target.textContent);
      onSelect(target.textContent);
    },
    { signal },
  );
  search.addEventListener("input", draw, { signal });
  draw();
  scope.onFrame(() => search.focus());
  return { element, destroy: () => scope.destroy() };
}
