import { beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { accountKey, setStorageAccount } from "../base/account-storage";
import {
  LOG_FILTER_LEVELS,
  LOG_MIN_LEVELS,
  PREF_CHANGE_EVENT,
  PREF_KEY_PREFIX,
  createToggle,
  getChoicePref,
  getPref,
  isAccountPref,
  migratePreferences,
  rescaleVoiceSensitivity,
  setPref,
  userMutedPrefName,
} from "./prefs";

// An account's preference is stored under the account signed in.
const keyOf = (name: string) => (isAccountPref(name) ? accountKey(`settings:${name}`)! : PREF_KEY_PREFIX + name);
const store = (name: string, raw: string) => localStorage.setItem(keyOf(name), raw);
const stored = (name: string) => localStorage.getItem(keyOf(name));
beforeEach(() => setStorageAccount({ host: "h.test", userId: 5 }));

function recordChanges(): string[] {
  const keys: string[] = [];
  const listener = (e: Event) => keys.push((e as CustomEvent<{ key: string }>).detail.key);
  const owner = new AbortController();
  window.addEventListener(PREF_CHANGE_EVENT, listener, { signal: owner.signal });
  onTestFinished(() => owner.abort());
  return keys;
}

describe("getPref", () => {
  it.each([
    ["nothing stored", "fontSize", null, 16],
    ["a stored number", "fontSize", "40", 40],
    ["a JSON string where a number is expected", "fontSize", '"12"', 16],
    ["plain text that is not JSON", "fontSize", "twelve", 16],
    ["JSON null, number default", "fontSize", "null", 16],
    ["JSON null, boolean default", "animateGifs", "null", true],
    ["JSON null, string default", "streamQuality", "null", "high"],
    ["a stored boolean", "animateGifs", "false", false],
    ["a stored string", "streamQuality", '"low"', "low"],
    ["a number where a boolean is expected", "compactMode", "0", false],
    ["a user's volume, nothing stored", "userVolume_3", null, 100],
    ["a user's volume", "userVolume_3", "40", 40],
    ["a user's mute, nothing stored", "userMuted_3", null, false],
    ["a sound's volume, nothing stored", "soundVolume:mention", null, 1],
  ] as const)("%s", (_label, name, raw, expected) => {
    if (raw !== null) store(name, raw);
    expect(getPref(name)).toBe(expected);
  });

  it("refuses a misspelt name and a value of another type", () => {
    const check = () => {
      // @ts-expect-error: no such preference
      getPref("fontSise");
      // @ts-expect-error: the font size is a number
      setPref("fontSize", "16");
      // @ts-expect-error: a user's mute is a switch
      setPref(userMutedPrefName(3), 1);
      const size: number = getPref("fontSize");
      const muted: boolean = getPref(userMutedPrefName(3));
      return [size, muted];
    };
    expect(check).toBeTypeOf("function");
  });

  it("gives the fallback when storage throws", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(getPref("fontSize")).toBe(16);
  });
});

describe("setPref", () => {
  it("stores JSON and announces every write synchronously, same value included", () => {
    const keys = recordChanges();
    setPref("fontSize", 18);
    setPref("fontSize", 18);
    expect(stored("fontSize")).toBe("18");
    expect(keys).toEqual(["fontSize", "fontSize"]);
  });

  it("lets a storage failure through and announces nothing", () => {
    const keys = recordChanges();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(() => setPref("fontSize", 18)).toThrow("quota");
    expect(keys).toEqual([]);
  });
});

