// What the stand-in serves outside the REST API for the chat content: a small
// answer of the GIF search's v2 API under /gif/v2, Open Graph pages under /og,
// generated images under /media and attachment files under /uploads (under
// /uploads/delayed/<ms>/ a picture that takes that long to arrive). Every URL
// it hands out is on the host the request came to.
import type { IncomingMessage, ServerResponse } from "node:http";
import { deflateSync } from "node:zlib";

/** The API key the stand-in's GIF search accepts. */
export const GIF_API_KEY = "e2e-gif-key";

const GIF_TITLES = ["cat", "dog", "wave", "party", "rain", "sun"];

// ---- images ----

function crc32(bytes: Buffer): number {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function pngChunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** A gradient picture of the given hue. */
export function makePng(width: number, height: number, hue: number): Buffer {
  const rows: Buffer[] = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const t = (x + y) / (width + height);
      row[1 + x * 3] = Math.round(60 + 180 * t * ((hue >> 16) & 1));
      row[2 + x * 3] = Math.round(60 + 150 * (1 - t) * ((hue >> 8) & 1));
      row[3 + x * 3] = Math.round(90 + 160 * t * (hue & 1));
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", header),
    pngChunk("IDAT", deflateSync(Buffer.concat(rows))),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

// LZW without compression: 7-bit pixels, a clear code before the table would grow.
function gifImageData(pixels: number[]): Buffer {
  const codes: number[] = [];
  for (let i = 0; i < pixels.length; i++) {
    if (i % 126 === 0) codes.push(128);
    codes.push(pixels[i]);
  }
  codes.push(129);
  const out: number[] = [7];
  for (let i = 0; i < codes.length; i += 255) {
    const block = codes.slice(i, i + 255);
    out.push(block.length, ...block);
  }
  out.push(0);
  return Buffer.from(out);
}

/** An animated GIF of two frames: a bar moving across a coloured field. */
export function makeGif(width: number, height: number, seed: number): Buffer {
  const palette = Buffer.alloc(128 * 3);
  for (let i = 0; i < 128; i++) {
    palette[i * 3] = (i * 2 + seed * 40) & 255;
    palette[i * 3 + 1] = (200 - i + seed * 25) & 255;
    palette[i * 3 + 2] = (120 + i + seed * 60) & 255;
  }
  const screen = Buffer.alloc(7);
  screen.writeUInt16LE(width, 0);
  screen.writeUInt16LE(height, 2);
  screen[4] = 0xf6; // global colour table of 128 entries
  const parts: Buffer[] = [Buffer.from("GIF89a", "ascii"), screen, palette];
  parts.push(Buffer.from([0x21, 0xff, 0x0b, ...Buffer.from("NETSCAPE2.0"), 3, 1, 0, 0, 0]));
  for (let frame = 0; frame < 2; frame++) {
    parts.push(Buffer.from([0x21, 0xf9, 4, 0, 50, 0, 0, 0]));
    const descriptor = Buffer.alloc(10);
    descriptor[0] = 0x2c;
    descriptor.writeUInt16LE(width, 5);
    descriptor.writeUInt16LE(height, 7);
    parts.push(descriptor);
    const pixels: number[] = [];
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const bar = Math.abs(x - (frame ? width * 0.7 : width * 0.3)) < width / 10;
        pixels.push(bar ? 127 : Math.floor(((x + y) / (width + height)) * 100));
      }
    }
    parts.push(gifImageData(pixels));
  }
  parts.push(Buffer.from([0x3b]));
  return Buffer.concat(parts);
}

// ---- pages ----

const OG_PAGES: Record<string, string> = {
  article: `<!doctype html><html><head><title>fallback</title>
<meta property="og:title" content="Lighthouse keepers &amp; their logbooks">
<meta content="A century of weather notes, shipwreck reports and quiet evenings, kept in the logbooks of one small island's lighthouse." property="og:description">
<meta property="og:site_name" content="Harbour Gazette">
<meta property="og:image" content="/media/lighthouse.png">
</head><body>story</body></html>`,
  plain: `<!doctype html><html><head><title> Plain page title </title></head><body>x</body></html>`,
};

