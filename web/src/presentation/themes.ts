// Colour themes: a "theme-<id>" class on the body selects a block of the style
// sheet; built-in themes also set four base colours on the root element, custom
// themes (records in local storage) set their own variables on the body.

export const BUILTIN_THEME_IDS = ["neon-glow", "dark", "midnight", "light"] as const;
export type BuiltinThemeId = (typeof BUILTIN_THEME_IDS)[number];
export const DEFAULT_THEME_ID: BuiltinThemeId = "neon-glow";

export const ACTIVE_THEME_KEY = "zorvane:theme:active";
export const LEGACY_THEME_KEY = "zorvane:settings:theme";
export const CUSTOM_THEME_PREFIX = "zorvane:theme:custom:";

export interface CustomTheme {
  name: string;
  colors: Record<string, unknown>;
}

type Palette = Record<"--bg-primary" | "--bg-secondary" | "--bg-tertiary" | "--text-normal", string>;

export const THEME_PALETTES: Readonly<Record<BuiltinThemeId, Palette>> = {
  "neon-glow": {
    "--bg-primary": "#1a1b1e",
    "--bg-secondary": "#111214",
    "--bg-tertiary": "#0d0e10",
    "--text-normal": "#dbdee1",
  },
  dark: {
    "--bg-primary": "#1c2630",
    "--bg-secondary": "#17212b",
    "--bg-tertiary": "#151e27",
    "--text-normal": "#f5f5f5",
  },
  midnight: {
    "--bg-primary": "#161a2a",
    "--bg-secondary": "#10131f",
    "--bg-tertiary": "#0b0e1a",
    "--text-normal": "#e6e8f0",
  },
  light: {
    "--bg-primary": "#ffffff",
    "--bg-secondary": "#f4f5f7",
    "--bg-tertiary": "#e4e9ef",
    "--text-normal": "#0f1419",
  },
};

export function isBuiltinThemeId(id: string): id is BuiltinThemeId {
  return (BUILTIN_THEME_IDS as readonly string[]).includes(id);
}

function readItem(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

export function getCustomTheme(id: string): CustomTheme | null {
  const raw = readItem(CUSTOM_THEME_PREFIX + id);
  if (raw === null) return null;
  try {
    const record: unknown = JSON.parse(raw);
    if (!isPlainObject(record) || typeof record.name !== "string" || !isPlainObject(record.colors)) return null;
    return record as unknown as CustomTheme;
  } catch {
    return null;
  }
}

export function isKnownThemeId(id: string): boolean {
  return isBuiltinThemeId(id) || getCustomTheme(id) !== null;
}

/** The theme to show: the active entry, else the legacy preference, else the default. */
export function getActiveThemeId(): string {
  const active = readItem(ACTIVE_THEME_KEY);
  if (active !== null) {
    if (active !== "" && isKnownThemeId(active)) return active;
    try {
      localStorage.removeItem(ACTIVE_THEME_KEY);
    } catch {
      // Dropped again at the next read.
    }
  }
  const legacyRaw = readItem(LEGACY_THEME_KEY);
  if (legacyRaw !== null) {
    let legacy: unknown = null;
    try {
      legacy = JSON.parse(legacyRaw);
    } catch {
      // Not JSON: not a theme id.
    }
    if (typeof legacy === "string" && legacy !== "" && isKnownThemeId(legacy)) {
      storeActiveId(legacy);
      return legacy;
    }
  }
  return DEFAULT_THEME_ID;
}

const CUSTOM_PROPERTY_NAME = /^--[A-Za-z_][A-Za-z0-9_-]*$/;
const SAFE_VALUE = /^[A-Za-z0-9_ \t\n\r\f#.,%+\-/]*$/;
// Words that could pull in outside content or run expressions inside a value.
const FORBIDDEN_WORD = /\b(?:url|expression|import|image|cross-fade|element)\b/i;

/** Whether a custom theme's member may be set as an inline custom property. */
export function isSafeThemeVariable(name: string, value: unknown): value is string {
  return (
    CUSTOM_PROPERTY_NAME.test(name) &&
    typeof value === "string" &&
    !/[(){}]/.test(value) &&
    SAFE_VALUE.test(value) &&
    !FORBIDDEN_WORD.test(value)
  );
}

function storeActiveId(id: string): void {
  try {
    localStorage.setItem(ACTIVE_THEME_KEY, id);
  } catch {
    // The theme is already applied for this run.
  }
}

function clearInlineCustomProperties(style: CSSStyleDeclaration): void {
  for (let i = style.length - 1; i >= 0; i--) {
    const name = style.item(i);
    if (name.startsWith("--")) style.removeProperty(name);
  }
}

/** Puts the theme's class (and a custom theme's variables) on the body and stores the id. */
export function applyThemeClass(id: string): void {
  const body = document.body;
  for (const cls of [...body.classList]) if (cls.startsWith("theme-")) body.classList.remove(cls);
  clearInlineCustomProperties(body.style);
  if (isBuiltinThemeId(id)) {
    body.classList.add(`theme-${id}`);
  } else {
    const custom = getCustomTheme(id);
    if (custom) {
      body.classList.add("theme-custom");
      for (const [name, value] of Object.entries(custom.colors)) {
        if (isSafeThemeVariable(name, value)) body.style.setProperty(name, value);
      }
    }
  }
  storeActiveId(id);
}

export function applyActiveTheme(): void {
  applyThemeClass(getActiveThemeId());
}

/** Built-in ids only: its palette on the root element, then its class on the body. */
export function applyBuiltinTheme(id: BuiltinThemeId): void {
  if (!isBuiltinThemeId(id)) return;
  const root = document.documentElement.style;
  for (const [name, value] of Object.entries(THEME_PALETTES[id])) root.setProperty(name, value);
  applyThemeClass(id);
}
