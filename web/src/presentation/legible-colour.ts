// A colour the server chose (a role's) shown as text: its lightness moved away
// from the ground until it reads at 4.5:1, its hue and saturation kept.

const MIN_CONTRAST = 4.5;
const HEX = /^#[0-9a-f]{6}$/i;

type Rgb = [number, number, number];

const rgbOf = (hex: string): Rgb => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255) as Rgb;
const hexOf = (rgb: Rgb): string =>
  `#${rgb
    .map((c) =>
      Math.round(Math.min(1, Math.max(0, c)) * 255)
        .toString(16)
        .padStart(2, "0"),
    )
    .join("")}`;

function luminance([r, g, b]: Rgb): number {
  const f = (c: number): number => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
}

export function contrast(a: string, b: string): number {
  const [x, y] = [luminance(rgbOf(a)), luminance(rgbOf(b))];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

function toHsl([r, g, b]: Rgb): Rgb {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  const h = max === r ? (g - b) / d + (g < b ? 6 : 0) : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return [h / 6, s, l];
}

function fromHsl([h, s, l]: Rgb): Rgb {
  if (s === 0) return [l, l, l];
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const channel = (t: number): number => {
    const u = (t + 1) % 1;
    if (u < 1 / 6) return p + (q - p) * 6 * u;
    if (u < 1 / 2) return q;
    if (u < 2 / 3) return p + (q - p) * (2 / 3 - u) * 6;
    return p;
  };
  return [channel(h + 1 / 3), channel(h), channel(h - 1 / 3)];
}

/**
 * `colour` (#rrggbb) as text on each of `grounds` (#rrggbb): unchanged when it reads
 * already, else lighter on a dark ground or darker on a light one. Anything else
 * (a theme's token, which each theme makes legible itself) is returned as it is.
 */
export function legibleOn(colour: string, grounds: readonly string[]): string {
  const usable = grounds.filter((g) => HEX.test(g));
  if (!HEX.test(colour) || usable.length === 0) return colour;
  const reads = (c: string): boolean => usable.every((g) => contrast(c, g) >= MIN_CONTRAST);
  if (reads(colour)) return colour;
  const dark = usable.every((g) => luminance(rgbOf(g)) < 0.18);
  const [h, s, l] = toHsl(rgbOf(colour));
  for (let step = 1; step <= 100; step++) {
    const next = hexOf(fromHsl([h, s, dark ? Math.min(1, l + step / 100) : Math.max(0, l - step / 100)]));
    if (reads(next)) return next;
  }
  return dark ? "#ffffff" : "#000000";
}

let cached: { key: string; grounds: string[] } | null = null;

/** The grounds names are read on in the current theme: the page's two main backgrounds. */
function themeGrounds(): string[] {
  const root = document.documentElement;
  const key = `${document.body.className}|${root.getAttribute("style") ?? ""}`;
  if (cached?.key !== key) {
    const style = getComputedStyle(document.body);
    cached = { key, grounds: ["--bg-primary", "--bg-secondary"].map((n) => style.getPropertyValue(n).trim()) };
  }
  return cached.grounds;
}

/** A person's colour for their name: legible on the theme's grounds. */
export function nameColour(colour: string): string {
  return legibleOn(colour, themeGrounds());
}
