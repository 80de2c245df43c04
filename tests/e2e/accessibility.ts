// The accessibility engine over what the client shows, and the keyboard's view of it.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "puppeteer-core";

const engine = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

/**
 * Rules left out, each with its reason. Everything else runs, contrast included,
 * and a serious or critical finding fails.
 */
export const LEFT_OUT: Record<string, string> = {
  // A desktop window, not a web document: it has no landmark layout, and the
  // engine's region rule asks every text to sit in a landmark.
  region: "a desktop window with no page landmarks",
  // Icons and meters name more than they show: a server's full name for its
  // initials, the link quality for the signal bars. The rule serves speaking the
  // visible words to voice control; the fuller name is what a screen reader needs.
  "label-content-name-mismatch": "icons named by what they stand for, not by their initials",
};

/** The serious and critical findings on the page as it is now, one line each. */
export async function seriousFindings(page: Page): Promise<string[]> {
  const loaded = await page.evaluate(() => "axe" in window);
  if (!loaded) await page.evaluate(engine);
  return page.evaluate(async (leftOut: string[]) => {
    type Result = {
      violations: {
        id: string;
        impact?: string | null;
        nodes: { target: unknown[]; failureSummary?: string }[];
      }[];
    };
    const run = (window as unknown as { axe: { run(c: unknown, o: unknown): Promise<Result> } }).axe.run;
    const result = await run(document, {
      resultTypes: ["violations"],
      rules: Object.fromEntries(leftOut.map((id) => [id, { enabled: false }])),
    });
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => {
        const nodes = v.nodes
          .slice(0, 4)
          .map((n) => `${n.target.join(" ")} (${(n.failureSummary ?? "").replace(/\s+/g, " ").slice(0, 160)})`);
        return `${v.id} (${v.impact}) at ${nodes.join(" | ")}`;
      });
  }, Object.keys(LEFT_OUT));
}

/** Where the focus is: a short name of the element, whether it shows a focus ring and lies inside the window. */
export function focusState(page: Page): Promise<{ at: string; visible: boolean; onScreen: boolean }> {
  return page.evaluate(() => {
    const e = document.activeElement as HTMLElement | null;
    if (!e || e === document.body) return { at: "body", visible: false, onScreen: false };
    const r = e.getBoundingClientRect();
    const style = getComputedStyle(e);
    const ring = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0;
    const at = e.dataset.testid ?? (e.getAttribute("aria-label") || e.textContent || e.tagName).trim().slice(0, 40);
    return {
      at,
      visible: ring || style.boxShadow !== "none" || e.matches(":focus-visible"),
      onScreen:
        r.width > 0 && r.height > 0 && r.right > 0 && r.bottom > 0 && r.left < innerWidth && r.top < innerHeight,
    };
  });
}

/**
 * Every visible text, placeholder, title and aria-label in the window, with the
 * Latin words in it (those of `names` left aside).
 */
export function latinWords(page: Page, names: readonly string[]): Promise<string[]> {
  // What users wrote and what stands for them: messages, initials in avatars and icons.
  const theirs =
    ".msg-text, .msg-reply-ref, .embed, .server-icon, .server-icon-sm, [class*='avatar'], .log-viewer, .invite-item__code";
  return page.evaluate(
    (allowed: string[], skip: string) => {
      const shown = (e: Element): boolean => {
        const r = e.getBoundingClientRect();
        const s = getComputedStyle(e);
        return r.width > 0 && r.height > 0 && s.visibility !== "hidden" && parseFloat(s.opacity) > 0;
      };
      const found = new Set<string>();
      const look = (where: string, text: string | null): void => {
        for (const word of (text ?? "").match(/[A-Za-z]{2,}/g) ?? [])
          if (!allowed.some((n) => n.toLowerCase() === word.toLowerCase())) found.add(`${word} — ${where}`);
      };
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const parent = n.parentElement;
        if (parent && !parent.closest(`script, style, ${skip}`) && shown(parent))
          look(`"${n.textContent!.trim().slice(0, 50)}"`, n.textContent);
      }
      for (const e of document.querySelectorAll("[placeholder], [title], [aria-label]")) {
        if (!shown(e) && !e.closest("[aria-modal]")) continue;
        for (const a of ["placeholder", "title", "aria-label"])
          look(`${a} of ${e.className || e.tagName}`, e.getAttribute(a));
      }
      return [...found].sort();
    },
    names as string[],
    theirs,
  );
}

/**
 * The lowest WCAG contrast of an element's text against its own background at
 * any point of it: every colour between the stops of its gradient is tried, each
 * laid over the background colour. The engine leaves text on gradients unjudged.
 */
export function lowestGradientContrast(page: Page, selector: string): Promise<number> {
  return page.$eval(selector, (e) => {
    const colours = (c: string): number[][] =>
      [...c.matchAll(/rgba?\(([^)]*)\)/g)].map((m) => {
        const [r, g, b, a = 1] = m[1]
          .split(/[\s,/]+/)
          .filter(Boolean)
          .map(Number);
        return [r, g, b, a];
      });
    const luminance = ([r, g, b]: number[]): number => {
      const lin = (v: number) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const style = getComputedStyle(e);
    const [base = [255, 255, 255, 1]] = colours(style.backgroundColor);
    const over = ([r, g, b, a]: number[]) => [r, g, b].map((v, i) => v * a + base[i] * base[3] * (1 - a));
    const stops = colours(style.backgroundImage);
    const points = stops.length === 0 ? [base] : [];
    for (let i = 0; i + 1 < stops.length; i++)
      for (let t = 0; t <= 1; t += 1 / 64) points.push(stops[i].map((v, k) => v + (stops[i + 1][k] - v) * t));
    if (stops.length === 1) points.push(stops[0]);
    const fg = luminance(colours(style.color)[0]);
    return Math.min(
      ...points.map((p) => {
        const [hi, lo] = [fg, luminance(over(p))].sort((a, b) => b - a);
        return (hi + 0.05) / (lo + 0.05);
      }),
    );
  });
}
