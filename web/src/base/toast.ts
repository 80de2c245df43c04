// The toast hook: any module raises a notice; the main page's host shows it.
// Without a registered host (connect page) toasts are dropped silently.

export type ToastKind = "info" | "success" | "error";

export interface ToastHandler {
  show(text: string, kind: ToastKind, durationMs?: number): void;
}

let handler: ToastHandler | null = null;

export function setToastHandler(next: ToastHandler): void {
  handler = next;
}

export function clearToastHandler(): void {
  handler = null;
}

export function showToast(text: string, kind: ToastKind = "info", durationMs?: number): void {
  handler?.show(text, kind, durationMs);
}
