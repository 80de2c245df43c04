// A picture's size in pixels read from its header, before anything decodes it: a
// small file can describe a huge picture, whose decoding would hold the page. The
// engine recognises a format by its bytes, whatever type the server names, so the
// format is told from the bytes too.

/** Pictures larger than this many pixels are refused (about 8000 × 5000). */
export const MAX_IMAGE_PIXELS = 40_000_000;

export interface ImageSize {
  width: number;
  height: number;
}

const u16be = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];
const u16le = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8);
const u24le = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
const u32be = (b: Uint8Array, at: number) => ((b[at] << 24) >>> 0) + ((b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]);
const ascii = (b: Uint8Array, at: number, text: string) =>
  b.length >= at + text.length && [...text].every((c, i) => b[at + i] === c.charCodeAt(0));

function pngSize(b: Uint8Array): ImageSize | null {
  if (b.length < 24 || !ascii(b, 12, "IHDR")) return null;
  return { width: u32be(b, 16), height: u32be(b, 20) };
}

function gifSize(b: Uint8Array): ImageSize | null {
  if (b.length < 10) return null;
  return { width: u16le(b, 6), height: u16le(b, 8) };
}

// The start-of-frame markers: baseline, progressive, lossless and arithmetic.
const JPEG_FRAMES = new Set([0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf]);

function jpegSize(b: Uint8Array): ImageSize | null {
  let at = 2;
  while (at + 4 <= b.length) {
    // Bytes between segments are skipped to the next marker, as the decoder does.
    if (b[at] !== 0xff) {
      at++;
      continue;
    }
    const marker = b[at + 1];
    if (marker === 0xff) {
      at++; // fill byte
      continue;
    }
    // Markers without a length: the start, restarts and the end.
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    if (marker === 0xd9 || marker === 0xda) return null; // the picture data before any frame header
    const length = u16be(b, at + 2);
    if (length < 2) return null;
    if (JPEG_FRAMES.has(marker)) {
      if (at + 9 > b.length) return null;
      return { width: u16be(b, at + 7), height: u16be(b, at + 5) };
    }
    at += 2 + length;
  }
  return null;
}

function webpSize(b: Uint8Array): ImageSize | null {
  if (ascii(b, 12, "VP8X") && b.length >= 30) return { width: u24le(b, 24) + 1, height: u24le(b, 27) + 1 };
  if (ascii(b, 12, "VP8L") && b.length >= 25 && b[20] === 0x2f) {
    const bits = (b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24)) >>> 0;
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (ascii(b, 12, "VP8 ") && b.length >= 30) return { width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff };
  return null;
}

/**
 * For the bytes of a PNG, JPEG, GIF or WebP picture, its size, or "unreadable" when
 * its header does not say it; null for the bytes of anything else.
 */
export function imageSize(bytes: Uint8Array): ImageSize | "unreadable" | null {
  const b = bytes;
  let size: ImageSize | null;
  if (ascii(b, 0, "\x89PNG\r\n\x1a\n")) size = pngSize(b);
  else if (ascii(b, 0, "GIF87a") || ascii(b, 0, "GIF89a")) size = gifSize(b);
  else if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) size = jpegSize(b);
  else if (ascii(b, 0, "RIFF") && ascii(b, 8, "WEBP")) size = webpSize(b);
  else return null;
  return size ?? "unreadable";
}

/** Whether the bytes are a picture of one of those formats larger than the cap, or one whose size cannot be read. */
export function exceedsPixelCap(bytes: Uint8Array, cap = MAX_IMAGE_PIXELS): boolean {
  const size = imageSize(bytes);
  if (size === null) return false;
  return size === "unreadable" || size.width * size.height > cap;
}
