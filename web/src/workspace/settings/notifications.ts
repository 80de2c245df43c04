// Notifications: five switches, then one volume and preview row per interface sound.
import type { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { createIcon } from "../../presentation/icons";
import { translate, type TranslationKey } from "../../presentation/i18n";
import { getPref, setPref, SOUND_IDS, soundVolumePrefName, type SoundId } from "../../presentation/prefs";
import { createPane, createSwitchRow, type SwitchRow } from "../../presentation/setting-rows";
import { previewSound } from "../../voice";

const NOTIFICATION_ROWS: readonly SwitchRow[] = [
  {
    key: "desktopNotifications",
    labelKey: "settings.notifications.desktop.label",
    descKey: "settings.notifications.desktop.desc",
  },
  {
    key: "flashTaskbar",
    labelKey: "settings.notifications.flash.label",
    descKey: "settings.notifications.flash.desc",
  },
  {
    key: "suppressEveryone",
    labelKey: "settings.notifications.suppress.label",
    descKey: "settings.notifications.suppress.desc",
  },
  {
    key: "notificationSounds",
    labelKey: "settings.notifications.sounds.label",
    descKey: "settings.notifications.sounds.desc",
  },
  {
    key: "uiSoundsEnabled",
    labelKey: "settings.notifications.ui_sounds.label",
    descKey: "settings.notifications.ui_sounds.desc",
  },
];

/** Slider position 0–200 for a stored volume factor, clamped to 0–2. */
export function volumeToPercent(factor: number): number {
  return Math.round(Math.min(2, Math.max(0, factor)) * 100);
}

export function createSoundRow(
  id: SoundId,
  labelKey: TranslationKey,
  descKey: TranslationKey,
  scope: CleanupScope,
): HTMLDivElement {
  const prefName = soundVolumePrefName(id);
  const percent = volumeToPercent(getPref(prefName));
  const label = translate(labelKey);

  const head = createEl("div", { class: "sound-row-head" });
  head.append(
    createEl("div", { class: "sound-row-label" }, label),
    createEl("div", { class: "sound-row-desc" }, translate(descKey)),
  );

  const slider = createEl("input", {
    class: "settings-slider sound-row-slider",
    type: "range",
    min: "0",
    max: "200",
    step: "1",
    "aria-label": translate("settings.notifications.sound_effects.volume_aria", { name: label }),
  });
  slider.value = String(percent);
  const shown = createEl("span", { class: "sound-row-volume-pct" }, `${percent}%`);
  scope.onEvent(slider, "input", () => {
    const n = Number(slider.value);
    shown.textContent = `${n}%`;
    setPref(prefName, n / 100);
  });

  const preview = createEl("button", {
    type: "button",
    class: "btn btn-secondary btn-sm sound-row-preview",
    "aria-label": translate("settings.notifications.sound_effects.preview_aria", { name: label }),
  });
  preview.append(
    createIcon("volume-2", 14),
    createEl("span", {}, translate("settings.notifications.sound_effects.preview")),
  );
  scope.onEvent(preview, "click", () => previewSound(id));

  const controls = createEl("div", { class: "sound-row-controls" });
  controls.append(slider, shown, preview);
  const row = createEl("div", { class: "sound-row" });
  row.append(head, controls);
  return row;
}

export function createNotificationsPane(scope: CleanupScope): HTMLDivElement {
  const pane = createPane();
  for (const row of NOTIFICATION_ROWS) pane.append(createSwitchRow(row, scope));
  pane.append(
    createEl("div", { class: "settings-separator" }),
    createEl("h3", { class: "settings-section-title" }, translate("settings.notifications.sound_effects.heading")),
    createEl("div", { class: "setting-desc" }, translate("settings.notifications.sound_effects.subtitle")),
  );
  for (const id of SOUND_IDS) {
    pane.append(createSoundRow(id, `settings.sounds.${id}.label`, `settings.sounds.${id}.desc`, scope));
  }
  return pane;
}
