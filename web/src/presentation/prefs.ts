// Page preferences: one local-storage entry per preference, JSON-encoded.
// There is no cache; every read goes to storage so all modules agree.

import { accountKey } from "../base/account-storage";
import { createEl } from "../base/dom";

export const PREF_KEY_PREFIX = "zorvane:settings:";
export const PREF_CHANGE_EVENT = "zorvane:pref-change";
export const PREF_SCHEMA_VERSION = 2;

export interface PrefChangeDetail {
  key: string;
}

export const SOUND_IDS = [
  "voiceJoin",
  "voiceLeave",
  "voiceConnectError",
  "peerVoiceJoin",
  "peerVoiceLeave",
  "micMute",
  "micUnmute",
  "deafen",
  "undeafen",
  "mention",
  "dm",
  "success",
  "error",
] as const;
export type SoundId = (typeof SOUND_IDS)[number];

/** Each preference's default, which every reader of it gets when nothing valid is stored. */
export const PREF_DEFAULTS = {
  adaptiveVoiceMargin: 2,
  adaptiveVoiceSensitivity: false,
  animateGifs: true,
  audioInputDevice: "",
  audioInputDeviceGroup: "",
  audioInputDeviceLabel: "",
  audioOutputDevice: "",
  audioOutputDeviceGroup: "",
  audioOutputDeviceLabel: "",
  autoGainControl: false,
  compactMode: false,
  desktopNotifications: true,
  developerMode: false,
  echoCancellation: true,
  enhancedNoiseSuppression: false,
  flashTaskbar: true,
  fontSize: 16,
  hardwareAcceleration: true,
  highContrast: false,
  inlineMedia: true,
  inputVolume: 150,
  largeFont: false,
  logs_filter_level: "all",
  logs_min_level: "",
  noiseSuppression: true,
  notificationSounds: true,
  outputVolume: 100,
  prefSchemaVersion: 0,
  pttMode: false,
  pttVk: 0,
  reducedMotion: false,
  roleColors: true,
  showEmbeds: true,
  showLinkPreviews: true,
  streamQuality: "high",
  suppressEveryone: false,
  syncOsMotion: false,
  uiSoundsEnabled: true,
  userStatus: "online",
  videoInputDevice: "",
  videoInputDeviceGroup: "",
  videoInputDeviceLabel: "",
  voiceAutoCalibrated: false,
  voiceSensitivity: 88,
} as const;

/** Defaults of the per-item preferences, whose names carry an id. */
export const USER_VOLUME_DEFAULT = 100;
export const USER_MUTED_DEFAULT = false;
export const SOUND_VOLUME_DEFAULT = 1;

type Defaults = typeof PREF_DEFAULTS;
type Widened<T> = T extends boolean ? boolean : T extends number ? number : string;
type UserVolumeName = `userVolume_${number}`;
type UserMutedName = `userMuted_${number}`;
type SoundVolumeName = `soundVolume:${SoundId}`;

/** Every preference's name: the table's, and the per-item ones. */
export type PrefName = keyof Defaults | UserVolumeName | UserMutedName | SoundVolumeName;
/** The type a preference holds. */
export type PrefValueOf<N extends PrefName> = N extends keyof Defaults
  ? Widened<Defaults[N]>
  : N extends UserMutedName
    ? boolean
    : number;
/** The names of the table's texts. */
export type StringPrefName = { [N in keyof Defaults]: Defaults[N] extends string ? N : never }[keyof Defaults];
/** The names of the table's switches. */
export type BooleanPrefName = { [N in keyof Defaults]: Defaults[N] extends boolean ? N : never }[keyof Defaults];

export const userVolumePrefName = (userId: number): UserVolumeName => `userVolume_${userId}`;
export const userMutedPrefName = (userId: number): UserMutedName => `userMuted_${userId}`;
export const soundVolumePrefName = (soundId: SoundId): SoundVolumeName => `soundVolume:${soundId}`;

export const LOG_FILTER_LEVELS = ["all", "debug", "info", "warn", "error"] as const;
export const LOG_MIN_LEVELS = ["", "debug", "info", "warn", "error"] as const;
export const STREAM_QUALITIES = ["low", "medium", "high", "source"] as const;

export type PrefValue = boolean | number | string;

/** The default of `name`: the table's, or the per-item one its name starts with. */
function prefDefault<N extends PrefName>(name: N): PrefValueOf<N> {
  if (Object.prototype.hasOwnProperty.call(PREF_DEFAULTS, name))
    return PREF_DEFAULTS[name as keyof Defaults] as PrefValueOf<N>;
  if (name.startsWith("userMuted_")) return USER_MUTED_DEFAULT as PrefValueOf<N>;
  return (name.startsWith("userVolume_") ? USER_VOLUME_DEFAULT : SOUND_VOLUME_DEFAULT) as PrefValueOf<N>;
}

/**
 * Whether a preference is the signed-in account's rather than the installation's:
 * its own status, and what it set for other users (their volume, a local mute).
 */
