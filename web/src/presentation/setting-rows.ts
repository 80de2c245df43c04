// The small pieces the page's views and forms share: section titles,
// descriptions, buttons, labelled inputs, error lines and switch rows.
import type { CleanupScope } from "../base/cleanup";
import { createEl } from "../base/dom";
import { translate, type TranslationKey } from "./i18n";
import { createToggle, getPref, setPref, type BooleanPrefName } from "./prefs";

export function sectionTitle(text: string): HTMLElement {
  return createEl("h3", { class: "settings-section-title" }, text);
}

/** A settings section headed by `title`. */
export function settingsSection(title: string): HTMLElement {
  const element = createEl("div", { class: "settings-section" });
  element.appendChild(sectionTitle(title));
  return element;
}

export function settingDesc(text: string): HTMLElement {
  return createEl("div", { class: "setting-desc" }, text);
}

/** A button that submits nothing, holding a text or an icon. */
export function button(attributes: Record<string, string>, content?: string | Node): HTMLButtonElement {
  const element = createEl("button", { type: "button", ...attributes });
  if (content !== undefined) element.append(content);
  return element;
}

/** A plain button; a class given in `attributes` joins the button's own. */
export function actionButton(text: string, attributes: Record<string, string> = {}): HTMLButtonElement {
  const classes = ["zv-btn", attributes.class ?? ""].join(" ").trim();
  return button({ ...attributes, class: classes }, text);
}

export function labelled(label: string, input: HTMLElement): HTMLElement {
  const box = createEl("label", { class: "form-group" });
  box.append(createEl("span", { class: "form-label" }, label), input);
  return box;
}

export type ErrorLine = HTMLElement & { show(text: string, muted?: boolean): void };

/** A line for a form's failure; `show("")` empties it, `muted` shows a remark instead. */
export function errorLine(testId?: string): ErrorLine {
  const line = createEl("div", { class: "modal-error", role: "alert", ...(testId ? { "data-testid": testId } : {}) });
  return Object.assign(line, {
    show(text: string, muted = false) {
      line.textContent = text;
      line.style.color = muted ? "var(--text-muted)" : "";
      line.style.display = text ? "block" : "";
    },
  });
}

export interface SwitchRow {
  key: BooleanPrefName;
  labelKey: TranslationKey;
  /** None: the label says it all. */
  descKey?: TranslationKey;
  sideEffect?: (value: boolean) => void;
}

/** A labelled switch that stores its preference and then runs the row's side effect. */
export function createSwitchRow(row: SwitchRow, scope: CleanupScope): HTMLDivElement {
  const text = createEl("div");
  text.append(createEl("div", { class: "setting-label" }, translate(row.labelKey)));
  if (row.descKey) text.append(settingDesc(translate(row.descKey)));
  const toggle = createToggle(getPref(row.key), {
    signal: scope.signal,
    onChange: (value) => {
      setPref(row.key, value);
      row.sideEffect?.(value);
    },
  });
  toggle.setAttribute("aria-label", translate(row.labelKey));
  const element = createEl("div", { class: "setting-row" });
  element.append(text, toggle);
  return element;
}

export interface FormSwitch {
  /** The labelled row; a click on its text flips the switch too. */
  row: HTMLElement;
  toggle: HTMLDivElement;
  isOn(): boolean;
}

/** A form's yes-or-no choice as the settings panes' switch, its label (and description) beside it. */
export function formSwitch(o: {
  label: string;
  description?: string;
  initial: boolean;
  testId: string;
  signal: AbortSignal;
  className: string;
}): FormSwitch {
  const toggle = createToggle(o.initial, { signal: o.signal, onChange: () => {} });
  toggle.setAttribute("data-testid", o.testId);
  toggle.setAttribute("aria-label", o.label);
  const text = createEl("span", { class: "switch-field__text" });
  text.append(createEl("span", { class: "switch-field__label" }, o.label));
  if (o.description !== undefined) text.append(createEl("span", { class: "switch-field__desc" }, o.description));
  const row = createEl("div", { class: `switch-field ${o.className}` });
  row.append(text, toggle);
  text.addEventListener("click", () => toggle.click(), { signal: o.signal });
  return { row, toggle, isOn: () => toggle.classList.contains("on") };
}

export function createPane(): HTMLDivElement {
  return createEl("div", { class: "settings-pane active" });
}

/**
 * Names each control of `root` that has no name of its own after the label of
 * the row or section it stands in, so that a screen reader says what it sets.
 */
export function nameControls(root: HTMLElement): void {
  const controls = root.querySelectorAll<HTMLElement>(
    'select, input:not([type="hidden"]), textarea, [role="switch"], [role="slider"]',
  );
  for (const control of controls) {
    if (control.hasAttribute("aria-label") || control.hasAttribute("aria-labelledby") || control.closest("label"))
      continue;
    if (control.id && root.querySelector(`label[for="${control.id}"]`)) continue;
    let label: Element | null = null;
    for (let box = control.parentElement; box && box !== root.parentElement && !label; box = box.parentElement)
      label = box.querySelector(".setting-label, .form-label, .settings-label, label, .settings-section-title, h3");
    if (!label) continue;
    label.id ||= `label-${crypto.randomUUID()}`;
    control.setAttribute("aria-labelledby", label.id);
  }
}
