// The Account tab's own pieces; the rest come from presentation/setting-rows.ts.
import { translate, type TranslationKey } from "../../presentation/i18n";
import type { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import type { ErrorLine } from "../../presentation/setting-rows";

export const t = (key: TranslationKey, params?: Record<string, string | number>): string => translate(key, params);

export function passwordInput(placeholder: string, attributes: Record<string, string> = {}): HTMLInputElement {
  return createEl("input", {
    type: "password",
    class: "form-input",
    placeholder,
    autocomplete: "current-password",
    ...attributes,
  });
}

/** A step that runs only with the account's password: opened by one button, run by another. */
export interface PasswordStep {
  opener: HTMLButtonElement;
  /** Hidden until the opener is pressed, then shown with `shownAs` as its display. */
  area: HTMLElement;
  shownAs: string;
  password: HTMLInputElement;
  error: ErrorLine;
  submit: HTMLButtonElement;
  /** The submit's label, and its label while the step runs. */
  label: string;
  busy: string;
  /** Said when the password field is empty. */
  required: string;
  /** Closes the step and forgets what was typed. */
  cancel?: HTMLButtonElement;
  /** Runs the step; a rejection is shown in the error line as `failed` words it. */
  run(password: string): Promise<unknown>;
  failed(failure: unknown): string;
}

export function confirmByPassword(step: PasswordStep, scope: CleanupScope): void {
  const { opener, area, password, error, submit } = step;
  area.style.display = "none";
  scope.onEvent(opener, "click", () => {
    opener.style.display = "none";
    area.style.display = step.shownAs;
    password.focus();
  });
  if (step.cancel)
    scope.onEvent(step.cancel, "click", () => {
      area.style.display = "none";
      opener.style.display = "";
      password.value = "";
      error.show("");
    });
  scope.onEvent(submit, "click", async () => {
    if (!password.value) return error.show(step.required);
    error.show("");
    submit.disabled = true;
    setText(submit, step.busy);
    try {
      await step.run(password.value);
    } catch (failure) {
      error.show(step.failed(failure));
      submit.disabled = false;
      setText(submit, step.label);
    }
  });
}
