// The editor's DOM work: the caret and ranges, inserting at the caret, line
// breaks that end a formatted run, the inline toggles, and keeping the caret in view.
const FORMAT_TAGS = new Set(["STRONG", "B", "EM", "I", "S", "STRIKE", "DEL", "CODE"]);
/** Elements that mean the same format: the engine's Ctrl+B writes `b`, our toolbar `strong`. */
const ALIKE: Record<string, readonly string[]> = {
  STRONG: ["STRONG", "B"],
  EM: ["EM", "I"],
  S: ["S", "STRIKE", "DEL"],
};

export function editorRange(editor: HTMLElement): Range | null {
  const selection = document.getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  const range = selection.getRangeAt(0);
  return editor.contains(range.commonAncestorContainer) ? range : null;
}

export function select(range: Range): void {
  const selection = document.getSelection();
  if (!selection) return;
  selection.removeAllRanges();
  selection.addRange(range);
}

export function placeCaretAtEnd(editor: HTMLElement): void {
  const range = document.createRange();
  range.selectNodeContents(editor);
  range.collapse(false);
  select(range);
}

// Ranges lay out only in a real engine.
const rangeRect = (range: Range): DOMRect | null =>
  typeof range.getBoundingClientRect === "function" ? range.getBoundingClientRect() : null;

function rectOf(node: Node): DOMRect | null {
  if (node.nodeType === Node.ELEMENT_NODE) return (node as Element).getBoundingClientRect();
  const range = document.createRange();
  range.selectNodeContents(node);
  range.collapse(false);
  return rangeRect(range);
}

const empty = (r: DOMRect | null): boolean => !r || (r.top === 0 && r.bottom === 0);

/** Scrolls the editor so that the caret's line is inside it. */
export function scrollCaretIntoView(editor: HTMLElement): void {
  const range = editorRange(editor);
  if (!range) return;
  let rect = rangeRect(range);
  if (empty(rect)) {
    const { startContainer: c, startOffset: at } = range;
    const before = c.nodeType === Node.ELEMENT_NODE && at > 0 ? c.childNodes[at - 1] : null;
    rect = before ? rectOf(before) : rectOf(c);
  }
  if (!rect || empty(rect)) return;
  const box = editor.getBoundingClientRect();
  if (rect.bottom > box.bottom) editor.scrollTop += rect.bottom - box.bottom;
  else if (rect.top < box.top) editor.scrollTop -= box.top - rect.top;
}

/** Replaces the selection (or puts at the end) with `nodes`, the caret after the last. */
export function insertNodes(editor: HTMLElement, nodes: Node[]): boolean {
  let range = editorRange(editor);
  if (!range) {
    placeCaretAtEnd(editor);
    range = editorRange(editor);
  }
  if (!range || nodes.length === 0) return false;
  range.deleteContents();
  const last = nodes[nodes.length - 1];
  const fragment = document.createDocumentFragment();
  fragment.append(...nodes);
  range.insertNode(fragment);
  range.setStartAfter(last);
  range.collapse(true);
  select(range);
  scrollCaretIntoView(editor);
  return true;
}

/** Shift+Enter: a `br` at the caret that ends any bold, italic, strike or code run. */
export function insertLineBreak(editor: HTMLElement): boolean {
  const range = editorRange(editor);
  if (!range) return false;
  range.collapse(false);
  let outer: Element | null = null;
  for (let n: Node | null = range.startContainer; n && n !== editor; n = n.parentNode) {
    if (n.nodeType === Node.ELEMENT_NODE && FORMAT_TAGS.has((n as Element).tagName)) outer = n as Element;
  }
  const br = document.createElement("br");
  let anchor: Text | null = null;
  if (outer) {
    const tail = document.createRange();
    tail.setStart(range.startContainer, range.startOffset);
    tail.setEnd(outer, outer.childNodes.length);
    const moved = tail.extractContents();
    outer.after(br);
    if ((moved.textContent ?? "").length > 0) {
      const copy = document.createElement(outer.tagName.toLowerCase());
      for (const a of Array.from(outer.attributes)) copy.setAttribute(a.name, a.value);
      copy.append(moved);
      br.after(copy);
    } else {
      anchor = document.createTextNode("\u200b");
      br.after(anchor);
    }
    if ((outer.textContent ?? "") === "") outer.remove();
  } else {
    range.insertNode(br);
    const next = br.nextSibling;
    if (next && next.nodeType === Node.TEXT_NODE && next.textContent === "") next.remove();
  }
  if (!anchor && !br.nextSibling) br.after(document.createElement("br"));
  const caret = document.createRange();
  if (anchor) caret.setStart(anchor, 1);
  else caret.setStartAfter(br);
  caret.collapse(true);
  select(caret);
  const rect = rangeRect(caret);
  const after = br.nextSibling;
  if (empty(rect) && !anchor && after?.nodeType === Node.ELEMENT_NODE) {
    const box = editor.getBoundingClientRect();
    const r = (after as Element).getBoundingClientRect();
    if (r.bottom > box.bottom) editor.scrollTop += r.bottom - box.bottom;
  } else scrollCaretIntoView(editor);
  return true;
}

