// What a service, a peer or a page sends, through the page's parsers over generated
// input: the Open Graph scanner, the message text renderer and the paste sanitiser
// never throw, stay bounded, and let no markup out that came in as text.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { propertyOptions } from "../../testing/property-runs";
import { sanitizePastedHtml } from "../composer/markdown";
import { OG_PARSE_CHARS, parseOgMeta, scanOgHead } from "./og-meta";
import { renderMessagePreview, renderMessageText } from "./text";

// Pieces that hostile input is made of: markup, entities, quotes, markdown marks,
// links (some with javascript:), mentions, blanks and astral characters.
const PIECES = [
  "<",
  ">",
  "</",
  "/>",
  "<meta ",
  'property="og:title" ',
  "name='description' ",
  "content=",
  '"',
  "'",
  "<title>",
  "</title>",
  "<!--",
  "-->",
  "<script>",
  "</script>",
  "<img src=x onerror=alert(1)>",
  "<a href='javascript:alert(1)'>",
  "<svg onload=alert(1)>",
  "<b>",
  "</b>",
  '<b style="color:red" title=t>',
  "<code class=c>",
  "<i id=q>",
  "<style>",
  "<iframe src=//x>",
  "&amp;",
  "&lt;",
  "&gt;",
  "&#60;",
  "&#x3c;",
  "&#999999999;",
  "&",
  "**",
  "*",
  "~~",
  "`",
  "```",
  "> ",
  "\n",
  "\r\n",
  " ",
  "\t",
  "@alice",
  "https://example.com/a?b=<c>",
  'http://x.example/"onmouseover=',
  "javascript:alert(1)",
  "😀",
  "\u202e",
  "text",
];

const hostile = fc
  .array(fc.oneof(fc.constantFrom(...PIECES), fc.string({ maxLength: 6 })), { maxLength: 60 })
  .map((p) => p.join(""));

// What each renderer may build, and nothing else.
const RENDERED = new Set(["A", "STRONG", "EM", "CODE", "SPAN", "DIV", "PRE", "BUTTON", "BLOCKQUOTE", "BR", "DEL", "S"]);
const PASTED = new Set(["STRONG", "B", "EM", "I", "S", "STRIKE", "DEL", "CODE", "BR", "BLOCKQUOTE"]);

function elementsOf(root: Node): Element[] {
  const out: Element[] = [];
  const walk = (node: Node) =>
    node.childNodes.forEach((child) => {
      if (child.nodeType === Node.ELEMENT_NODE) out.push(child as Element);
      walk(child);
    });
  walk(root);
  return out;
}

const textLength = (nodes: Node[]) => nodes.reduce((n, node) => n + (node.textContent ?? "").length, 0);

describe("page parsers over generated hostile input", () => {
  it("the Open Graph scanner never throws, and its values and work stay bounded", () => {
    fc.assert(
      fc.property(hostile, fc.nat({ max: 3 }), (html, repeat) => {
        const page = html.repeat(repeat + 1);
        const meta = parseOgMeta(page);
        for (const value of Object.values(meta))
          if (value !== null) expect(value.length).toBeLessThanOrEqual(OG_PARSE_CHARS);
        const { steps } = scanOgHead(page.slice(0, OG_PARSE_CHARS));
        expect(steps).toBeLessThanOrEqual(4 * Math.min(page.length, OG_PARSE_CHARS) + 16);
      }),
      propertyOptions(0x0c6, 150),
    );
  });

  it("the message renderer builds only its own elements, links only http(s), and shows markup as text", () => {
    fc.assert(
      fc.property(hostile, (text) => {
        for (const rendered of [renderMessageText(text), renderMessagePreview(text)]) {
          for (const el of elementsOf(rendered)) {
            expect(RENDERED).toContain(el.tagName);
            for (const attr of el.getAttributeNames()) expect(attr).not.toMatch(/^on/i);
            if (el.tagName === "A") expect(el.getAttribute("href") ?? "").toMatch(/^https?:\/\//);
          }
          // Every "<" of the text is still text: none became an element.
          const angles = (text.match(/</g) ?? []).length;
          expect((rendered.textContent ?? "").split("<").length - 1).toBe(angles);
        }
      }),
      propertyOptions(0x7e47, 120),
    );
  });

  it("the paste sanitiser keeps only the editor's vocabulary, no attribute but the quote's class, and no more text than came in", () => {
    fc.assert(
      fc.property(hostile, (html) => {
        const nodes = sanitizePastedHtml(html);
        const holder = document.createElement("div");
        holder.append(...nodes);
        for (const el of elementsOf(holder)) {
          expect(PASTED).toContain(el.tagName);
          expect(el.getAttributeNames().filter((a) => !(el.tagName === "BLOCKQUOTE" && a === "class"))).toEqual([]);
        }
        // Text that came in escaped stays text: an escaped "<b>" is no element.
        const escaped = sanitizePastedHtml(html.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;"));
        expect(escaped.every((n) => n.nodeType === Node.TEXT_NODE || n.nodeName === "BR")).toBe(true);
        expect(textLength(nodes)).toBeLessThanOrEqual(html.length);
      }),
      propertyOptions(0x9a57e, 100),
    );
  });
});