export function isAccountPref(name: string): boolean {
  return name === "userStatus" || name.startsWith("userVolume_") || name.startsWith("userMuted_");
}

// The storage key of a preference; an account's preference has none while nobody is signed in.
function prefKey(name: string): string | null {
  return isAccountPref(name) ? accountKey(`settings:${name}`) : PREF_KEY_PREFIX + name;
}

// The stored value when its type is the fallback's, else the fallback. Never throws.
function readPref<T extends PrefValue>(name: string, fallback: T): T {
  try {
    const key = prefKey(name);
    if (key === null) return fallback;
    const raw = localStorage.getItem(key);
    if (raw === null) return fallback;
    const parsed: unknown = JSON.parse(raw);
    // typeof null is "object", so null never matches a fallback.
    return typeof parsed === typeof fallback ? (parsed as T) : fallback;
  } catch {
    return fallback;
  }
}

/** The stored value when it has the preference's type, else its default. Never throws. */
export function getPref<N extends PrefName>(name: N): PrefValueOf<N> {
  return readPref(name, prefDefault(name));
}

function announce(name: string): void {
  window.dispatchEvent(new CustomEvent<PrefChangeDetail>(PREF_CHANGE_EVENT, { detail: { key: name } }));
}

/**
 * Stores the value and announces it synchronously; a storage failure propagates and announces nothing.
 * An account's preference set while nobody is signed in is dropped.
 */
export function setPref<N extends PrefName>(name: N, value: PrefValueOf<N>): void {
  const key = prefKey(name);
  if (key === null) return;
  localStorage.setItem(key, JSON.stringify(value));
  announce(name);
}

// The migration must never stop the start-up, so its writes swallow storage failures.
function setPrefQuietly(name: string, value: PrefValue): void {
  try {
    localStorage.setItem(PREF_KEY_PREFIX + name, JSON.stringify(value));
  } catch {
    return;
  }
  announce(name);
}

/** Maps a sensitivity of the old scale to the current one (halves round up). */
export function rescaleVoiceSensitivity(old: number): number {
  const scaled = 100 - (100 - old) * 2.5;
  return Math.round(Math.min(100, Math.max(0, scaled)));
}

// The sensitivity's default on the scale before schema 2.
const OLD_SCALE_SENSITIVITY = 95;

/** Brings stored preferences to the current schema; run once at start-up. */
export function migratePreferences(): void {
  const version = getPref("prefSchemaVersion");
  if (version >= PREF_SCHEMA_VERSION) return;
  if (version < 1) setPrefQuietly("adaptiveVoiceSensitivity", true);
  if (version < 2) {
    const old = readPref("voiceSensitivity", OLD_SCALE_SENSITIVITY);
    setPrefQuietly("voiceSensitivity", rescaleVoiceSensitivity(old));
  }
  setPrefQuietly("prefSchemaVersion", PREF_SCHEMA_VERSION);
}

// An entry's raw text, with its parsed JSON when it parses; empty when absent or unreadable.
function readEntry(key: string): { json?: unknown; raw?: string } {
  try {
    const raw = localStorage.getItem(key);
    if (raw === null) return {};
    try {
      return { json: JSON.parse(raw) as unknown, raw };
    } catch {
      return { raw };
    }
  } catch {
    return {};
  }
}

/** A string preference limited to `allowed`, falling back to the unprefixed legacy entry, then to its default. */
export function getChoicePref<T extends string>(name: StringPrefName, allowed: readonly T[]): T {
  const fallback = PREF_DEFAULTS[name] as T;
  const isAllowed = (value: unknown): value is T => typeof value === "string" && allowed.includes(value as T);
  const current = readEntry(PREF_KEY_PREFIX + name).json;
  if (isAllowed(current)) return current;
  const legacyEntry = readEntry(name);
  const legacy = "json" in legacyEntry ? legacyEntry.json : legacyEntry.raw;
  if (!isAllowed(legacy)) return fallback;
  try {
    setPref(name, legacy);
  } catch {
    // Still usable for this run even when it cannot be carried over.
  }
  return legacy;
}

export interface ToggleOptions {
  /** Aborting it removes the switch's listeners. */
  signal: AbortSignal;
  onChange: (on: boolean) => void;
}

/** The settings panes' switch; it stores nothing, `onChange` does. */
export function createToggle(initial: boolean, options: ToggleOptions): HTMLDivElement {
  const toggle = createEl("div", {
    class: initial ? "toggle on" : "toggle",
    role: "switch",
    tabindex: "0",
    "aria-checked": initial ? "true" : "false",
  });
  const flip = (): void => {
    const on = !toggle.classList.contains("on");
    toggle.classList.toggle("on", on);
    toggle.setAttribute("aria-checked", on ? "true" : "false");
    options.onChange(on);
  };
  const listen = { signal: options.signal };
  toggle.addEventListener("click", flip, listen);
  toggle.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      flip();
    },
    listen,
  );
  return toggle;
}
