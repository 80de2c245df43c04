import { describe, expect, it } from "vitest";
import { exceedsPixelCap, imageSize, MAX_IMAGE_PIXELS } from "./image-size";

const bytes = (...parts: (string | number[])[]): Uint8Array =>
  Uint8Array.from(parts.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p)));
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const be16 = (n: number) => [(n >>> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >>> 8) & 255];
const le24 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255];

/** A PNG's signature and IHDR chunk: all a header needs to claim its size. */
const pngHeader = (width: number, height: number) =>
  bytes("\x89PNG\r\n\x1a\n", be32(13), "IHDR", be32(width), be32(height), [8, 6, 0, 0, 0], [0, 0, 0, 0]);
const gif = (width: number, height: number) => bytes("GIF89a", le16(width), le16(height), [0, 0, 0]);
/** A JPEG with an application segment, two stray bytes, then a progressive frame header. */
const jpeg = (width: number, height: number) =>
  bytes(
    [0xff, 0xd8],
    [0xff, 0xe1],
    be16(8),
    "Exif\0\0",
    [0x00, 0x11],
    [0xff, 0xff, 0xc2],
    be16(11),
    [8],
    be16(height),
    be16(width),
    [1, 1, 0x11, 0],
  );
const webpX = (width: number, height: number) =>
  bytes("RIFF", [0, 0, 0, 0], "WEBP", "VP8X", [10, 0, 0, 0], [0, 0, 0, 0], le24(width - 1), le24(height - 1));
const webpL = (width: number, height: number) => {
  const bits = ((width - 1) & 0x3fff) | (((height - 1) & 0x3fff) << 14);
  return bytes(
    "RIFF",
    [0, 0, 0, 0],
    "WEBP",
    "VP8L",
    [5, 0, 0, 0],
    [0x2f],
    [bits & 255, (bits >>> 8) & 255, (bits >>> 16) & 255, (bits >>> 24) & 255],
  );
};
const webpLossy = (width: number, height: number) =>
  bytes("RIFF", [0, 0, 0, 0], "WEBP", "VP8 ", [0, 0, 0, 0], [0, 0, 0], [0x9d, 0x01, 0x2a], le16(width), le16(height));

describe("picture sizes from the header", () => {
  it.each([
    ["PNG", pngHeader],
    ["GIF", gif],
    ["JPEG", jpeg],
    ["WebP (extended)", webpX],
    ["WebP (lossless)", webpL],
    ["WebP (lossy)", webpLossy],
  ])("reads a %s header, and refuses one over the cap", (_format, make) => {
    expect(imageSize(make(1200, 800))).toEqual({ width: 1200, height: 800 });
    expect(exceedsPixelCap(make(1200, 800))).toBe(false);
    expect(exceedsPixelCap(make(8000, 5000))).toBe(false);
    expect(exceedsPixelCap(make(8000, 5001))).toBe(true);
    expect(exceedsPixelCap(make(16000, 16000))).toBe(true);
  });

  it("caps at 40 million pixels", () => {
    expect(MAX_IMAGE_PIXELS).toBe(40_000_000);
  });

  it.each([
    ["a PNG cut before its size", pngHeader(1, 1).slice(0, 20), true],
    ["a JPEG without a frame header", bytes([0xff, 0xd8, 0xff, 0xda, 0, 2]), true],
    ["a WebP of an unknown chunk", bytes("RIFF", [0, 0, 0, 0], "WEBP", "ABCD", [0, 0, 0, 0]), true],
    ["text", bytes("just some text"), false],
    ["nothing", bytes(), false],
    ["an SVG", bytes("<svg xmlns='http://www.w3.org/2000/svg'/>"), false],
  ])("%s: refused %s", (_what, data, refused) => {
    expect(exceedsPixelCap(data)).toBe(refused);
  });
});
