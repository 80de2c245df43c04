// Pieces shared by the settings panes: the pane box and the switch row.
import type { CleanupScope } from "../base/cleanup";
import { createEl } from "../base/dom";
import { translate } from "./i18n";
import { createToggle, getPref, setPref, type BooleanPrefName } from "./prefs";

export interface SwitchRow {
  key: BooleanPrefName;
  labelKey: string;
  descKey: string;
  sideEffect?: (value: boolean) => void;
}

/** A labelled switch that stores its preference and then runs the row's side effect. */
export function createSwitchRow(row: SwitchRow, scope: CleanupScope): HTMLDivElement {
  const text = createEl("div");
  text.append(
    createEl("div", { class: "setting-label" }, translate(row.labelKey)),
    createEl("div", { class: "setting-desc" }, translate(row.descKey)),
  );
  const toggle = createToggle(getPref(row.key), {
    signal: scope.signal,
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
