// Applies the stored appearance preferences and the active theme, once at start-up.
import { applyMotionPreference } from "./panes/accessibility";
import { setRootClass, setRootFontSize } from "./panes/setting-rows";
import { getPref } from "./prefs";
import { applyActiveTheme, applyBuiltinTheme, getActiveThemeId, isBuiltinThemeId } from "./themes";

export function applyAppearancePrefs(): void {
  const themeId = getActiveThemeId();
  if (isBuiltinThemeId(themeId)) applyBuiltinTheme(themeId);
  else applyActiveTheme();
  setRootFontSize(getPref("fontSize", 16));
  setRootClass("compact-mode", getPref("compactMode", false));
  setRootClass("reduced-motion", getPref("reducedMotion", false));
  setRootClass("high-contrast", getPref("highContrast", false));
  setRootClass("large-font", getPref("largeFont", false));
  applyMotionPreference(getPref("syncOsMotion", false));
}
