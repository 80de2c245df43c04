import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../testing/fake-shell";
import { getLogBuffer } from "../base/logger";
import {
  LANGUAGE_KEY,
  getLanguage,
  initLanguage,
  normalizeLanguage,
  onLanguageChange,
  setLanguage,
  translate,
  type TranslationKey,
} from "./i18n";

beforeEach(() => {
  setLanguage("en");
  localStorage.clear();
});

describe("translate", () => {
  it("fills placeholders in the active language", () => {
    expect(translate("settings.logs.entries", { n: 3 })).toBe("3 entries");
    setLanguage("ru");
    expect(translate("settings.logs.entries", { n: 3 })).toBe("записей: 3");
  });

  it.each<[string, Record<string, string | number> | undefined, string]>([
    ["no parameters", undefined, "Message #{channel}"],
    ["a missing parameter", { other: "x" }, "Message #{channel}"],
    ["a text", { channel: "general" }, "Message #general"],
    ["zero", { channel: 0 }, "Message #0"],
    ["a value that looks like a placeholder", { channel: "{channel}" }, "Message #{channel}"],
  ])("msg.input.placeholder with %s", (_label, params, expected) => {
    expect(translate("msg.input.placeholder", params)).toBe(expected);
  });

  it("returns an unknown key unchanged", () => {
    setLanguage("ru");
    // Such a key no longer compiles; a key from outside the code may still be one.
    expect(translate("no.such.key" as TranslationKey, { n: 1 })).toBe("no.such.key");
    expect(translate("constructor" as TranslationKey)).toBe("constructor");
  });

  it("refuses a misspelt key and a key built from outside its set", () => {
    const check = (tab: "account" | "logs", other: string) => [
      // @ts-expect-error: no such key
      translate("settings.tab.acount"),
      // @ts-expect-error: a key built from any text
      translate(`settings.tab.${other}`),
      translate(`settings.tab.${tab}`),
    ];
    expect(check).toBeTypeOf("function");
  });

  it("falls back to English for a key missing from the active table, leaving stray braces alone", async () => {
    vi.resetModules();
    vi.doMock("./translations", () => ({
      TRANSLATIONS: { en: { "only.english": "Hello {who} { } {a-b} {}" }, ru: {} },
    }));
    const fresh = await import("./i18n");
    fresh.setLanguage("ru");
    expect(fresh.translate("only.english" as TranslationKey, { who: "you" })).toBe("Hello you { } {a-b} {}");
    vi.doUnmock("./translations");
  });
});

describe("setLanguage", () => {
  it("switches, sets the document language, stores the choice and notifies in order", () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const calls: string[] = [];
    const first = () => calls.push("first");
    const offFirst = onLanguageChange(first);
    const offAgain = onLanguageChange(first);
    const offThrower = onLanguageChange(() => {
      throw new Error("boom");
    });
    const offLast = onLanguageChange(() => calls.push(`last:${getLanguage()}`));

    setLanguage("ru");
    expect(calls).toEqual(["first", "last:ru"]);
    expect(document.documentElement.lang).toBe("ru");
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe("ru");
    expect(getLogBuffer().at(-1)).toMatchObject({
      component: "i18n",
      level: "warn",
      message: "language subscriber threw",
    });

    offFirst();
    offFirst();
    setLanguage("de");
    expect(getLanguage()).toBe("en");
    expect(calls).toEqual(["first", "last:ru", "last:en"]);
    offAgain();
    offThrower();
    offLast();
  });

  it("a removal called again leaves a later subscription of the same callback alone", () => {
    const subscriber = vi.fn();
    const offOld = onLanguageChange(subscriber);
    offOld();
    const offNew = onLanguageChange(subscriber);
    offOld();
    setLanguage("ru");
    expect(subscriber).toHaveBeenCalledOnce();
    offNew();
  });

  it("choosing the active language again only stores it", () => {
    setLanguage("ru");
    localStorage.clear();
    document.documentElement.lang = "xx";
    const subscriber = vi.fn();
    const off = onLanguageChange(subscriber);
    setLanguage("ru");
    expect(subscriber).not.toHaveBeenCalled();
    expect(document.documentElement.lang).toBe("xx");
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe("ru");
    off();
  });
});

describe("normalizeLanguage", () => {
  it.each<[string, string | null]>([
    ["Russian", "ru"],
    [" RU ", "ru"],
    ["ru-RU", "ru"],
    ["ru_RU", "ru"],
    ["1049", "ru"],
    ["English", "en"],
    ["en-GB", "en"],
    ["EN_us", "en"],
    ["1033", "en"],
    ["", null],
    ["   ", null],
    ["2057", null],
    ["Deutsch", null],
    ["rus", null],
    ["uk", null],
  ])("%j → %s", (text, code) => {
    expect(normalizeLanguage(text)).toBe(code);
  });
});

describe("initLanguage", () => {
  function setup(installer: unknown, browserTag: string) {
    const shell = installFakeShell({
      get_installer_language: () => {
        if (installer instanceof Error) throw installer;
        return installer as never;
      },
    });
    vi.spyOn(navigator, "language", "get").mockReturnValue(browserTag);
    return shell;
  }

  it("uses a stored choice at once without asking the native side", () => {
    const shell = setup("English", "en-US");
    localStorage.setItem(LANGUAGE_KEY, "ru");
    void initLanguage();
    expect(getLanguage()).toBe("ru");
    expect(shell.calls).toEqual([]);
    shell.uninstall();
  });

  it.each<[string, string | null, unknown, string, string]>([
    ["a stored RU is not used", "RU", "1049", "en-US", "ru"],
    ["a stored ru-RU is not used", "ru-RU", null, "ru-RU", "ru"],
    ["installer wins over the browser", "fr", "English", "ru-RU", "en"],
    ["a null answer defers to the browser", null, null, "ru", "ru"],
    ["a failing command defers to the browser", null, new Error("no registry"), "ru-RU", "ru"],
    ["a non-text answer defers to the browser", null, 1049, "ru-RU", "ru"],
    ["an unknown browser language gives English", null, "Deutsch", "uk-UA", "en"],
    ["no browser tag gives English", null, null, "", "en"],
  ])("%s", async (_label, storedChoice, installer, browserTag, expected) => {
    const shell = setup(installer, browserTag);
    if (storedChoice !== null) localStorage.setItem(LANGUAGE_KEY, storedChoice);
    await initLanguage();
    expect(getLanguage()).toBe(expected);
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe(expected);
    expect(shell.calls.map((c) => c.cmd)).toEqual(["get_installer_language"]);
    shell.uninstall();
  });

  it("never rejects when the shell is missing", async () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("ru-RU");
    await expect(initLanguage()).resolves.toBeUndefined();
    expect(getLanguage()).toBe("ru");
  });
});
