import { afterEach, describe, expect, it, vi } from "vitest";
import { applyAppearancePrefs, applyMotionPreference } from "./appearance";
import { PREF_KEY_PREFIX } from "./prefs";
import { ACTIVE_THEME_KEY, CUSTOM_THEME_PREFIX } from "./themes";

const root = document.documentElement;
const store = (name: string, json: string): void => localStorage.setItem(PREF_KEY_PREFIX + name, json);
const rootClasses = () => [...root.classList].sort();

afterEach(() => {
  applyMotionPreference(false);
  vi.unstubAllGlobals();
});

describe("applyAppearancePrefs", () => {
  it("with nothing stored applies the defaults: the first theme and 16px, no class", () => {
    applyAppearancePrefs();
    expect(rootClasses()).toEqual([]);
    expect(root.style.getPropertyValue("--font-size")).toBe("16px");
    expect(root.style.getPropertyValue("--bg-primary")).toBe("#1a1b1e");
    expect(document.body.className).toBe("theme-neon-glow");
  });

  it("puts every stored appearance preference on the root", () => {
    store("fontSize", "19");
    for (const name of ["compactMode", "reducedMotion", "highContrast", "largeFont"]) store(name, "true");
    localStorage.setItem(ACTIVE_THEME_KEY, "light");
    applyAppearancePrefs();
    expect(rootClasses()).toEqual(["compact-mode", "high-contrast", "large-font", "reduced-motion"]);
    expect(root.style.getPropertyValue("--font-size")).toBe("19px");
    expect(root.style.getPropertyValue("--bg-primary")).toBe("#ffffff");
    expect(document.body.className).toBe("theme-light");
  });

  it("applies a custom theme's variables without a built-in palette", () => {
    localStorage.setItem(
      CUSTOM_THEME_PREFIX + "ocean",
      JSON.stringify({ name: "Ocean", colors: { "--accent": "#0af" } }),
    );
    localStorage.setItem(ACTIVE_THEME_KEY, "ocean");
    applyAppearancePrefs();
    expect(document.body.className).toBe("theme-custom");
    expect(document.body.style.getPropertyValue("--accent")).toBe("#0af");
    expect(root.style.getPropertyValue("--bg-primary")).toBe("");
  });

  it.each([
    [true, false],
    [false, true],
  ])("with the system sync on, the system's setting (%s) wins over the stored switch (%s)", (system, stored) => {
    vi.stubGlobal("matchMedia", (media: string) => ({ media, matches: system, addEventListener: () => undefined }));
    store("reducedMotion", String(stored));
    store("syncOsMotion", "true");
    applyAppearancePrefs();
    expect(root.classList.contains("reduced-motion")).toBe(system);
  });
});
