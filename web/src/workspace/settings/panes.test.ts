import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CleanupScope } from "../../base/cleanup";
import { applyMotionPreference } from "../../presentation/appearance";
import { PREF_KEY_PREFIX, SOUND_IDS } from "../../presentation/prefs";
import { ACTIVE_THEME_KEY, CUSTOM_THEME_PREFIX } from "../../presentation/themes";
import { previewSound } from "../../voice";
import { createAccessibilityPane } from "./accessibility";
import { createAppearancePane } from "./appearance";
import { createNotificationsPane, createSoundRow } from "./notifications";
import { createTextImagesPane } from "./text-images";

vi.mock("../../voice/ui-sounds", () => ({ previewSound: vi.fn() }));

const root = document.documentElement;
const stored = (name: string): string | null => localStorage.getItem(PREF_KEY_PREFIX + name);
const store = (name: string, json: string): void => localStorage.setItem(PREF_KEY_PREFIX + name, json);

let scope: CleanupScope;
beforeEach(() => {
  scope = new CleanupScope();
});
afterEach(() => {
  scope.destroy();
});

function themeButtons(pane: HTMLElement): HTMLButtonElement[] {
  return [...pane.querySelectorAll<HTMLButtonElement>(".theme-options .theme-opt")];
}
const marked = (pane: HTMLElement): string[] =>
  themeButtons(pane)
    .filter((b) => b.classList.contains("active") || b.getAttribute("aria-checked") === "true")
    .map((b) => b.classList[1]);

describe("appearance pane", () => {
  it("offers the four built-in themes in order and marks the stored one", () => {
    localStorage.setItem(ACTIVE_THEME_KEY, "midnight");
    const pane = createAppearancePane(scope);
    expect(pane.className).toBe("settings-pane active");
    expect(themeButtons(pane).map((b) => b.classList[1])).toEqual(["neon-glow", "light", "dark", "midnight"]);
    expect(marked(pane)).toEqual(["midnight"]);
    expect(document.body.classList.contains("theme-midnight")).toBe(true);
  });

  it("marks no button under a custom theme, re-applies it, and a pick replaces it", () => {
    localStorage.setItem(
      CUSTOM_THEME_PREFIX + "ocean",
      JSON.stringify({ name: "Ocean", colors: { "--accent": "#ff00aa" } }),
    );
    localStorage.setItem(ACTIVE_THEME_KEY, "ocean");
    const pane = createAppearancePane(scope);
    expect(marked(pane)).toEqual([]);
    expect(document.body.className).toBe("theme-custom");
    expect(document.body.style.getPropertyValue("--accent")).toBe("#ff00aa");

    themeButtons(pane)[2].click();
    expect(marked(pane)).toEqual(["dark"]);
    expect(document.body.className).toBe("theme-dark");
    expect(document.body.style.getPropertyValue("--accent")).toBe("");
    expect(localStorage.getItem(ACTIVE_THEME_KEY)).toBe("dark");
  });

  it.each(["Enter", " "])("selects with %j, preventing the key's default, leaving one chosen button", (key) => {
    const pane = createAppearancePane(scope);
    const light = themeButtons(pane)[1];
    const event = new KeyboardEvent("keydown", { key, cancelable: true });
    light.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(marked(pane)).toEqual(["light"]);
    expect(root.style.getPropertyValue("--bg-primary")).toBe("#ffffff");
  });

  it("font slider shows, stores and applies the size", () => {
    const pane = createAppearancePane(scope);
    const slider = pane.querySelector<HTMLInputElement>(".slider-row .settings-slider")!;
    expect([slider.min, slider.max, slider.value]).toEqual(["12", "20", "16"]);
    slider.value = "18";
    slider.dispatchEvent(new Event("input"));
    expect(pane.querySelector(".slider-val")?.textContent).toBe("18px");
    expect(stored("fontSize")).toBe("18");
    expect(root.style.getPropertyValue("--font-size")).toBe("18px");
  });

  it.each([
    ['"18"', "16px", "16"],
    ["25", "25px", "20"],
  ])("stored font size %s shows %s with the thumb at %s", (json, label, thumb) => {
    store("fontSize", json);
    const pane = createAppearancePane(scope);
    expect(pane.querySelector(".slider-val")?.textContent).toBe(label);
    expect(pane.querySelector<HTMLInputElement>(".settings-slider")?.value).toBe(thumb);
    expect(root.style.getPropertyValue("--font-size")).toBe(label);
    expect(stored("fontSize")).toBe(json);
  });

  it("compact switch stores and sets the root class; building re-applies it", () => {
    store("compactMode", "true");
    const pane = createAppearancePane(scope);
    expect(root.classList.contains("compact-mode")).toBe(true);
    (pane.querySelector(".setting-row .toggle") as HTMLElement).click();
    expect(stored("compactMode")).toBe("false");
    expect(root.classList.contains("compact-mode")).toBe(false);
  });

  it("drops its listeners when the overlay's scope is destroyed", () => {
    const pane = createAppearancePane(scope);
    scope.destroy();
    themeButtons(pane)[1].click();
    expect(marked(pane)).toEqual(["neon-glow"]);
    const slider = pane.querySelector<HTMLInputElement>(".settings-slider")!;
    slider.value = "13";
    slider.dispatchEvent(new Event("input"));
    expect(stored("fontSize")).toBeNull();
  });
});

