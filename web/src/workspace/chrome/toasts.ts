// The page's toast host: at most five notices at once, the oldest giving way.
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
  const element = createEl("div", { class: "toast-container", "data-testid": "toast-container" });
  const live = new Map<HTMLElement, ReturnType<typeof setTimeout>>();
  const fading = new Map<HTMLElement, ReturnType<typeof setTimeout>>();

  function finish(toast: HTMLElement): void {
    const timer = fading.get(toast);
    if (timer !== undefined) clearTimeout(timer);
    fading.delete(toast);
    toast.remove();
  }

  function dismiss(toast: HTMLElement): void {
    const timer = live.get(toast);
    if (timer === undefined) return;
    clearTimeout(timer);
    live.delete(toast);
    toast.classList.remove("show");
    toast.addEventListener("transitionend", () => finish(toast), { once: true });
    fading.set(
      toast,
      setTimeout(() => finish(toast), FADE_OUT_MS),
    );
  }

  return {
    mount(container) {
      container.appendChild(element);
    },
    show(text, level = "info", durationMs = DEFAULT_TOAST_MS) {
      while (live.size >= MAX_TOASTS) dismiss(live.keys().next().value as HTMLElement);
      const toast = createEl(
        "div",
        { class: `toast toast-${level}`, "data-testid": "toast", role: level === "error" ? "alert" : "status" },
        text,
      );
      element.appendChild(toast);
      live.set(
        toast,
        setTimeout(() => dismiss(toast), durationMs),
      );
      requestAnimationFrame(() => toast.classList.add("show"));
    },
    clear() {
      for (const toast of [...live.keys()]) dismiss(toast);
    },
    destroy() {
      for (const timer of [...live.values(), ...fading.values()]) clearTimeout(timer);
      live.clear();
      fading.clear();
      element.remove();
    },
  };
}
