// The one confirm dialog of the workspace. It opens on Cancel, and stays open,
// busy, until the work it confirms has settled, so the work cannot be started twice.
import { CleanupScope } from "../../base/cleanup";
import { appendChildren, createEl, setText } from "../../base/dom";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { openOverlay } from "../../presentation/overlay";

export interface ConfirmOptions {
  title: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  onConfirm: () => void | Promise<void>;
  onCancel?: () => void;
  /** The opener's end: the dialog closes with it, so nothing is confirmed for a page that is gone. */
  signal?: AbortSignal;
}

/** Shows the dialog at once; returns the function that closes it. */
export function showConfirmDialog(options: ConfirmOptions): () => void {
  const scope = new CleanupScope();
  const overlay = createEl("div", { class: "modal-overlay visible", "data-testid": "confirm-dialog" });
  const modal = createEl("div", { class: "modal confirm-modal", role: "dialog", "aria-modal": "true" });
  const header = createEl("div", { class: "modal-header" });
  const closeButton = createEl("button", {
    class: "modal-close",
    type: "button",
    "aria-label": translate("common.close"),
    "data-testid": "confirm-close",
  });
  closeButton.appendChild(createIcon("x", 14));
  header.append(createEl("h2", {}, options.title), closeButton);
  const body = createEl("div", { class: "modal-body" });
  body.appendChild(createEl("p", { class: options.danger ? "modal-danger-text" : "modal-subtitle" }, options.message));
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

  let working = false;
  const close = (): void => scope.destroy();
  // Once confirmed, only the settled work closes the dialog.
  const dismiss = (): void => {
    if (working || scope.isDestroyed) return;
    close();
    options.onCancel?.();
  };
  const start = (): void => {
    if (working || scope.isDestroyed) return;
    working = true;
    cancel.disabled = true;
    confirm.disabled = true;
    setText(confirm, translate("modal.working"));
    let result: void | Promise<void>;
    try {
      result = options.onConfirm();
    } catch {
      close();
      return;
    }
    if (result instanceof Promise) result.then(close, close);
    else close();
  };
  scope.onEvent(cancel, "click", dismiss);
  scope.onEvent(closeButton, "click", dismiss);
  scope.onEvent(confirm, "click", start);
  // A held key that opened the dialog repeats into it: a repeat presses no button here.
  scope.onEvent(
    overlay,
    "keydown",
    (e) => {
      const key = e as KeyboardEvent;
      if (key.repeat && (key.key === "Enter" || key.key === " ")) key.preventDefault();
    },
    { capture: true },
  );
  // The safe choice has the focus: confirming takes a deliberate move to its button.
  openOverlay(scope, { backdrop: overlay, box: modal, onClose: dismiss, focus: () => cancel.focus() });
  scope.endWith(options.signal);
  return close;
}
