// The Account tab's own pieces; the rest come from presentation/setting-rows.ts.
import { translate, type TranslationKey } from "../../presentation/i18n";
import { createEl } from "../../base/dom";

export const t = (key: TranslationKey, params?: Record<string, string | number>): string => translate(key, params);

export function passwordInput(placeholder: string, attributes: Record<string, string> = {}): HTMLInputElement {
  return createEl("input", {
    type: "password",
    class: "form-input",
    placeholder,
    autocomplete: "current-password",
    ...attributes,
  });
}
