// A view built as the page's are, that can forget to take out what it put into
// the body: its own element, or the popup its button opens.
import { CleanupScope } from "../base/cleanup";
import type { View } from "../base/view";

export interface LeakyView extends View {
  open(): void;
  popup: HTMLElement;
}

export function createLeakyView(forgets: { element?: boolean; popup?: boolean }): LeakyView {
  const scope = new CleanupScope();
  const element = document.createElement("div");
  const button = document.createElement("button");
  element.appendChild(button);
  const popup = document.createElement("div");
  scope.onEvent(button, "click", () => document.body.appendChild(popup));
  if (!forgets.popup) scope.addCleanup(() => popup.remove());
  return {
    mount(container) {
      container.appendChild(element);
    },
    open: () => button.click(),
    destroy() {
      scope.destroy();
      if (!forgets.element) element.remove();
    },
    popup,
  };
}
