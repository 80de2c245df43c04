// Element utilities: views build their elements through these, never from markup text.

export type Attributes = Record<string, string | number>;

export function createEl<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes?: Attributes,
  text?: string,
): HTMLElementTagNameMap[K];
export function createEl(tag: string, attributes?: Attributes, text?: string): HTMLElement;
export function createEl(tag: string, attributes: Attributes = {}, text?: string): HTMLElement {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "class") element.className = String(value);
    else element.setAttribute(name, String(value));
  }
  // An element that acts as a button is a Tab stop (see `installKeyboardActivation`).
  if (attributes.role === "button" && tag !== "button" && !("tabindex" in attributes)) element.tabIndex = 0;
  if (text !== undefined) element.textContent = text;
  return element;
}

/**
 * Enter and Space click the focused element that acts as a button without being
 * one (a row, a header), as they do a button. Returns the remover.
 */
export function installKeyboardActivation(doc: Document = document): () => void {
  const onKey = (e: KeyboardEvent): void => {
    if ((e.key !== "Enter" && e.key !== " ") || e.defaultPrevented || e.repeat) return;
    const target = e.target;
    if (!(target instanceof HTMLElement) || target.getAttribute("role") !== "button") return;
    if (target instanceof HTMLButtonElement || target.isContentEditable) return;
    e.preventDefault();
    target.click();
  };
  doc.addEventListener("keydown", onKey);
  return () => doc.removeEventListener("keydown", onKey);
}

export function setText(node: Node, text: string): void {
  node.textContent = text;
}

export function appendChildren(parent: Node, ...children: (Node | string)[]): void {
  for (const child of children) parent.appendChild(typeof child === "string" ? document.createTextNode(child) : child);
}

export function clearChildren(node: Node): void {
  while (node.firstChild) node.removeChild(node.firstChild);
}

export function query<E extends Element = HTMLElement>(selector: string, root: ParentNode = document): E | null {
  return root.querySelector<E>(selector);
}
