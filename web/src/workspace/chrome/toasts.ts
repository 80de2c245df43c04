// The page's toast host: at most five notices at once, the oldest giving way.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import type { ToastKind } from "../../base/toast";

export const MAX_TOASTS = 5;
export const DEFAULT_TOAST_MS = 5000;
const FADE_OUT_MS = 400;

export interface ToastHost {
  mount(container: HTMLElement): void;
  destroy(): void;
  show(text: string, level?: ToastKind, durationMs?: number): void;
  clear(): void;
}

export function createToastHost(): ToastHost {
  const scope = new CleanupScope();
  const element = createEl("div", { class: "toast-container", "data-testid": "toast-container" });
  // Each shown toast with the scope of its timer and frame; a fading one is no longer here.
  const live = new Map<HTMLElement, CleanupScope>();
  let mounted = false;

  function dismiss(toast: HTMLElement): void {
    const own = live.get(toast);
    if (own === undefined) return;
    own.destroy();
    live.delete(toast);
    toast.classList.remove("show");
    const fade = scope.child();
    const finish = (): void => {
      fade.destroy();
      toast.remove();
    };
    fade.onEvent(toast, "transitionend", finish, { once: true });
    fade.onTimeout(finish, FADE_OUT_MS);
  }

  return {
    mount(container) {
      if (scope.isDestroyed) return;
      container.appendChild(element);
      mounted = true;
    },
    show(text, level = "info", durationMs = DEFAULT_TOAST_MS) {
      // Nothing is kept for later: a toast before the host is mounted is dropped.
      if (!mounted || scope.isDestroyed) return;
      while (live.size >= MAX_TOASTS) dismiss(live.keys().next().value as HTMLElement);
      const toast = createEl(
        "div",
        { class: `toast toast-${level}`, "data-testid": "toast", role: level === "error" ? "alert" : "status" },
        text,
      );
      element.appendChild(toast);
      const own = scope.child();
      live.set(toast, own);
      own.onTimeout(() => dismiss(toast), durationMs);
      own.onFrame(() => toast.classList.add("show"));
    },
    clear() {
      for (const toast of [...live.keys()]) dismiss(toast);
    },
    destroy() {
      live.clear();
      scope.destroy();
      element.remove();
    },
  };
}
