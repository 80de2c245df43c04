// jsdom lays nothing out: a message list's container gets a viewport of the
// given height, a scroll height from its spacers and rendered items (61 px each),
// and a scroll position clamped to them, as soon as the list is put in `host`.
const ITEM_PX = 61;

const content = (container: HTMLElement): number => container.querySelectorAll(".virtual-content > *").length * ITEM_PX;

export function giveGeometry(container: HTMLElement, clientHeight = 600): void {
  let top = 0;
  Object.defineProperty(container, "clientHeight", { get: () => clientHeight });
  Object.defineProperty(container, "scrollHeight", {
    get: () =>
      [...container.children].reduce((s, c) => s + (parseFloat((c as HTMLElement).style.height) || 0), 0) +
      content(container),
  });
  Object.defineProperty(container, "scrollTop", {
    get: () => top,
    set: (v: number) => (top = Math.max(0, Math.min(v, container.scrollHeight - clientHeight))),
  });
}

/** Every list appended to `host` from now on gets its geometry before it renders. */
export function layOutListsIn(host: HTMLElement, clientHeight = 600): void {
  const append = host.append.bind(host);
  host.append = (...nodes: (Node | string)[]) => {
    for (const n of nodes) {
      const container = n instanceof HTMLElement ? n.querySelector<HTMLElement>(".messages-container") : null;
      if (container) giveGeometry(container, clientHeight);
    }
    append(...nodes);
  };
}
