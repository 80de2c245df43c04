// Message text to document nodes: fenced code blocks with a copy button, quote
// lines, inline marks, links and mentions. Every piece of the text ends up in a
// text node; nothing of a message is ever read as markup.
import { createEl } from "../../base/dom";
import { isHttpUrl } from "./urls";

export const MENTION_RE = /@(\w+)/g;
export const URL_RE = /https?:\/\/[^\s<>"']+/g;
export const INLINE_MARKDOWN_RE =
  /\*\*\*([^\r\n]+?)\*\*\*|\*\*([^\r\n]+?)\*\*|\*([^\r\n]+?)\*|~~([^\r\n]+?)~~|`([^`]+)`/g;
export const CODE_BLOCK_RE = /```([\s\S]*?)```/g;
export const INLINE_CODE_RE = /`([^`]+)`/g;

export const COPY_FEEDBACK_MS = 2000;
// Marks nested deeper than this are shown as their text: every level is at least
// two characters shorter, but a hostile line should not cost thousands of frames.
const MAX_MARK_DEPTH = 24;

/** Links and mentions only (system lines). */
export function renderLinks(text: string): DocumentFragment {
  const out = document.createDocumentFragment();
  appendLinks(out, text);
  return out;
}

function appendLinks(parent: Node, text: string): void {
  let last = 0;
  for (const match of text.matchAll(URL_RE)) {
    const at = match.index ?? 0;
    appendMentions(parent, text.slice(last, at));
    const link = match[0];
    if (isHttpUrl(link)) {
      const a = createEl("a", { class: "msg-link", href: link, target: "_blank", rel: "noopener noreferrer" }, link);
      parent.appendChild(a);
    } else {
      parent.appendChild(document.createTextNode(link));
    }
    last = at + link.length;
  }
  appendMentions(parent, text.slice(last));
}

function appendMentions(parent: Node, text: string): void {
  if (!text) return;
  let last = 0;
  for (const match of text.matchAll(MENTION_RE)) {
    const at = match.index ?? 0;
    if (at > last) parent.appendChild(document.createTextNode(text.slice(last, at)));
    parent.appendChild(createEl("span", { class: "mention" }, match[0]));
    last = at + match[0].length;
  }
  if (last < text.length) parent.appendChild(document.createTextNode(text.slice(last)));
}

type AppendText = (parent: Node, text: string) => void;

/** `leaf` renders the text between marks: links and mentions, or mentions alone. */
function appendInline(parent: Node, text: string, leaf: AppendText = appendLinks, depth = 0): void {
  if (depth > MAX_MARK_DEPTH) {
    leaf(parent, text);
    return;
  }
  let last = 0;
  // A fresh expression per level: the global one keeps its position between calls.
  const re = new RegExp(INLINE_MARKDOWN_RE.source, "g");
  for (const match of text.matchAll(re)) {
    const at = match.index ?? 0;
    leaf(parent, text.slice(last, at));
    const [, boldItalic, bold, italic, strike, code] = match;
    if (boldItalic !== undefined) {
      const strong = createEl("strong");
      const em = createEl("em");
      appendInline(em, boldItalic, leaf, depth + 1);
      strong.appendChild(em);
      parent.appendChild(strong);
    } else if (code !== undefined) {
      parent.appendChild(createEl("code", {}, code));
    } else {
      const tag = bold !== undefined ? "strong" : italic !== undefined ? "em" : "s";
      const el = createEl(tag);
      appendInline(el, (bold ?? italic ?? strike) as string, leaf, depth + 1);
      parent.appendChild(el);
    }
    last = at + match[0].length;
  }
  leaf(parent, text.slice(last));
}

function quotePrefix(line: string): number {
  if (line.startsWith("> ")) return 2;
  if (line.startsWith("&gt; ")) return 5;
  return 0;
}

function renderLines(piece: string): HTMLElement {
  const block = createEl("div", { class: "msg-text" });
  const lines = piece.split("\n");
  let previousQuote = false;
  lines.forEach((line, i) => {
    const prefix = quotePrefix(line);
    const quote = prefix > 0;
    if (i > 0 && !quote && !previousQuote) block.appendChild(createEl("br"));
    if (quote) {
      const q = createEl("blockquote", { class: "msg-quote" });
      appendInline(q, line.slice(prefix));
      block.appendChild(q);
    } else {
      appendInline(block, line);
    }
    previousQuote = quote;
  });
  return block;
}

function copyButton(code: string): HTMLButtonElement {
  const button = createEl("button", { class: "msg-codeblock-copy", type: "button" }, "Copy");
  let timer: ReturnType<typeof setTimeout> | undefined;
  const show = (label: string): void => {
    button.textContent = label;
    clearTimeout(timer);
    timer = setTimeout(() => (button.textContent = "Copy"), COPY_FEEDBACK_MS);
  };
  button.addEventListener("click", () => {
    let write: Promise<void>;
    try {
      write = navigator.clipboard.writeText(code);
    } catch (e) {
      write = Promise.reject(e);
    }
    write.then(
      () => show("Copied!"),
      () => show("Failed"),
    );
  });
  return button;
}

function renderCode(piece: string): HTMLElement {
  let code = piece.startsWith("\n") ? piece.slice(1) : piece;
  if (code.endsWith("\n")) code = code.slice(0, -1);
  const wrap = createEl("div", { class: "msg-codeblock-wrap" });
  wrap.append(createEl("pre", { class: "msg-codeblock" }, code), copyButton(code));
  return wrap;
}

/** The full rendering of a message's text. */
export function renderMessageText(text: string): DocumentFragment {
  const out = document.createDocumentFragment();
  const pieces = text.split("```");
  pieces.forEach((raw, i) => {
    if (i % 2 === 1) {
      out.appendChild(renderCode(raw));
      return;
    }
    let piece = i > 0 && raw.startsWith("\n") ? raw.slice(1) : raw;
    if (i === pieces.length - 1) piece = piece.trimEnd();
    if (piece.trim() === "") return;
    out.appendChild(renderLines(piece));
  });
  return out;
}

/**
 * A message as one line of a result list: the inline marks and mentions as in
 * the message, a code block as inline code, quote marks dropped and line breaks
 * as blanks. Links stay text: the whole row is what a click chooses.
 */
export function renderMessagePreview(text: string): DocumentFragment {
  const out = document.createDocumentFragment();
  const pieces: DocumentFragment[] = [];
  text.split("```").forEach((raw, i) => {
    const piece = document.createDocumentFragment();
    if (i % 2 === 1) {
      const code = raw.replace(/\s+/g, " ").trim();
      if (code) piece.appendChild(createEl("code", {}, code));
    } else {
      const lines = raw
        .split("\n")
        .map((line) => line.slice(quotePrefix(line)).trim())
        .filter((line) => line !== "");
      lines.forEach((line, n) => {
        if (n > 0) piece.appendChild(document.createTextNode(" "));
        appendInline(piece, line, appendMentions);
      });
    }
    if (piece.hasChildNodes()) pieces.push(piece);
  });
  pieces.forEach((piece, i) => {
    if (i > 0) out.appendChild(document.createTextNode(" "));
    out.appendChild(piece);
  });
  return out;
}
