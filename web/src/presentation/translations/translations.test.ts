import { describe, expect, it } from "vitest";
import { en } from "./en";
import { ru } from "./ru";

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

describe("translation tables", () => {
  it("hold the same keys in both languages", () => {
    expect(Object.keys(ru).sort()).toEqual(Object.keys(en).sort());
    expect(Object.keys(en)).toHaveLength(750);
  });

  it("use the same placeholders and the same spaces at either end", () => {
    for (const [key, english] of Object.entries(en)) {
      const russian = ru[key as keyof typeof en];
      expect({ key, placeholders: placeholders(russian) }).toEqual({ key, placeholders: placeholders(english) });
      expect({ key, lead: /^\s/.test(russian), tail: /\s$/.test(russian) }).toEqual({
        key,
        lead: /^\s/.test(english),
        tail: /\s$/.test(english),
      });
      expect(russian.trim(), key).not.toBe("");
    }
  });

  it("name keys as lower-case dotted words", () => {
    for (const key of Object.keys(en)) {
      const normal = /^[a-z0-9_]+(\.[a-z0-9_]+)+$/.test(key);
      const soundKey = /^settings\.sounds\.[a-zA-Z]+\.(label|desc)$/.test(key);
      expect(normal || soundKey, key).toBe(true);
    }
  });
});
