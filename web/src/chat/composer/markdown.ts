// The editor shows bold, italic, strike-through, code and quotes formatted; what
// leaves it is markdown. These convert both ways and sanitise pasted HTML.
import DOMPurify from "dompurify";

const WRAP: Record<string, string> = {
  STRONG: "**",
  B: "**",
  EM: "*",
  I: "*",
  S: "~~",
  STRIKE: "~~",
  DEL: "~~",
  CODE: "`",
};
const STRONG = new Set(["STRONG", "B"]);
const EMPH = new Set(["EM", "I"]);

/** `open`: the markers of the enclosing elements; `<b>` inside `<strong>` adds none. */
function childrenToMarkdown(node: Node, open: ReadonlySet<string> = new Set()): string {
  let out = "";
  node.childNodes.forEach((c) => (out += nodeToMarkdown(c, open)));
  return out;
}

function nodeToMarkdown(node: Node, open: ReadonlySet<string>): string {
  if (node.nodeType === Node.TEXT_NODE) return (node.textContent ?? "").replace(/\u200b/g, "").replace(/\u00a0/g, " ");
  if (node.nodeType !== Node.ELEMENT_NODE) return "";
  const el = node as Element;
  const tag = el.tagName;
  if (tag === "BR") return "\n";
  if (tag === "BLOCKQUOTE") {
    const lines = childrenToMarkdown(el, open).split("\n");
    if (lines[lines.length - 1] === "") lines.pop();
    return lines.map((l) => `> ${l}`).join("\n") + "\n";
  }
  const marker = WRAP[tag];
  if (!marker || open.has(marker)) return childrenToMarkdown(el, open);
  const inner = new Set(open).add(marker);
  // Bold around a lone italic child (or the reverse) is three asterisks.
  if ((STRONG.has(tag) || EMPH.has(tag)) && el.childNodes.length === 1) {
    const only = el.firstChild as Element;
    const other = STRONG.has(tag) ? "*" : "**";
    if (only.nodeType === Node.ELEMENT_NODE && !open.has(other) && (STRONG.has(tag) ? EMPH : STRONG).has(only.tagName))
      return `***${childrenToMarkdown(only, inner.add(other))}***`;
  }
  return `${marker}${childrenToMarkdown(el, inner)}${marker}`;
}

export function editorToMarkdown(editor: Node): string {
  return childrenToMarkdown(editor).trim();
}

