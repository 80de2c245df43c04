// The translation tables compiled into the page; nothing is loaded at run time.

import { en } from "./en";
import { ru } from "./ru";

export type { TranslationKey } from "./en";

export const TRANSLATIONS: Readonly<Record<string, Readonly<Record<string, string>>>> = { en, ru };
