// Small element builders the Account tab's sections share.
import { translate } from "../../presentation/i18n";
import { createEl } from "../../base/dom";

export const t = (key: string, params?: Record<string, string | number>): string => translate(key, params);

export function button(text: string, attributes: Record<string, string> = {}): HTMLButtonElement {
  return createEl("button", { type: "button", class: "zv-btn", ...attributes }, text);
}

export function passwordInput(placeholder: string, attributes: Record<string, string> = {}): HTMLInputElement {
  return createEl("input", {
    type: "password",
    class: "form-input",
    placeholder,
    autocomplete: "current-password",
    ...attributes,
  });
}

export function errorLine(testId?: string): HTMLElement {
  const line = createEl("div", { class: "account-error", role: "alert", ...(testId ? { "data-testid": testId } : {}) });
  line.style.color = "var(--danger, #ed4245)";
  line.style.fontSize = "13px";
  return line;
}

export function section(titleKey: string): HTMLElement {
  const element = createEl("div", { class: "settings-section" });
  element.appendChild(createEl("h3", { class: "settings-section-title" }, t(titleKey)));
  return element;
}
