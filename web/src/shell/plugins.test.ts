import { describe, expect, it } from "vitest";
import { toBase64 } from "./plugins";

describe("toBase64", () => {
  it.each([0, 1, 2, 3, 0x8000, 0x8000 + 1, 100_000])("encodes %i bytes as the standard form", (length) => {
    const bytes = new Uint8Array(length).map((_, i) => i % 251);
    expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });
});
