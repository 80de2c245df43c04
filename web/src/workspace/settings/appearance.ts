// Appearance: theme, font size and compact mode.
import type { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { setRootClass, setRootFontSize } from "../../presentation/appearance";
import { translate, type TranslationKey } from "../../presentation/i18n";
import { getPref, setPref } from "../../presentation/prefs";
import { createPane, createSwitchRow } from "../../presentation/setting-rows";
import {
  applyActiveTheme,
  applyBuiltinTheme,
  getActiveThemeId,
  THEME_PALETTES,
  type BuiltinThemeId,
} from "../../presentation/themes";

const THEME_CHOICES: readonly { id: BuiltinThemeId; labelKey: TranslationKey }[] = [
  { id: "neon-glow", labelKey: "settings.appearance.theme.neon_glow" },
  { id: "light", labelKey: "settings.appearance.theme.light" },
  { id: "dark", labelKey: "settings.appearance.theme.dark" },
  { id: "midnight", labelKey: "settings.appearance.theme.midnight" },
];

function builtinThemeOf(id: string): BuiltinThemeId | null {
  return Object.prototype.hasOwnProperty.call(THEME_PALETTES, id) ? (id as BuiltinThemeId) : null;
}

function createThemeOptions(current: BuiltinThemeId | null, scope: CleanupScope): HTMLDivElement {
  const group = createEl("div", { class: "theme-options", role: "radiogroup" });
  const buttons: HTMLButtonElement[] = [];
  const choose = (id: BuiltinThemeId, chosen: HTMLButtonElement): void => {
    applyBuiltinTheme(id);
    for (const button of buttons) {
      button.classList.remove("active");
      button.setAttribute("aria-checked", "false");
    }
    chosen.classList.add("active");
    chosen.setAttribute("aria-checked", "true");
  };
  for (const choice of THEME_CHOICES) {
    const label = translate(choice.labelKey);
    const isCurrent = choice.id === current;
    const button = createEl(
      "button",
      {
        class: `theme-opt ${choice.id}${isCurrent ? " active" : ""}`,
        role: "radio",
        tabindex: "0",
        "aria-checked": isCurrent ? "true" : "false",
        "aria-label": label,
      },
      label,
    );
    scope.onEvent(button, "click", () => choose(choice.id, button));
    scope.onEvent(button, "keydown", (event) => {
      if (!(event instanceof KeyboardEvent) || (event.key !== "Enter" && event.key !== " ")) return;
      event.preventDefault();
      choose(choice.id, button);
    });
    buttons.push(button);
    group.append(button);
  }
  return group;
}

function createFontSizeRow(fontSize: number, scope: CleanupScope): HTMLDivElement {
  const slider = createEl("input", { class: "settings-slider", type: "range", min: "12", max: "20", step: "1" });
  slider.value = String(fontSize);
  const value = createEl("span", { class: "slider-val" }, `${fontSize}px`);
  scope.onEvent(slider, "input", () => {
    const n = Number(slider.value);
    value.textContent = `${n}px`;
    setRootFontSize(n);
    setPref("fontSize", n);
  });
  const row = createEl("div", { class: "slider-row" });
  row.append(slider, value);
  return row;
}

export function createAppearancePane(scope: CleanupScope): HTMLDivElement {
  const themeId = getActiveThemeId();
  const current = builtinThemeOf(themeId);
  const fontSize = getPref("fontSize");
  const compact = getPref("compactMode");

  const pane = createPane();
  pane.append(
    createEl("h3", {}, translate("settings.appearance.theme.heading")),
    createThemeOptions(current, scope),
    createEl("h3", {}, translate("settings.appearance.font_size.heading")),
    createFontSizeRow(fontSize, scope),
    createSwitchRow(
      {
        key: "compactMode",
        labelKey: "settings.appearance.compact_mode",
        sideEffect: (value) => setRootClass("compact-mode", value),
      },
      scope,
    ),
  );

  // Building the pane also puts the stored look back in place.
  if (current) applyBuiltinTheme(current);
  else applyActiveTheme();
  setRootFontSize(fontSize);
  setRootClass("compact-mode", compact);
  return pane;
}
