// Interface language: lookup by dotted key with {name} placeholders, the active
// language with change subscribers, and the choice of language at start-up.

import { invoke } from "../shell/core";
import { createLogger } from "../base/logger";
import { trackSubscription } from "../base/subscriptions";
import { TRANSLATIONS, type TranslationKey } from "./translations";

export type { TranslationKey } from "./translations";

export type LanguageCode = "en" | "ru";

export interface Language {
  code: LanguageCode;
  /** Written in the language itself, never translated. */
  name: string;
}

export const DEFAULT_LANGUAGE: LanguageCode = "en";
export const LANGUAGE_KEY = "zorvane:settings:language";
export const LANGUAGES: readonly Language[] = Object.freeze([
  { code: "en", name: "English" },
  { code: "ru", name: "Русский" },
]);

export type TranslateParams = Record<string, string | number>;

const log = createLogger("i18n");
const englishTable = TRANSLATIONS[DEFAULT_LANGUAGE];

let activeCode: LanguageCode = DEFAULT_LANGUAGE;
let activeTable = englishTable;
// A Set keeps first-subscription order and ignores duplicates.
const subscribers = new Set<() => void>();

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// Own entries only: a key such as "constructor" must not reach the object prototype.
const has = (record: object, name: string): boolean => Object.prototype.hasOwnProperty.call(record, name);

/** The text of `key` in the active language, else English, else the key itself. */
export function translate(key: TranslationKey, params?: TranslateParams): string {
  const text = has(activeTable, key) ? activeTable[key] : has(englishTable, key) ? englishTable[key] : key;
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => (has(params, name) ? String(params[name]) : whole));
}

export function getLanguage(): LanguageCode {
  return activeCode;
}

/** The locale dates, times and numbers are written in: the interface language's. */
export function locale(): string {
  return activeCode === "ru" ? "ru-RU" : "en-US";
}

export function getLanguages(): readonly Language[] {
  return LANGUAGES;
}

export function isSupportedLanguage(code: string): code is LanguageCode {
  return has(TRANSLATIONS, code);
}

function storeChoice(code: LanguageCode): void {
  try {
    localStorage.setItem(LANGUAGE_KEY, code);
  } catch {
    // Without storage the choice still holds for this run.
  }
}

/** Switches the language; an unknown code selects English. */
export function setLanguage(code: string): void {
  const chosen = isSupportedLanguage(code) ? code : DEFAULT_LANGUAGE;
  if (chosen === activeCode) {
    storeChoice(chosen);
    return;
  }
  activeCode = chosen;
  activeTable = TRANSLATIONS[chosen];
  if (typeof document !== "undefined") document.documentElement.lang = chosen;
  storeChoice(chosen);
  for (const subscriber of [...subscribers]) {
    try {
      subscriber();
    } catch (e) {
      log.warn("language subscriber threw", e);
    }
  }
}

/** Subscribes to language changes; the returned function unsubscribes. */
export function onLanguageChange(callback: () => void): () => void {
  subscribers.add(callback);
  let removed = false;
  const ended = trackSubscription("language");
  // A stale remover must not drop a later subscription of the same callback.
  return () => {
    if (removed) return;
    removed = true;
    ended();
    subscribers.delete(callback);
  };
}

/** Maps a language name, tag or Windows locale id to a supported code. */
export function normalizeLanguage(text: string): LanguageCode | null {
  const value = text.trim().toLowerCase();
  if (value === "") return null;
  if (value === "russian" || value === "ru" || value.startsWith("ru-") || value.startsWith("ru_")) return "ru";
  if (value === "english" || value === "en" || value.startsWith("en-") || value.startsWith("en_")) return "en";
  if (value === "1049") return "ru";
  if (value === "1033") return "en";
  return null;
}

/** The language chosen in the installer, when the native side knows one. */
export async function fetchInstallerLanguage(): Promise<LanguageCode | null> {
  try {
    const answer: unknown = await invoke("get_installer_language");
    return typeof answer === "string" ? normalizeLanguage(answer) : null;
  } catch {
    return null;
  }
}

function readStoredChoice(): string | null {
  try {
    return localStorage.getItem(LANGUAGE_KEY);
  } catch {
    return null;
  }
}

function browserLanguage(): LanguageCode | null {
  const tag = typeof navigator !== "undefined" ? (navigator.language ?? "") : "";
  return normalizeLanguage(tag.split("-")[0].toLowerCase());
}

/** Chooses the language at start-up: stored, installer, browser, English. Never rejects. */
export async function initLanguage(): Promise<void> {
  const stored = readStoredChoice();
  if (stored === "en" || stored === "ru") {
    setLanguage(stored);
    return;
  }
  const installer = await fetchInstallerLanguage();
  setLanguage(installer ?? browserLanguage() ?? DEFAULT_LANGUAGE);
}
