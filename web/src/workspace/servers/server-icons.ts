// What a server icon shows without an image: its initials and its colour.
import { DEFAULT_SERVER_ID } from "../../link/stores/servers";
import { nameInitials } from "../../presentation/avatar";

export function serverInitials(name: string): string {
  return nameInitials(name, "?");
}

export function serverColour(id: number): string {
  if (id === DEFAULT_SERVER_ID) return "var(--accent-gradient, var(--accent))";
  // Dark enough for the white initials at 4.5:1 on every hue.
  return `hsl(${(id * 47) % 360}, 65%, 30%)`;
}
