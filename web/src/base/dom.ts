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
  if (text !== undefined) element.textContent = text;
  return element;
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
