// The Language pane: one select; a choice applies at once.
import type { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { getLanguage, getLanguages, onLanguageChange, setLanguage, translate } from "../../presentation/i18n";
import { createPane } from "../../presentation/setting-rows";

export function createLanguagePane(scope: CleanupScope): HTMLDivElement {
  const pane = createPane();
  const heading = createEl("div", { class: "setting-label" });
  const description = createEl("div", { class: "setting-desc" });
  const select = createEl("select", { class: "language-select", "data-testid": "language-select" });
  for (const language of getLanguages()) {
    const option = createEl("option", { value: language.code }, language.name);
    option.selected = language.code === getLanguage();
    select.appendChild(option);
  }
  const fallback = createEl("div", { class: "setting-desc" });
  const installer = createEl("div", { class: "setting-desc" });
  const label = (): void => {
    heading.textContent = translate("settings.language.heading");
    description.textContent = translate("settings.language.description");
    fallback.textContent = translate("settings.language.fallback_note");
    installer.textContent = translate("settings.language.installer_hint");
  };
  label();
  select.addEventListener("change", () => setLanguage(select.value));
  scope.addCleanup(onLanguageChange(label));
  pane.append(heading, description, select, fallback, installer);
  return pane;
}
