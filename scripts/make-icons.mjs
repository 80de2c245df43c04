// Draws the application icon (a light "Z" on a dark rounded square) into
// config/icons: 32x32.png, 128x128.png and icon.ico (16 to 256 pixels, PNG-packed).
import { writeFileSync } from "node:fs";
import { crc32, deflateSync } from "node:zlib";

function draw(size) {
  const px = Buffer.alloc(size * size * 4);
  const r = size * 0.22;
  const s = 4; // supersampling per axis
  const stroke = 0.13;
  // The "Z": top bar, diagonal, bottom bar, in unit coordinates.
  const inZ = (u, v) => {
    const top = v > 0.26 && v < 0.26 + stroke && u > 0.27 && u < 0.73;
    const bottom = v > 0.74 - stroke && v < 0.74 && u > 0.27 && u < 0.73;
    const t = (v - 0.26) / 0.48;
    const cx = 0.73 - t * 0.46;
    const diag = v >= 0.26 && v <= 0.74 && Math.abs(u - cx) < stroke * 0.62;
    return top || bottom || diag;
  };
  const inSquare = (x, y) => {
    const dx = Math.max(r - x, 0, x - (size - r));
    const dy = Math.max(r - y, 0, y - (size - r));
    return dx * dx + dy * dy <= r * r;
  };
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let cover = 0, glyph = 0;
      for (let sy = 0; sy < s; sy++) {
        for (let sx = 0; sx < s; sx++) {
          const fx = x + (sx + 0.5) / s, fy = y + (sy + 0.5) / s;
          if (!inSquare(fx, fy)) continue;
          cover++;
          if (inZ(fx / size, fy / size)) glyph++;
        }
      }
      const a = cover / (s * s);
      const g = cover ? glyph / cover : 0;
      const bg = [0x1e, 0x1f, 0x2b], fg = [0x8b, 0x9c, 0xff];
      const i = (y * size + x) * 4;
      for (let c = 0; c < 3; c++) px[i + c] = Math.round(bg[c] * (1 - g) + fg[c] * g);
      px[i + 3] = Math.round(a * 255);
    }
  }
  return px;
}

function png(size) {
  const px = draw(size);
  const raw = Buffer.alloc((size * 4 + 1) * size);
  for (let y = 0; y < size; y++) px.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td) >>> 0);
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function ico(sizes) {
  const images = sizes.map(png);
  const header = Buffer.alloc(6 + 16 * sizes.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(sizes.length, 4);
  let offset = header.length;
  sizes.forEach((size, i) => {
    const e = 6 + 16 * i;
    header[e] = size >= 256 ? 0 : size;
    header[e + 1] = size >= 256 ? 0 : size;
    header.writeUInt16LE(1, e + 4);
    header.writeUInt16LE(32, e + 6);
    header.writeUInt32LE(images[i].length, e + 8);
    header.writeUInt32LE(offset, e + 12);
    offset += images[i].length;
  });
  return Buffer.concat([header, ...images]);
}

const dir = new URL("../config/icons/", import.meta.url);
writeFileSync(new URL("32x32.png", dir), png(32));
writeFileSync(new URL("128x128.png", dir), png(128));
writeFileSync(new URL("icon.ico", dir), ico([16, 24, 32, 48, 64, 256]));
