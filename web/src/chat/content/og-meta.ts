// The metadata of a linked page's head (title, description, picture, site name),
// read in one forward pass over its first characters.

/** Only this many characters of a page are read. */
export const OG_PARSE_CHARS = 50_000;

export interface OgMeta {
  title: string | null;
  description: string | null;
  image: string | null;
  siteName: string | null;
}

const NAMED_ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

/** Decodes the character references a page head uses in its texts. */
export function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, ref: string) => {
    if (ref[0] === "#") {
      const code = ref[1] === "x" || ref[1] === "X" ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
      return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? String.fromCodePoint(code) : whole;
    }
    return NAMED_ENTITIES[ref.toLowerCase()] ?? whole;
  });
}

const OG_KEYS = ["og:title", "og:description", "description", "og:image", "og:site_name"];
const SPACE = /\s/;

/**
 * One forward pass over the capped head: every character is passed once, so a
 * hostile page costs no more than its length (`steps`, the characters stepped
 * over). The first `meta` of each key and the first `title` win; a value whose
 * quote never closes ends the scan.
 */
export function scanOgHead(head: string): { values: Map<string, string>; title: string | null; steps: number } {
  const values = new Map<string, string>();
  let title: string | null = null;
  let i = 0;
  let steps = 0;
  const to = (next: number): void => {
    steps += next - i;
    i = next;
  };
  scan: while (i < head.length) {
    const lt = head.indexOf("<", i);
    if (lt < 0) break;
    to(lt + 1);
    let end = i;
    while (end < head.length && /[a-z]/i.test(head[end])) end++;
    const name = head.slice(i, end).toLowerCase();
    to(end);
    if (name === "title" && title === null) {
      const gt = head.indexOf(">", i);
      const close = gt < 0 ? -1 : head.indexOf("<", gt + 1);
      if (close < 0) break;
      if (head.slice(close, close + 8).toLowerCase() === "</title>") title = head.slice(gt + 1, close);
      to(close);
      continue;
    }
    if (name !== "meta" || !SPACE.test(head[i] ?? "")) continue;
    const attrs = new Map<string, string>();
    while (i < head.length && head[i] !== ">") {
      if (SPACE.test(head[i]) || head[i] === "/") {
        to(i + 1);
        continue;
      }
      let n = i;
      while (n < head.length && !/[\s=>/]/.test(head[n])) n++;
      const attr = head.slice(i, n).toLowerCase();
      to(n);
      while (i < head.length && SPACE.test(head[i])) to(i + 1);
      if (head[i] !== "=") {
        if (n === i && head[i] !== ">") to(i + 1);
        continue;
      }
      to(i + 1);
      while (i < head.length && SPACE.test(head[i])) to(i + 1);
      const quote = head[i];
      let value: string;
      if (quote === '"' || quote === "'") {
        const closing = head.indexOf(quote, i + 1);
        if (closing < 0) break scan;
        value = head.slice(i + 1, closing);
        to(closing + 1);
      } else {
        let v = i;
        while (v < head.length && !/[\s>]/.test(head[v])) v++;
        value = head.slice(i, v);
        to(v);
      }
      if (!attrs.has(attr)) attrs.set(attr, value);
    }
    const key = (attrs.get("property") ?? attrs.get("name"))?.toLowerCase();
    const content = attrs.get("content");
    if (key && content !== undefined && OG_KEYS.includes(key) && !values.has(key)) values.set(key, content);
  }
  return { values, title, steps };
}

/** The metadata of the first characters of a page. */
export function parseOgMeta(html: string): OgMeta {
  const { values, title } = scanOgHead(html.slice(0, OG_PARSE_CHARS));
  const value = (key: string): string | null => {
    const v = values.get(key);
    return v === undefined ? null : decodeEntities(v);
  };
  return {
    title: value("og:title") ?? (title !== null ? decodeEntities(title.trim()) : null),
    description: value("og:description") ?? value("description"),
    image: value("og:image"),
    siteName: value("og:site_name"),
  };
}
