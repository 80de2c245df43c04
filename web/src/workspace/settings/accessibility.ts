// Accessibility: motion, contrast, role colours and large text, and the switch
// that keeps "reduced-motion" in step with the operating system.
import type { CleanupScope } from "../../base/cleanup";
import { applyMotionPreference, setRootClass } from "../../presentation/appearance";
import { createPane, createSwitchRow, type SwitchRow } from "../../presentation/setting-rows";

const ACCESSIBILITY_ROWS: readonly SwitchRow[] = [
  {
    key: "reducedMotion",
    labelKey: "settings.a11y.reduced_motion.label",
    descKey: "settings.a11y.reduced_motion.desc",
    sideEffect: (value) => setRootClass("reduced-motion", value),
  },
  {
    key: "highContrast",
    labelKey: "settings.a11y.high_contrast.label",
    descKey: "settings.a11y.high_contrast.desc",
    sideEffect: (value) => setRootClass("high-contrast", value),
  },
  {
    key: "roleColors",
    labelKey: "settings.a11y.role_colors.label",
    descKey: "settings.a11y.role_colors.desc",
  },
  {
    key: "syncOsMotion",
    labelKey: "settings.a11y.sync_os_motion.label",
    descKey: "settings.a11y.sync_os_motion.desc",
    sideEffect: (value) => applyMotionPreference(value),
  },
  {
    key: "largeFont",
    labelKey: "settings.a11y.large_font.label",
    descKey: "settings.a11y.large_font.desc",
    sideEffect: (value) => setRootClass("large-font", value),
  },
];

export function createAccessibilityPane(scope: CleanupScope): HTMLDivElement {
  const pane = createPane();
  for (const row of ACCESSIBILITY_ROWS) pane.append(createSwitchRow(row, scope));
  return pane;
}