/**
 * Bold, italic, strike, code or quote on the selection: removed when an element
 * of the same format (`b` or `strong` alike) encloses it, else added.
 */
export function toggleInlineFormat(editor: HTMLElement, tag: string, saved: Range | null): boolean {
  let range = editorRange(editor);
  if ((!range || range.collapsed) && saved) {
    select(saved);
    range = editorRange(editor);
  }
  if (!range || range.collapsed) return false;
  const upper = tag.toUpperCase();
  const alike = ALIKE[upper] ?? [upper];
  let enclosing: Element | null = null;
  for (let n: Node | null = range.commonAncestorContainer; n && n !== editor; n = n.parentNode) {
    if (n.nodeType === Node.ELEMENT_NODE && alike.includes((n as Element).tagName)) {
      enclosing = n as Element;
      break;
    }
  }
  if (enclosing) unwrap(enclosing, range);
  else {
    const el = document.createElement(tag);
    if (tag === "blockquote") el.className = "msg-editor-quote";
    el.append(range.extractContents());
    range.insertNode(el);
    const inner = document.createRange();
    inner.selectNodeContents(el);
    select(inner);
  }
  return true;
}

function unwrap(enclosing: Element, range: Range): void {
  const all = document.createRange();
  all.selectNodeContents(enclosing);
  const coversAll =
    range.compareBoundaryPoints(Range.START_TO_START, all) <= 0 &&
    range.compareBoundaryPoints(Range.END_TO_END, all) >= 0;
  if (coversAll) {
    enclosing.replaceWith(...Array.from(enclosing.childNodes));
    return;
  }
  const after = document.createRange();
  after.setStart(range.endContainer, range.endOffset);
  after.setEnd(enclosing, enclosing.childNodes.length);
  const tail = after.extractContents();
  const selected = range.extractContents();
  const tailEl = enclosing.cloneNode(false) as Element;
  tailEl.append(tail);
  enclosing.after(selected, tailEl);
  if (!tailEl.textContent) tailEl.remove();
  if (!enclosing.textContent) enclosing.remove();
}

/** The caret position under a point of the window, when it lies in the editor. */
export function caretAtPoint(editor: HTMLElement, x: number, y: number): Range | null {
  const range = typeof document.caretRangeFromPoint === "function" ? document.caretRangeFromPoint(x, y) : null;
  return range && editor.contains(range.startContainer) ? range : null;
}

/**
 * Moves the editor's range `from` to the caret `to` (a drag inside the editor);
 * false when `to` lies inside `from`, where the text already is.
 */
export function moveRange(editor: HTMLElement, from: Range, to: Range): boolean {
  if (
    from.collapsed ||
    (from.compareBoundaryPoints(Range.START_TO_START, to) <= 0 && from.compareBoundaryPoints(Range.END_TO_END, to) >= 0)
  )
    return false;
  // A marker holds the drop point while the moved text leaves its place.
  const marker = document.createTextNode("");
  to.insertNode(marker);
  const moved = from.extractContents();
  const last = moved.lastChild;
  marker.before(moved);
  const caret = document.createRange();
  if (last) caret.setStartAfter(last);
  else caret.setStartBefore(marker);
  marker.remove();
  caret.collapse(true);
  select(caret);
  editor.normalize();
  return true;
}
