// The one confirm dialog of the workspace.
import { appendChildren, createEl } from "../../base/dom";
import { translate } from "../../presentation/i18n";

export interface ConfirmOptions {
  title: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  onConfirm: () => void | Promise<void>;
  onCancel?: () => void;
}

/** Shows the dialog at once; returns the function that closes it. */
export function showConfirmDialog(options: ConfirmOptions): () => void {
  const overlay = createEl("div", { class: "modal-overlay visible", "data-testid": "confirm-dialog" });
  const modal = createEl("div", { class: "modal confirm-modal", role: "dialog", "aria-modal": "true" });
  const header = createEl("div", { class: "modal-header" });
  header.appendChild(createEl("h2", {}, options.title));
  const body = createEl("div", { class: "modal-body" });
  body.appendChild(createEl("p", { class: "modal-subtitle" }, options.message));
  const cancel = createEl(
    "button",
    { class: "btn-modal-cancel", type: "button", "data-testid": "confirm-cancel" },
    options.cancelLabel ?? translate("modal.cancel"),
  );
  const confirm = createEl(
    "button",
    {
      class: options.danger ? "btn-danger" : "btn-modal-confirm",
      type: "button",
      "data-testid": "confirm-ok",
    },
    options.confirmLabel ?? translate("modal.confirm"),
  );
  const footer = createEl("div", { class: "modal-footer" });
  appendChildren(footer, cancel, confirm);
  appendChildren(modal, header, body, footer);
  overlay.appendChild(modal);

  let closed = false;
  const onKey = (e: KeyboardEvent): void => {
    if (e.key === "Escape") dismiss();
  };
  const close = (): void => {
    if (closed) return;
    closed = true;
    document.removeEventListener("keydown", onKey);
    overlay.remove();
  };
  const dismiss = (): void => {
    if (closed) return;
    close();
    options.onCancel?.();
  };
  cancel.addEventListener("click", dismiss);
  overlay.addEventListener("click", (e) => {
    if (e.target === overlay) dismiss();
  });
  confirm.addEventListener("click", () => {
    confirm.disabled = true;
    close();
    void Promise.resolve()
      .then(options.onConfirm)
      .catch(() => undefined);
  });
  document.addEventListener("keydown", onKey);
  document.body.appendChild(overlay);
  confirm.focus();
  return close;
}
