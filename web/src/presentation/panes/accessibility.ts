// Accessibility: motion, contrast, role colours and large text, plus the control
// that keeps "reduced-motion" in step with the operating system when asked to.
import { PREF_KEY_PREFIX } from "../prefs";
import { createPane, createSwitchRow, setRootClass, type SwitchRow } from "./setting-rows";

const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";

// The one listener on the system setting, if any; replaced on every call.
let motionListener: AbortController | null = null;

function storedReducedMotion(): boolean {
  try {
    const raw = localStorage.getItem(`${PREF_KEY_PREFIX}reducedMotion`);
    return raw !== null && JSON.parse(raw) === true;
  } catch {
    return false;
  }
}

/** Follows the system's reduced-motion setting while `syncOsMotion` is on, else the stored switch. */
export function applyMotionPreference(syncOsMotion: boolean): void {
  if (motionListener) {
    motionListener.abort();
    motionListener = null;
  }
  if (!syncOsMotion) {
    setRootClass("reduced-motion", storedReducedMotion());
    return;
  }
  const controller = new AbortController();
  motionListener = controller;
  if (typeof window.matchMedia !== "function") {
    setRootClass("reduced-motion", false);
    return;
  }
  const query = window.matchMedia(REDUCED_MOTION_QUERY);
  setRootClass("reduced-motion", query.matches);
  query.addEventListener("change", (event) => setRootClass("reduced-motion", event.matches), {
    signal: controller.signal,
  });
}

const ACCESSIBILITY_ROWS: readonly SwitchRow[] = [
  {
    key: "reducedMotion",
    labelKey: "settings.a11y.reduced_motion.label",
    descKey: "settings.a11y.reduced_motion.desc",
    fallback: false,
    sideEffect: (value) => setRootClass("reduced-motion", value),
  },
  {
    key: "highContrast",
    labelKey: "settings.a11y.high_contrast.label",
    descKey: "settings.a11y.high_contrast.desc",
    fallback: false,
    sideEffect: (value) => setRootClass("high-contrast", value),
  },
  {
    key: "roleColors",
    labelKey: "settings.a11y.role_colors.label",
    descKey: "settings.a11y.role_colors.desc",
    fallback: true,
  },
  {
    key: "syncOsMotion",
    labelKey: "settings.a11y.sync_os_motion.label",
    descKey: "settings.a11y.sync_os_motion.desc",
    fallback: false,
    sideEffect: (value) => applyMotionPreference(value),
  },
  {
    key: "largeFont",
    labelKey: "settings.a11y.large_font.label",
    descKey: "settings.a11y.large_font.desc",
    fallback: false,
    sideEffect: (value) => setRootClass("large-font", value),
  },
];

export function createAccessibilityPane(signal: AbortSignal): HTMLDivElement {
  const pane = createPane();
  for (const row of ACCESSIBILITY_ROWS) pane.append(createSwitchRow(row, signal));
  return pane;
}
