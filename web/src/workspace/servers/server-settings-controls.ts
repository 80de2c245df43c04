// Small form pieces the server settings' tabs share.
import type { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { errorText } from "../../base/error-text";
import { translate } from "../../presentation/i18n";
import type { ErrorLine } from "../../presentation/setting-rows";
import { SAVED_FEEDBACK_MS } from "./server-settings-model";

export function primaryButton(testId: string, label: string): HTMLButtonElement {
  return createEl("button", { type: "button", class: "btn-modal-save", "data-testid": testId }, label);
}

/** "Saved ✓" for a moment, then the button's own label. */
export function savedFeedback(s: CleanupScope, button: HTMLButtonElement, label: string, ms = SAVED_FEEDBACK_MS): void {
  button.textContent = translate("modal.server_settings.saved");
  button.disabled = true;
  s.onTimeout(() => {
    button.textContent = label;
    button.disabled = false;
  }, ms);
}

/**
 * Sends the changes of a pane from its Save button, which says "Saving…" meanwhile;
 * `saved` takes the service's answer, a failure shows its text or `fallback`.
 */
export function sendChanges<T>(
  s: CleanupScope,
  from: { save: HTMLButtonElement; label: string; error: ErrorLine },
  changes: object,
  send: () => Promise<T>,
  fallback: string,
  saved: (answer: T) => void,
): void {
  const { save, label, error } = from;
  if (Object.keys(changes).length === 0) {
    error.show(translate("modal.server_settings.nothing_to_save"), true);
    return;
  }
  error.show("");
  save.disabled = true;
  save.textContent = translate("modal.server_settings.saving");
  send().then(
    (answer) => {
      if (!s.isDestroyed) saved(answer);
    },
    (e: unknown) => {
      if (s.isDestroyed) return;
      error.show(errorText(e, fallback));
      save.disabled = false;
      save.textContent = label;
    },
  );
}
