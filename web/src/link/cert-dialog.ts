// Asks the user whether to trust the service host's new certificate. The dialog
// only reports the choice; the caller carries it out and destroys the dialog.
import { CleanupScope } from "../base/cleanup";
import { appendChildren, createEl } from "../base/dom";
import { translate, type TranslationKey } from "../presentation/i18n";
import { createIcon } from "../presentation/icons";
import { isTopLayer, openOverlay } from "../presentation/overlay";

export interface CertMismatchModalOptions {
  host: string;
  storedFingerprint: string;
  newFingerprint: string;
  /** The saved trust was damaged: the dialog says so. */
  trustLost?: boolean;
  onAccept: () => void;
  onReject: () => void;
}

export function createCertMismatchModal(options: CertMismatchModalOptions): {
  mount(parent: HTMLElement): void;
  destroy(): void;
} {
  let scope: CleanupScope | null = null;
  let overlay: HTMLElement | null = null;

  // Every value comes from the network: set as text, never as markup.
  function row(labelKey: TranslationKey, value: string, valueClass: string): HTMLElement {
    const element = createEl("div", { class: "cert-row" });
    appendChildren(
      element,
      createEl("span", { class: "cert-label" }, translate(labelKey)),
      valueEl(value || translate("modal.cert.unknown"), valueClass),
    );
    return element;
  }

  // A fingerprint breaks only between its hex pairs, after a colon.
  function valueEl(text: string, valueClass: string): HTMLElement {
    const el = createEl("span", { class: valueClass });
    if (!valueClass.includes("cert-fingerprint")) {
      el.textContent = text;
      return el;
    }
    text.split(":").forEach((pair, i, pairs) => {
      el.append(i < pairs.length - 1 ? `${pair}:` : pair);
      if (i < pairs.length - 1) el.append(document.createElement("wbr"));
    });
    return el;
  }

  function destroy(): void {
    scope?.destroy();
    scope = null;
    overlay?.remove();
    overlay = null;
  }

  function mount(parent: HTMLElement): void {
    destroy();
    scope = new CleanupScope();
    overlay = createEl("div", { class: "modal-overlay visible", "data-testid": "cert-mismatch-modal" });
    const modal = createEl("div", { class: "modal cert-modal", role: "dialog", "aria-modal": "true" });

    const header = createEl("div", { class: "modal-header" });
    const close = createEl("button", {
      class: "modal-close",
      type: "button",
      "aria-label": translate("common.close"),
    });
    close.appendChild(createIcon("x", 14));
    appendChildren(header, createEl("h2", {}, translate("modal.cert.title")), close);

    const body = createEl("div", { class: "modal-body" });
    const warning = createEl("div", { class: "cert-warning" });
    warning.appendChild(createIcon("triangle-alert", 24));
    const details = createEl("div", { class: "cert-details" });
    appendChildren(
      details,
      row("modal.cert.row.host", options.host, "cert-value"),
      row("modal.cert.row.previous", options.storedFingerprint, "cert-value cert-fingerprint"),
      row("modal.cert.row.current", options.newFingerprint, "cert-value cert-fingerprint"),
    );
    appendChildren(
      body,
      warning,
      createEl("div", { class: "cert-title" }, translate("modal.cert.changed_title")),
      createEl("p", { class: "cert-desc" }, translate("modal.cert.description")),
      ...(options.trustLost ? [createEl("p", { class: "cert-desc" }, translate("modal.cert.trust_lost"))] : []),
      details,
    );

    const footer = createEl("div", { class: "modal-footer" });
    const reject = createEl("button", { class: "btn-ghost", type: "button" }, translate("modal.cert.disconnect"));
    const accept = createEl("button", { class: "btn-danger", type: "button" }, translate("modal.cert.accept"));
    appendChildren(footer, reject, accept);

    appendChildren(modal, header, body, footer);
    overlay.appendChild(modal);

    // One choice per dialog: a second click (a double click, or a reject after the
    // accept) would accept or connect twice before the caller has destroyed it.
    let chosen = false;
    const choose = (choice: () => void): void => {
      if (chosen) return;
      chosen = true;
      for (const button of [accept, reject, close]) button.disabled = true;
      choice();
    };
    const onReject = (): void => choose(() => options.onReject());
    // Trust is given only from the top: never by a click or key meant for a layer drawn over the dialog.
    scope.onEvent(accept, "click", () => {
      if (overlay && isTopLayer(overlay)) choose(() => options.onAccept());
    });
    scope.onEvent(reject, "click", onReject);
    scope.onEvent(close, "click", onReject);
    // Escape and a click beside it are the safe choice, Disconnect, which also has the focus.
    openOverlay(scope, { backdrop: overlay, box: modal, onClose: onReject, parent, focus: () => reject.focus() });
  }

  return { mount, destroy };
}
