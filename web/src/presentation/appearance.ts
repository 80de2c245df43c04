// The appearance preferences act on the root element: its classes, the inline
// font size, and the reduced-motion class kept in step with the system on request.
import { getPref, PREF_KEY_PREFIX } from "./prefs";
import { applyActiveTheme, applyBuiltinTheme, getActiveThemeId, isBuiltinThemeId } from "./themes";

const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";

// The one listener on the system setting, if any; replaced on every call.
let motionListener: AbortController | null = null;

export function setRootClass(name: string, on: boolean): void {
  document.documentElement.classList.toggle(name, on);
}

export function setRootFontSize(px: number): void {
  document.documentElement.style.setProperty("--font-size", `${px}px`);
}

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

/** Applies the stored appearance preferences and the active theme, once at start-up. */
export function applyAppearancePrefs(): void {
  const themeId = getActiveThemeId();
  if (isBuiltinThemeId(themeId)) applyBuiltinTheme(themeId);
  else applyActiveTheme();
  setRootFontSize(getPref("fontSize"));
  setRootClass("compact-mode", getPref("compactMode"));
  setRootClass("reduced-motion", getPref("reducedMotion"));
  setRootClass("high-contrast", getPref("highContrast"));
  setRootClass("large-font", getPref("largeFont"));
  applyMotionPreference(getPref("syncOsMotion"));
}
