import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";

const STYLES = join(__dirname, "../../styles");
const sheet = readdirSync(STYLES)
  .filter((name) => name.endsWith(".css"))
  .sort()
  .map((name) => readFileSync(join(STYLES, name), "utf8"))
  .join("\n")
  .replace(/\/\*[\s\S]*?\*\//g, "");

const defined = new Set([...sheet.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));

describe("style sheet", () => {
  it("defines the 72 design tokens on the root", () => {
    const rootBlock = /:root\s*\{([^}]*)\}/.exec(sheet)?.[1] ?? "";
    expect([...rootBlock.matchAll(/(--[\w-]+)\s*:/g)]).toHaveLength(72);
  });

  it("defines every variable it reads without a fallback", () => {
    const bare = [...sheet.matchAll(/var\((--[\w-]+)\s*\)/g)].map((m) => m[1]);
    expect(bare.filter((name) => !defined.has(name))).toEqual([]);
  });

  it.each(["--danger", "--text-primary", "--text-secondary", "--accent-glow", "--border-color"])(
    "maps %s, which views read but no theme sets, to a defined colour",
    (name) => {
      expect(defined.has(name)).toBe(true);
    },
  );
});

describe("root hooks", () => {
  const root = document.documentElement;
  const onBody = (name: string): string => getComputedStyle(document.body).getPropertyValue(name).replace(/\s/g, "");

  beforeEach(() => {
    const style = document.createElement("style");
    style.textContent = sheet;
    document.body.append(style);
  });

  it("large font wins over the inline font size", () => {
    root.style.setProperty("--font-size", "13px");
    expect(getComputedStyle(root).getPropertyValue("--font-size").trim()).toBe("13px");
    root.classList.add("large-font");
    expect(getComputedStyle(root).getPropertyValue("--font-size").trim()).toBe("18px");
    document.body.style.setProperty("--font-size", "12px");
    expect(onBody("--font-size")).toBe("18px");
  });

  it.each([
    ["theme-neon-glow", "#ffffff", "rgba(255,255,255,.15)"],
    ["theme-dark", "#ffffff", "rgba(255,255,255,.15)"],
    ["theme-midnight", "#ffffff", "rgba(255,255,255,.15)"],
    ["theme-light", "#000000", "rgba(0,0,0,.15)"],
    ["theme-custom", "#ffffff", "rgba(255,255,255,.15)"],
  ])("high contrast holds under %s", (theme, text, active) => {
    document.body.className = theme;
    document.body.style.setProperty("--bg-active", "#123456");
    root.classList.add("high-contrast");
    expect(onBody("--text-normal")).toBe(text);
    expect(onBody("--bg-active")).toBe(active);
    root.classList.remove("high-contrast");
    expect(onBody("--bg-active")).toBe("#123456");
  });
});
