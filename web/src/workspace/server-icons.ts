// What a server icon shows without an image: its initials and its colour.
import { DEFAULT_SERVER_ID } from "../link/stores/servers";

// Ё/ё lie outside А–Я/а–я in the code table, so they are named on their own.
const CAPITAL = /[A-ZА-ЯЁ]/g;
const LETTER_OR_DIGIT = /[A-Za-zА-Яа-яЁё0-9]/g;

export function serverInitials(name: string): string {
  if (name.trim() === "") return "?";
  const capitals = name.match(CAPITAL) ?? [];
  if (capitals.length >= 2) return capitals[0] + capitals[1];
  const letters = name.match(LETTER_OR_DIGIT) ?? [];
  if (letters.length === 0) return "?";
  return letters.slice(0, 2).join("").toUpperCase();
}

export function serverColour(id: number): string {
  if (id === DEFAULT_SERVER_ID) return "var(--accent-gradient, var(--accent))";
  return `hsl(${(id * 47) % 360}, 65%, 45%)`;
}
