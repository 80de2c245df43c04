import { describe, expect, it } from "vitest";
import {
  ACTIVE_THEME_KEY,
  CUSTOM_THEME_PREFIX,
  LEGACY_THEME_KEY,
  applyActiveTheme,
  applyBuiltinTheme,
  applyThemeClass,
  getActiveThemeId,
  getCustomTheme,
  isSafeThemeVariable,
} from "./themes";

const saveCustom = (id: string, record: unknown) =>
  localStorage.setItem(CUSTOM_THEME_PREFIX + id, JSON.stringify(record));
const rootVar = (name: string) => document.documentElement.style.getPropertyValue(name);
const bodyVar = (name: string) => document.body.style.getPropertyValue(name);

describe("getActiveThemeId", () => {
  it.each<[string, Record<string, string>, string, string | null]>([
    ["fresh profile", {}, "neon-glow", null],
    ["stored built-in", { [ACTIVE_THEME_KEY]: "light" }, "light", "light"],
    ["empty active, JSON legacy", { [ACTIVE_THEME_KEY]: "", [LEGACY_THEME_KEY]: '"midnight"' }, "midnight", "midnight"],
    ["legacy as plain text", { [LEGACY_THEME_KEY]: "midnight" }, "neon-glow", null],
    ["legacy JSON that is not a string", { [LEGACY_THEME_KEY]: "5" }, "neon-glow", null],
    ["active naming nothing", { [ACTIVE_THEME_KEY]: "ocean" }, "neon-glow", null],
    [
      "active naming nothing, legacy valid",
      { [ACTIVE_THEME_KEY]: "ocean", [LEGACY_THEME_KEY]: '"dark"' },
      "dark",
      "dark",
    ],
  ])("%s", (_label, entries, expected, activeAfter) => {
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    expect(getActiveThemeId()).toBe(expected);
    expect(localStorage.getItem(ACTIVE_THEME_KEY)).toBe(activeAfter);
    if (LEGACY_THEME_KEY in entries) expect(localStorage.getItem(LEGACY_THEME_KEY)).toBe(entries[LEGACY_THEME_KEY]);
  });

  it("accepts a valid custom record and drops the id once the record is gone", () => {
    saveCustom("ocean", { name: "Ocean", colors: {} });
    localStorage.setItem(ACTIVE_THEME_KEY, "ocean");
    expect(getActiveThemeId()).toBe("ocean");
    localStorage.removeItem(CUSTOM_THEME_PREFIX + "ocean");
    expect(getActiveThemeId()).toBe("neon-glow");
    expect(localStorage.getItem(ACTIVE_THEME_KEY)).toBeNull();
  });
});

describe("getCustomTheme", () => {
  it.each([
    ["not JSON", "{oops"],
    ["null colors", JSON.stringify({ name: "x", colors: null })],
    ["no name", JSON.stringify({ colors: {} })],
    ["an array", JSON.stringify([])],
  ])("rejects a record that is %s", (_label, raw) => {
    localStorage.setItem(CUSTOM_THEME_PREFIX + "bad", raw);
    expect(getCustomTheme("bad")).toBeNull();
  });
});

describe("custom theme variables", () => {
  it.each<[string, unknown, boolean]>([
    ["--accent", "#ff00aa", true],
    ["--font", "12px Segoe UI", true],
    ["--accent", "rgb(255, 0, 170)", false],
    ["accent", "#ff00aa", false],
    ["--9x", "#fff", false],
    ["--bg", "image", false],
    ["--bg", "URL x", false],
    ["--bg", "a;b", false],
    ["--bg", "a}b", false],
    ["--bg", "a\\62 ", false],
    ["--gap", 8, false],
    ["--_private-1", "1px solid", true],
  ])("%s: %s → %s", (name, value, accepted) => {
    expect(isSafeThemeVariable(name, value)).toBe(accepted);
  });
});

describe("applying themes", () => {
  it("a fresh start shows neon-glow and stores it", () => {
    applyActiveTheme();
    expect(document.body.className).toBe("theme-neon-glow");
    expect(localStorage.getItem(ACTIVE_THEME_KEY)).toBe("neon-glow");
  });

  it("a custom theme gets the custom class and only its accepted variables", () => {
    saveCustom("ocean", { name: "Ocean", colors: { "--accent": "#ff00aa", "--bad": "url x", "--gap": 8 } });
    localStorage.setItem(ACTIVE_THEME_KEY, "ocean");
    applyActiveTheme();
    expect(document.body.className).toBe("theme-custom");
    expect(bodyVar("--accent")).toBe("#ff00aa");
    expect(bodyVar("--bad")).toBe("");
    expect(bodyVar("--gap")).toBe("");
  });

  it("a custom record under a built-in id is never used", () => {
    saveCustom("dark", { name: "Evil", colors: { "--accent": "#ff00aa" } });
    applyThemeClass("dark");
    expect(document.body.className).toBe("theme-dark");
    expect(bodyVar("--accent")).toBe("");
  });

  it("switching built-in themes replaces the palette and the class, and clears custom variables", () => {
    saveCustom("ocean", { name: "Ocean", colors: { "--accent": "#ff00aa", "--bg-primary": "#000000" } });
    document.body.classList.add("some-view-class");
    applyBuiltinTheme("midnight");
    applyThemeClass("ocean");
    expect(rootVar("--bg-primary")).toBe("#161a2a");
    applyBuiltinTheme("light");
    expect(document.body.className).toBe("some-view-class theme-light");
    expect(document.body.style.length).toBe(0);
    expect(["--bg-primary", "--bg-secondary", "--bg-tertiary", "--text-normal"].map(rootVar)).toEqual([
      "#ffffff",
      "#f4f5f7",
      "#e4e9ef",
      "#0f1419",
    ]);
    expect(localStorage.getItem(CUSTOM_THEME_PREFIX + "ocean")).not.toBeNull();
    expect(localStorage.getItem(ACTIVE_THEME_KEY)).toBe("light");
  });

  it("an unknown id leaves the body without a theme class but is stored", () => {
    applyThemeClass("gone");
    expect(document.body.className).toBe("");
    expect(localStorage.getItem(ACTIVE_THEME_KEY)).toBe("gone");
  });
});