describe("sound rows", () => {
  const row = (id: (typeof SOUND_IDS)[number]) =>
    createSoundRow(id, `settings.sounds.${id}.label`, `settings.sounds.${id}.desc`, scope);

  it.each([
    ["3", "200"],
    ["1.234", "123"],
    ["-1", "0"],
    ['"loud"', "100"],
    ["0.005", "1"],
  ])("stored volume %s shows the slider at %s", (json, position) => {
    store("soundVolume:mention", json);
    const element = row("mention");
    expect(element.querySelector<HTMLInputElement>(".sound-row-slider")?.value).toBe(position);
    expect(element.querySelector(".sound-row-volume-pct")?.textContent).toBe(`${position}%`);
    expect(stored("soundVolume:mention")).toBe(json);
  });

  it("moving a slider to 37 stores 0.37 for that sound only", () => {
    const element = row("deafen");
    const slider = element.querySelector<HTMLInputElement>(".sound-row-slider")!;
    expect([slider.min, slider.max, slider.step]).toEqual(["0", "200", "1"]);
    slider.value = "37";
    slider.dispatchEvent(new Event("input"));
    expect(stored("soundVolume:deafen")).toBe("0.37");
    expect(element.querySelector(".sound-row-volume-pct")?.textContent).toBe("37%");
    const soundKeys = Object.keys(localStorage).filter((k) => k.includes("soundVolume:"));
    expect(soundKeys).toEqual([PREF_KEY_PREFIX + "soundVolume:deafen"]);
  });

  it("labels its controls for screen readers and previews with the interface sounds", () => {
    const element = row("voiceJoin");
    const button = element.querySelector<HTMLButtonElement>(".sound-row-preview")!;
    expect(button.getAttribute("aria-label")).toBe("Preview You joined a voice channel");
    expect(element.querySelector(".sound-row-slider")?.getAttribute("aria-label")).toBe(
      "You joined a voice channel volume",
    );
    expect(button.querySelector(".icon")?.getAttribute("data-icon")).toBe("volume-2");
    button.click();
    expect(previewSound).toHaveBeenCalledWith("voiceJoin");
    scope.destroy();
    button.click();
    expect(previewSound).toHaveBeenCalledTimes(1);
  });
});

