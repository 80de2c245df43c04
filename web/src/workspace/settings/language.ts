// The Language tab of the settings: the display language, and notes on it.
import type { CleanupScope } from "../../base/cleanup";
import { appendChildren, createEl, setText } from "../../base/dom";
import { getLanguage, getLanguages, setLanguage, translate } from "../../presentation/i18n";

export function createLanguagePane(scope: CleanupScope): HTMLDivElement {
  const pane = createEl("div", { class: "settings-pane active" });
  const heading = createEl("h3", { class: "settings-section-title" });
  const description = createEl("div", { class: "setting-desc" });
  const select = createEl("select", { class: "form-input", "data-testid": "language-select" });
  select.style.maxWidth = "280px";
  for (const language of getLanguages())
    select.appendChild(createEl("option", { value: language.code }, language.name));
  select.value = getLanguage();
  const fallback = createEl("div", { class: "setting-desc" });
  const hint = createEl("div", { class: "setting-desc" });
  for (const note of [fallback, hint]) {
    note.style.fontSize = "12px";
    note.style.marginTop = "8px";
  }
  const label = (): void => {
    setText(heading, translate("settings.language.heading"));
    setText(description, translate("settings.language.description"));
    setText(fallback, translate("settings.language.fallback_note"));
    setText(hint, translate("settings.language.installer_hint"));
  };
  label();
  scope.onEvent(select, "change", () => {
    setLanguage(select.value);
    label();
  });
  appendChildren(pane, heading, description, select, fallback, hint);
  return pane;
}