const INLINE_RE = /\*\*\*(.+?)\*\*\*|\*\*(.+?)\*\*|\*(.+?)\*|~~(.+?)~~|`([^`]+)`/;

export function renderInlineMarkdown(text: string): DocumentFragment {
  const fragment = document.createDocumentFragment();
  let rest = text;
  for (let match = INLINE_RE.exec(rest); match; match = INLINE_RE.exec(rest)) {
    if (match.index > 0) fragment.append(rest.slice(0, match.index));
    const [, triple, double, single, tilde, code] = match;
    if (triple !== undefined) {
      const strong = document.createElement("strong");
      const em = document.createElement("em");
      em.append(renderInlineMarkdown(triple));
      strong.append(em);
      fragment.append(strong);
    } else if (code !== undefined) {
      const el = document.createElement("code");
      el.textContent = code;
      fragment.append(el);
    } else {
      const tag = double !== undefined ? "strong" : single !== undefined ? "em" : "s";
      const el = document.createElement(tag);
      el.append(renderInlineMarkdown((double ?? single ?? tilde)!));
      fragment.append(el);
    }
    rest = rest.slice(match.index + match[0].length);
  }
  if (rest) fragment.append(rest);
  return fragment;
}

export function markdownToEditor(text: string): DocumentFragment {
  const fragment = document.createDocumentFragment();
  const lines = text.split("\n");
  lines.forEach((line, i) => {
    const quote = line.startsWith("> ");
    if (i > 0 && !quote && !lines[i - 1].startsWith("> ")) fragment.append(document.createElement("br"));
    if (quote) {
      const q = document.createElement("blockquote");
      q.className = "msg-editor-quote";
      q.append(renderInlineMarkdown(line.slice(2)));
      fragment.append(q);
    } else {
      fragment.append(renderInlineMarkdown(line));
    }
  });
  return fragment;
}

const KEEP = new Set(["STRONG", "B", "EM", "I", "S", "STRIKE", "DEL", "CODE"]);
const DROP = new Set([
  "SCRIPT",
  "STYLE",
  "HEAD",
  "META",
  "LINK",
  "NOSCRIPT",
  "SVG",
  "MATH",
  "TEMPLATE",
  "IFRAME",
  "OBJECT",
  // Raw-text containers: their content is markup the source never showed as such.
  "XMP",
  "NOEMBED",
  "NOFRAMES",
  "PLAINTEXT",
  "TITLE",
]);
const BLOCK = new Set([
  "P",
  "DIV",
  "LI",
  "UL",
  "OL",
  "H1",
  "H2",
  "H3",
  "H4",
  "H5",
  "H6",
  "PRE",
  "ARTICLE",
  "SECTION",
  "HEADER",
  "FOOTER",
  "MAIN",
  "NAV",
  "ASIDE",
]);

// What the first pass lets through: the kept and block elements (so the walk
// below still sees the structure), no attributes at all.
const PURIFY_TAGS = [...KEEP, "BLOCKQUOTE", "BR", ...BLOCK].map((t) => t.toLowerCase());
// Elements whose content goes with them. DOMPurify's own list, but a table's
// header row is text the user copied, so it is unwrapped like the other cells.
const PURIFY_DROP_CONTENT = [
  ...[...DROP].map((t) => t.toLowerCase()),
  "annotation-xml",
  "audio",
  "colgroup",
  "desc",
  "foreignobject",
  "mi",
  "mn",
  "mo",
  "ms",
  "mtext",
  "selectedcontent",
  "video",
];

/** DOMPurify's pass over the pasted HTML, as an inert fragment; null where it cannot run. */
function purify(html: string): DocumentFragment | null {
  if (!DOMPurify.isSupported) return null;
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS: PURIFY_TAGS,
    ALLOWED_ATTR: [],
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    FORBID_CONTENTS: PURIFY_DROP_CONTENT,
    KEEP_CONTENT: true,
    RETURN_DOM_FRAGMENT: true,
  });
}

/** Pasted HTML past this size is first cut to what a message can hold. */
const BOUND_FROM = 16_384;

/**
 * A large paste, parsed inert by the engine, cut after the text a message can hold
 * and stripped of every attribute (none survives the walk anyway): what the
 * sanitiser then walks is bounded by the message limit, not by the page copied.
 */
function boundedHtml(html: string, maxText: number): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  const body = doc.body;
  for (const el of body.querySelectorAll("style, script, template")) el.remove();
  const walker = doc.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  let seen = 0;
  while (walker.nextNode()) {
    seen += walker.currentNode.textContent?.length ?? 0;
    if (seen <= maxText) continue;
    for (let n: Node | null = walker.currentNode; n && n !== body; n = n.parentNode)
      while (n.nextSibling) n.nextSibling.remove();
    break;
  }
  for (const el of body.querySelectorAll("*")) for (const name of el.getAttributeNames()) el.removeAttribute(name);
  return body.innerHTML;
}

/**
 * Pasted HTML down to the editor's vocabulary. DOMPurify goes first; the walk
 * then applies the editor's own rules to what is left. Every element kept is a
 * fresh one (no attribute or handler survives); the source is parsed inert,
 * never attached. A blank between two inline siblings stays as one blank.
 */
export function sanitizePastedHtml(html: string, maxText = Infinity): Node[] {
  const bounded = html.length > BOUND_FROM ? boundedHtml(html, maxText) : html;
  const source: Node = purify(bounded) ?? new DOMParser().parseFromString(bounded, "text/html").body;
  const out = document.createElement("div");
  const walk = (source: Node, target: Node): void => {
    source.childNodes.forEach((node) => {
      if (node.nodeType === Node.TEXT_NODE) {
        const text = node.textContent ?? "";
        if (text.trim() === "") {
          // Keep one blank between inline content; drop layout white space.
          const prev = node.previousSibling;
          const next = node.nextSibling;
          const inline = (n: Node | null) =>
            n !== null &&
            (n.nodeType === Node.TEXT_NODE ||
              (n.nodeType === Node.ELEMENT_NODE &&
                !BLOCK.has((n as Element).tagName) &&
                (n as Element).tagName !== "BR"));
          if (inline(prev) && inline(next) && !text.includes("\n")) target.appendChild(document.createTextNode(" "));
          return;
        }
        target.appendChild(document.createTextNode(text));
        return;
      }
      if (node.nodeType !== Node.ELEMENT_NODE) return;
      const tag = (node as Element).tagName.toUpperCase();
      if (DROP.has(tag)) return;
      if (tag === "BR") {
        target.appendChild(document.createElement("br"));
      } else if (KEEP.has(tag)) {
        const el = document.createElement(tag.toLowerCase());
        walk(node, el);
        target.appendChild(el);
      } else if (tag === "BLOCKQUOTE") {
        const el = document.createElement("blockquote");
        el.className = "msg-editor-quote";
        walk(node, el);
        target.appendChild(el);
      } else if (BLOCK.has(tag)) {
        if (target.childNodes.length > 0) target.appendChild(document.createElement("br"));
        walk(node, target);
      } else {
        walk(node, target);
      }
    });
  };
  walk(source, out);
  while (out.firstChild?.nodeName === "BR") out.firstChild.remove();
  while (out.lastChild?.nodeName === "BR") out.lastChild.remove();
  return [...out.childNodes];
}

/** Code points, so an astral emoji counts as one. */
export const codePointLength = (text: string): number => Array.from(text).length;