function send(response: ServerResponse, status: number, type: string, body: Buffer | string): void {
  response.writeHead(status, { "Content-Type": type });
  response.end(body);
}

function gifResults(origin: string, query: string | null): unknown {
  const found = GIF_TITLES.map((title, i) => ({ title, i })).filter(
    ({ title }) => query === null || title.includes(query.toLowerCase()),
  );
  return {
    results: found.map(({ title, i }) => ({
      id: `g${i}`,
      title,
      media_formats: {
        tinygif: { url: `${origin}/media/gif-${i}-small.gif` },
        gif: { url: `${origin}/media/gif-${i}.gif` },
      },
    })),
  };
}

/** Answers the request when its path is one of these; false lets the REST API have it. */
export function serveMedia(request: IncomingMessage, response: ServerResponse): boolean {
  const url = new URL(request.url ?? "/", "https://localhost");
  const path = url.pathname;
  const origin = `https://${request.headers.host ?? "localhost"}`;
  if (request.method !== "GET") return false;

  if (path === "/gif/v2/search" || path === "/gif/v2/featured") {
    if (url.searchParams.get("key") !== GIF_API_KEY) {
      send(response, 401, "application/json", JSON.stringify({ error: "bad key" }));
      return true;
    }
    const query = path.endsWith("search") ? (url.searchParams.get("q") ?? "") : null;
    send(response, 200, "application/json", JSON.stringify(gifResults(origin, query)));
    return true;
  }
  const og = /^\/og\/(\w+)$/.exec(path);
  if (og) {
    const page = OG_PAGES[og[1]];
    if (page) send(response, 200, "text/html; charset=utf-8", page);
    else send(response, 200, "application/json", "{}");
    return true;
  }
  const gif = /^\/media\/gif-(\d+)(-small)?\.gif$/.exec(path);
  if (gif) {
    const seed = Number(gif[1]);
    send(response, 200, "image/gif", gif[2] ? makeGif(120, 90, seed) : makeGif(240, 180, seed));
    return true;
  }
  // A picture that arrives late, so a page's items render before it loads.
  const delayed = /^\/uploads\/delayed\/(\d+)\/(\w+)\.png$/.exec(path);
  if (delayed) {
    const picture = makePng(280, 300, delayed[2].length % 7 || 5);
    const timer = setTimeout(() => send(response, 200, "image/png", picture), Math.min(Number(delayed[1]), 10_000));
    response.once("close", () => clearTimeout(timer));
    return true;
  }
  // A small file whose header describes a 16000 x 16000 picture.
  if (path === "/uploads/huge-header.png") {
    const header = Buffer.alloc(33);
    Buffer.from("\x89PNG\r\n\x1a\n", "latin1").copy(header);
    header.writeUInt32BE(13, 8);
    header.write("IHDR", 12, "latin1");
    header.writeUInt32BE(16000, 16);
    header.writeUInt32BE(16000, 20);
    header.set([8, 6, 0, 0, 0], 24);
    send(response, 200, "image/png", header);
    return true;
  }
  const png = /^\/(?:media|uploads)\/(\w+)\.png$/.exec(path);
  if (png) {
    const hue = png[1].length % 7 || 5;
    send(response, 200, "image/png", path.startsWith("/uploads") ? makePng(640, 360, hue) : makePng(320, 200, hue));
    return true;
  }
  if (path === "/uploads/animated.gif") {
    send(response, 200, "image/gif", makeGif(200, 150, 3));
    return true;
  }
  if (path === "/uploads/notes.txt") {
    send(response, 200, "text/plain", "Meeting notes\n");
    return true;
  }
  return false;
}
