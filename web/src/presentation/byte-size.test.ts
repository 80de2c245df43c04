import { afterEach, describe, expect, it } from "vitest";
import { formatByteSize } from "./byte-size";
import { setLanguage } from "./i18n";

afterEach(() => setLanguage("en"));

describe("byte sizes", () => {
  it.each([
    ["en", 1023, "1023 B"],
    ["en", 1024, "1.0 KB"],
    ["en", 1536, "1.5 KB"],
    ["en", 5 * 1024 ** 2, "5.0 MB"],
    ["en", 3 * 1024 ** 3, "3.00 GB"],
    // Each language's own decimal mark.
    ["ru", 1023, "1023 Б"],
    ["ru", 9933, "9,7 КБ"],
    ["ru", 5 * 1024 ** 2, "5,0 МБ"],
    ["ru", 3.5 * 1024 ** 3, "3,50 ГБ"],
  ])("in %s, %d bytes read %s", (language, bytes, text) => {
    setLanguage(language);
    expect(formatByteSize(bytes)).toBe(text);
  });
});
