import { describe, expect, it } from "vitest";
import { contrast, legibleOn } from "./legible-colour";

const hue = (hex: string): number => {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  const h = max === r ? (g - b) / d + (g < b ? 6 : 0) : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return (h * 60) % 360;
};

describe("a server's role colour as text", () => {
  it.each([
    ["a dark red on the dark grounds", "#992d22", ["#313338", "#2b2d31"]],
    ["a pale yellow on the light grounds", "#f1c40f", ["#ffffff", "#f2f3f5"]],
    ["a mid blue on a dark one", "#3498db", ["#313338"]],
    ["a grey on the light ground", "#95a5a6", ["#ffffff"]],
  ])("%s reads at 4.5:1 on every ground, its hue kept", (_, colour, grounds) => {
    const shown = legibleOn(colour, grounds);
    for (const g of grounds) expect(contrast(shown, g)).toBeGreaterThanOrEqual(4.5);
    expect(Math.abs(hue(shown) - hue(colour))).toBeLessThan(4);
  });

  it("leaves a colour that reads, and a theme's token, as they are", () => {
    expect(legibleOn("#2ecc71", ["#313338"])).toBe("#2ecc71");
    expect(legibleOn("var(--role-owner)", ["#313338"])).toBe("var(--role-owner)");
  });
});
