// Pieces shared by the settings panes: the switch row and the root-element hooks.
import { createEl } from "../../shell/dom";
import { translate } from "../i18n";
import { createToggle, getPref, setPref } from "../prefs";

export interface SwitchRow {
  key: string;
  labelKey: string;
  descKey: string;
  fallback: boolean;
  sideEffect?: (value: boolean) => void;
}

export function setRootClass(name: string, on: boolean): void {
  document.documentElement.classList.toggle(name, on);
}

export function setRootFontSize(px: number): void {
  document.documentElement.style.setProperty("--font-size", `${px}px`);
}

/** A labelled switch that stores its preference and then runs the row's side effect. */
export function createSwitchRow(row: SwitchRow, signal: AbortSignal): HTMLDivElement {
  const text = createEl("div");
  text.append(
    createEl("div", { class: "setting-label" }, translate(row.labelKey)),
    createEl("div", { class: "setting-desc" }, translate(row.descKey)),
  );
  const toggle = createToggle(getPref(row.key, row.fallback), {
    signal,
    onChange: (value) => {
      setPref(row.key, value);
      row.sideEffect?.(value);
    },
  });
  const element = createEl("div", { class: "setting-row" });
  element.append(text, toggle);
  return element;
}

export function createPane(): HTMLDivElement {
  return createEl("div", { class: "settings-pane active" });
}
