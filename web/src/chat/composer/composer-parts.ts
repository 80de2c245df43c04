// The composer's own building blocks, made of the page's shared ones: the
// format buttons' table, the reply and edit bars, and the input box's buttons.
import { createEl } from "../../base/dom";
import { translate, type TranslationKey } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { button } from "../../presentation/setting-rows";

export const FORMATS = [
  ["msg.input.fmt.bold", "strong", "bold"],
  ["msg.input.fmt.italic", "em", "italic"],
  ["msg.input.fmt.strike", "s", "strikethrough"],
  ["msg.input.fmt.code", "code", "code"],
  ["msg.input.fmt.quote", "blockquote", "quote"],
] as const;

export function bar(label: string) {
  const el = createEl("div", { class: "reply-bar" });
  const inner = createEl("div", { class: "reply-bar-inner" });
  const text = createEl("span", { class: "reply-bar-label" }, label);
  const close = button({ class: "reply-close", "aria-label": translate("common.close") }, createIcon("x", 14));
  inner.append(text, close);
  el.append(inner);
  return { el, inner, text, close };
}

export function inputButton(
  cls: string,
  labelKey: TranslationKey,
  testId: string,
  content: string | SVGElement,
): HTMLButtonElement {
  return button({ class: `input-btn ${cls}`, "aria-label": translate(labelKey), "data-testid": testId }, content);
}
