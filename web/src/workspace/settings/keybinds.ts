// The Keybinds pane: the push-to-talk key, and the changeable shortcuts with
// their capture, conflict check, reset and clear. Fixed shortcuts are shown too.
import type { CleanupScope } from "../../base/cleanup";
import { appendChildren, createEl, setText } from "../../base/dom";
import { showToast } from "../../base/toast";
import {
  captureKeybind,
  clearKeybind,
  DEFAULT_KEYBINDS,
  findKeybindConflict,
  formatKeybind,
  getKeybind,
  getPttVk,
  isUnset,
  KEYBIND_LABELS,
  type KeybindAction,
  resetKeybind,
  sameKeybind,
  setKeybind,
  vkName,
} from "../../controls";
import { translate, type TranslationKey } from "../../presentation/i18n";
import { createPane } from "../../presentation/setting-rows";
import { listenForPttKey, type KeyControls } from "./key-controls";

const ACTION_LABEL_KEYS: Record<KeybindAction, TranslationKey> = {
  quickSwitcher: "settings.keybinds.action.quick_switcher",
  search: "settings.keybinds.action.search_messages",
  mute: "settings.keybinds.action.toggle_mute",
  deafen: "settings.keybinds.action.toggle_deafen",
  camera: "settings.keybinds.action.toggle_camera",
  upload: "settings.keybinds.action.upload_file",
};

type Row = { action: KeybindAction } | { fixed: string; labelKey: TranslationKey };

const SECTIONS: { key: TranslationKey; rows: Row[] }[] = [
  {
    key: "settings.keybinds.section.navigation",
    rows: [
      { action: "quickSwitcher" },
      { fixed: "Escape", labelKey: "settings.keybinds.action.mark_as_read" },
      { action: "search" },
    ],
  },
  {
    key: "settings.keybinds.section.communication",
    rows: [{ action: "mute" }, { action: "deafen" }, { action: "camera" }],
  },
  {
    key: "settings.keybinds.section.messages",
    rows: [{ action: "upload" }, { fixed: "↑", labelKey: "settings.keybinds.action.edit_last" }],
  },
];

const ACCENT = "var(--accent)";
const notSet = (): string => translate("settings.keybinds.not_set");

function showCapturing(button: HTMLElement, capturing: boolean): void {
  button.style.color = capturing ? ACCENT : "";
  button.style.borderColor = capturing ? ACCENT : "";
}

function pttRow(controls: KeyControls, scope: CleanupScope): HTMLElement[] {
  const row = createEl("div", { class: "keybind-row", "data-testid": "keybind-ptt" });
  const label = createEl("div", { class: "setting-label" }, translate("settings.keybinds.ptt"));
  const clear = createEl(
    "button",
    { type: "button", class: "zv-btn keybind-row__action" },
    translate("settings.keybinds.clear"),
  );
  const button = createEl("button", {
    type: "button",
    class: "kbd keybind-row__bind",
    title: translate("settings.keybinds.click_to_set"),
    "aria-label": translate("settings.keybinds.ptt_aria"),
    "data-testid": "keybind-ptt-button",
  });
  let capturing = false;
  const paint = (): void => {
    const vk = getPttVk();
    setText(button, vk === 0 ? notSet() : vkName(vk));
    clear.hidden = vk === 0;
  };
  paint();
  scope.onEvent(button, "click", async () => {
    if (capturing) return;
    capturing = true;
    setText(button, translate("settings.keybinds.press_any_key"));
    showCapturing(button, true);
    const code = await listenForPttKey(controls);
    capturing = false;
    showCapturing(button, false);
    if (scope.isDestroyed) return;
    if (code !== 0) await controls.ptt.setKey(code);
    paint();
  });
  scope.onEvent(clear, "click", async () => {
    if (capturing) return;
    await controls.ptt.setKey(0);
    paint();
  });
  appendChildren(row, label, clear, button);
  const hint = createEl("div", { class: "setting-desc" }, translate("settings.keybinds.ptt_hint"));
  return [row, hint];
}

function actionRow(action: KeybindAction, controls: KeyControls, scope: CleanupScope): HTMLElement {
  const text = translate(ACTION_LABEL_KEYS[action]);
  const row = createEl("div", { class: "keybind-row", "data-testid": `keybind-${action}` });
  const reset = createEl(
    "button",
    { type: "button", class: "zv-btn keybind-row__action" },
    translate("settings.keybinds.reset"),
  );
  const wrap = createEl("div", { class: "kbd-wrap keybind-row__bind" });
  const button = createEl("button", {
    type: "button",
    class: "kbd",
    title: translate("settings.keybinds.click_to_set"),
    "aria-label": translate("settings.keybinds.row_aria", { label: text }),
    "data-testid": `keybind-${action}-button`,
  });
  const clear = createEl(
    "button",
    {
      type: "button",
      class: "kbd-clear",
      title: translate("settings.keybinds.clear"),
      "aria-label": translate("settings.keybinds.clear_aria", { label: text }),
    },
    "×",
  );
  let capturing = false;
  const paint = (): void => {
    const k = getKeybind(action);
    setText(button, formatKeybind(k) ?? notSet());
    reset.hidden = sameKeybind(k, DEFAULT_KEYBINDS[action]);
    clear.hidden = isUnset(k) || capturing;
  };
  paint();
  scope.onEvent(button, "click", async () => {
    if (capturing) return;
    capturing = true;
    setText(button, translate("settings.keybinds.press_any_key"));
    showCapturing(button, true);
    clear.hidden = true;
    await controls.hotkeys.suspend(true);
    const candidate = await captureKeybind();
    await controls.hotkeys.suspend(false);
    capturing = false;
    showCapturing(button, false);
    if (scope.isDestroyed) return;
    if (candidate) {
      const other = findKeybindConflict(candidate, action);
      if (other) {
        showToast(
          translate("settings.keybinds.conflict", {
            key: formatKeybind(candidate) ?? "",
            other: KEYBIND_LABELS[other],
          }),
          "error",
        );
      } else {
        setKeybind(action, candidate);
      }
    }
    paint();
  });
  scope.onEvent(clear, "click", () => {
    if (capturing) return;
    clearKeybind(action);
    paint();
  });
  scope.onEvent(reset, "click", () => {
    if (capturing) return;
    resetKeybind(action);
    paint();
  });
  wrap.append(button, clear);
  appendChildren(row, createEl("div", { class: "setting-label" }, text), reset, wrap);
  return row;
}

function fixedRow(key: string, labelKey: TranslationKey): HTMLElement {
  const row = createEl("div", { class: "keybind-row" });
  appendChildren(
    row,
    createEl("div", { class: "setting-label" }, translate(labelKey)),
    createEl(
      "span",
      { class: "kbd kbd--static keybind-row__bind", title: translate("settings.keybinds.static_hint") },
      key,
    ),
  );
  return row;
}

export function createKeybindsPane(controls: KeyControls, scope: CleanupScope): HTMLDivElement {
  const pane = createPane();
  pane.setAttribute("data-testid", "keybinds-pane");
  pane.append(...pttRow(controls, scope));
  for (const section of SECTIONS) {
    pane.append(
      createEl("div", { class: "settings-sep" }),
      createEl("div", { class: "keybind-section-header" }, translate(section.key)),
    );
    for (const row of section.rows)
      pane.append("action" in row ? actionRow(row.action, controls, scope) : fixedRow(row.fixed, row.labelKey));
  }
  return pane;
}