describe("migratePreferences", () => {
  it.each([
    [95, 88],
    [90, 75],
    [85, 63],
    [80, 50],
    [97, 93],
    [100, 100],
    [60, 0],
    [10, 0],
  ])("rescales %d to %d", (old, rescaled) => {
    expect(rescaleVoiceSensitivity(old)).toBe(rescaled);
  });

  it("brings a fresh profile to version 2 with one event per write, in order", () => {
    const keys = recordChanges();
    migratePreferences();
    expect(keys).toEqual(["adaptiveVoiceSensitivity", "voiceSensitivity", "prefSchemaVersion"]);
    expect([stored("adaptiveVoiceSensitivity"), stored("voiceSensitivity"), stored("prefSchemaVersion")]).toEqual([
      "true",
      "88",
      "2",
    ]);
  });

  it("at version 1 only rescales the sensitivity", () => {
    store("prefSchemaVersion", "1");
    store("voiceSensitivity", "80");
    store("adaptiveVoiceSensitivity", "false");
    migratePreferences();
    expect(stored("voiceSensitivity")).toBe("50");
    expect(stored("adaptiveVoiceSensitivity")).toBe("false");
    expect(stored("prefSchemaVersion")).toBe("2");
  });

  it("treats a version stored as a string as 0 and a string sensitivity as 95", () => {
    store("prefSchemaVersion", '"1"');
    store("voiceSensitivity", '"70"');
    store("adaptiveVoiceSensitivity", "false");
    migratePreferences();
    expect(stored("adaptiveVoiceSensitivity")).toBe("true");
    expect(stored("voiceSensitivity")).toBe("88");
  });

  it.each(["2", "3"])("writes nothing at version %s", (version) => {
    const keys = recordChanges();
    store("prefSchemaVersion", version);
    store("voiceSensitivity", "80");
    migratePreferences();
    expect(keys).toEqual([]);
    expect(stored("voiceSensitivity")).toBe("80");
    expect(stored("prefSchemaVersion")).toBe(version);
    expect(localStorage.length).toBe(2);
  });

  it("a second start migrates nothing again", () => {
    store("voiceSensitivity", "90");
    migratePreferences();
    expect(stored("voiceSensitivity")).toBe("75");
    const keys = recordChanges();
    migratePreferences();
    expect(keys).toEqual([]);
    expect(stored("voiceSensitivity")).toBe("75");
  });

  it("keeps going when storage refuses every write", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(() => migratePreferences()).not.toThrow();
  });
});

describe("getChoicePref", () => {
  const MIN = LOG_MIN_LEVELS;
  const FILTER = LOG_FILTER_LEVELS;

  it("carries a plain-text legacy entry over to the prefixed place and keeps the legacy one", () => {
    localStorage.setItem("logs_min_level", "warn");
    expect(getChoicePref("logs_min_level", MIN)).toBe("warn");
    expect(stored("logs_min_level")).toBe('"warn"');
    expect(localStorage.getItem("logs_min_level")).toBe("warn");
  });

  it("reads a JSON legacy entry", () => {
    localStorage.setItem("logs_filter_level", '"error"');
    expect(getChoicePref("logs_filter_level", FILTER)).toBe("error");
  });

  it("ignores values outside the list", () => {
    store("logs_filter_level", '"verbose"');
    localStorage.setItem("logs_filter_level", "loud");
    expect(getChoicePref("logs_filter_level", FILTER)).toBe("all");
  });

  it("prefers a valid prefixed entry, the empty choice included", () => {
    store("logs_min_level", '""');
    localStorage.setItem("logs_min_level", "warn");
    expect(getChoicePref("logs_min_level", MIN)).toBe("");
  });
});

describe("createToggle", () => {
  it("flips on Space and click, reports each state, and goes quiet once the signal aborts", () => {
    const controller = new AbortController();
    const onChange = vi.fn();
    const toggle = createToggle(false, { signal: controller.signal, onChange });
    expect(toggle.className).toBe("toggle");
    expect(toggle.getAttribute("role")).toBe("switch");
    expect(toggle.getAttribute("tabindex")).toBe("0");
    expect(toggle.getAttribute("aria-checked")).toBe("false");

    const space = new KeyboardEvent("keydown", { key: " ", cancelable: true });
    toggle.dispatchEvent(space);
    expect(space.defaultPrevented).toBe(true);
    expect(onChange).toHaveBeenLastCalledWith(true);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(toggle.classList.contains("on")).toBe(true);

    toggle.click();
    expect(onChange).toHaveBeenLastCalledWith(false);
    expect(toggle.getAttribute("aria-checked")).toBe("false");

    toggle.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    controller.abort();
    toggle.click();
    toggle.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    expect(onChange).toHaveBeenCalledTimes(2);
  });

  it("starts on when asked", () => {
    const toggle = createToggle(true, { signal: new AbortController().signal, onChange: () => undefined });
    expect(toggle.className).toBe("toggle on");
    expect(toggle.getAttribute("aria-checked")).toBe("true");
  });
});
