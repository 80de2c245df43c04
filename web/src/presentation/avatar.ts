// What a badge shows without a picture: the initials of server icons and
// profiles, the ink that reads on an avatar's background, and the colour of the
// connected overlay's server badge, from its name. Other avatars' colours follow
// what they stand for: a person's is their role's (link/person-colour.ts), a
// server icon's comes from its id (workspace/servers/server-icons.ts).

export const BADGE_PALETTE = [
  "#5865f2",
  "#57f287",
  "#fee75c",
  "#eb459e",
  "#ed4245",
  "#f0b232",
  "#2ecc71",
  "#e74c3c",
] as const;

/** A colour of the palette, the same for the same text on every machine. */
export function badgeColour(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  // |−2³¹| is 2³¹, which is 0 mod 8.
  return BADGE_PALETTE[Math.abs(h) % BADGE_PALETTE.length];
}

const luminance = (hex: string): number => {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};

/**
 * White or near-black, whichever reads better on `background`: a #rrggbb colour, or
 * a role colour token, whose ink each theme gives beside it; others get white.
 */
export function inkOn(background: string): string {
  if (background.startsWith("var(--role-")) return "var(--role-ink, #111214)";
  if (!/^#[0-9a-f]{6}$/i.test(background)) return "#fff";
  const l = luminance(background);
  return 1.05 / (l + 0.05) >= (l + 0.05) / 0.05 ? "#fff" : "#111214";
}

// Ё/ё lie outside А–Я/а–я in the code table, so they are named on their own.
const CAPITAL = /[A-ZА-ЯЁ]/g;
const LETTER_OR_DIGIT = /[A-Za-zА-Яа-яЁё0-9]/g;

/** The first two capitals, else the first two letters or digits upper-cased; `blank` when there are none. */
export function nameInitials(name: string | null | undefined, blank: string): string {
  if (!name || name.trim() === "") return blank;
  const capitals = name.match(CAPITAL) ?? [];
  if (capitals.length >= 2) return capitals[0] + capitals[1];
  const letters = name.match(LETTER_OR_DIGIT) ?? [];
  if (letters.length === 0) return blank;
  return letters.slice(0, 2).join("").toUpperCase();
}