describe("switch panes", () => {
  const rowKeys = (pane: HTMLElement): string[] =>
    [...pane.querySelectorAll(":scope > .setting-row .setting-label")].map((l) => l.textContent ?? "");

  it("notifications: five switches, then one row per sound in order", () => {
    store("suppressEveryone", "true");
    const pane = createNotificationsPane(scope);
    expect(rowKeys(pane)).toEqual([
      "Desktop Notifications",
      "Flash Taskbar",
      "Suppress @everyone",
      "Notification Sounds",
      "Voice Sounds",
    ]);
    const toggles = [...pane.querySelectorAll(".toggle")];
    expect(toggles.map((t) => t.classList.contains("on"))).toEqual([true, true, true, true, true]);
    expect(pane.querySelectorAll(".sound-row")).toHaveLength(SOUND_IDS.length);
    (toggles[4] as HTMLElement).click();
    expect(stored("uiSoundsEnabled")).toBe("false");
  });

  it("text & images: four switches that only store", () => {
    const pane = createTextImagesPane(scope);
    const toggles = [...pane.querySelectorAll<HTMLElement>(".toggle")];
    expect(toggles).toHaveLength(4);
    toggles[3].click();
    expect(stored("animateGifs")).toBe("false");
    expect(root.className).toBe("");
  });

  it.each([
    [0, "reducedMotion", "reduced-motion"],
    [1, "highContrast", "high-contrast"],
    [4, "largeFont", "large-font"],
  ])("accessibility switch %i stores %s and sets the root class %s", (index, key, cls) => {
    const pane = createAccessibilityPane(scope);
    const toggle = pane.querySelectorAll<HTMLElement>(".toggle")[index];
    toggle.click();
    expect(stored(key)).toBe("true");
    expect(root.classList.contains(cls)).toBe(true);
    toggle.click();
    expect(root.classList.contains(cls)).toBe(false);
  });
});

describe("applyMotionPreference", () => {
  type Change = (event: { matches: boolean }) => void;
  let listeners: { handler: Change; signal?: AbortSignal }[];
  let systemReduced: boolean;

  beforeEach(() => {
    listeners = [];
    systemReduced = false;
    vi.stubGlobal("matchMedia", (query: string) => ({
      media: query,
      get matches() {
        return systemReduced;
      },
      addEventListener: (_type: string, handler: Change, options?: { signal?: AbortSignal }) => {
        listeners.push({ handler, signal: options?.signal });
      },
    }));
  });
  afterEach(() => {
    applyMotionPreference(false);
    vi.unstubAllGlobals();
  });

  const live = () => listeners.filter((l) => !l.signal?.aborted);
  const systemChanges = (matches: boolean): void => {
    systemReduced = matches;
    for (const l of live()) l.handler({ matches });
  };

  it("follows the system while synced, with one listener however often it is called", () => {
    systemReduced = true;
    applyMotionPreference(true);
    applyMotionPreference(true);
    expect(root.classList.contains("reduced-motion")).toBe(true);
    expect(live()).toHaveLength(1);
    systemChanges(false);
    expect(root.classList.contains("reduced-motion")).toBe(false);
    applyMotionPreference(false);
    applyMotionPreference(true);
    expect(live()).toHaveLength(1);
  });

  it.each([
    ["true", true],
    ["false", false],
    ["not json", false],
    [null, false],
  ])("unsynced, takes the class from the stored value %s", (json, expected) => {
    if (json !== null) store("reducedMotion", json);
    applyMotionPreference(true);
    systemChanges(true);
    applyMotionPreference(false);
    expect(live()).toHaveLength(0);
    expect(root.classList.contains("reduced-motion")).toBe(expected);
  });

  it("keeps following after the overlay is gone; the switch holds until the system changes", () => {
    const pane = createAccessibilityPane(scope);
    const toggles = pane.querySelectorAll<HTMLElement>(".toggle");
    toggles[3].click();
    expect(stored("syncOsMotion")).toBe("true");
    toggles[0].click();
    expect(root.classList.contains("reduced-motion")).toBe(true);
    scope.destroy();
    systemChanges(true);
    systemChanges(false);
    expect(root.classList.contains("reduced-motion")).toBe(false);
  });
});
