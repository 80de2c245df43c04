// The Account tab's password change and account deletion.
import type { CleanupScope } from "../../base/cleanup";
import { appendChildren, createEl, setText } from "../../base/dom";
import { errorText } from "../../base/error-text";
import { actionButton, errorLine, settingsSection } from "../../presentation/setting-rows";
import { confirmByPassword, passwordInput, t } from "./account-controls";
import { newPasswordError, PASSWORD_SUCCESS_MS, type AccountCallbacks } from "./account-pane-model";

export function createPasswordSection(callbacks: AccountCallbacks, scope: CleanupScope): HTMLElement {
  const passwordSection = settingsSection(t("settings.account.password.section"));
  const oldPassword = passwordInput(t("settings.account.password.old_placeholder"), { "data-testid": "password-old" });
  const newPassword = passwordInput(t("settings.account.password.new_placeholder"), {
    autocomplete: "new-password",
    "data-testid": "password-new",
  });
  const confirmPassword = passwordInput(t("settings.account.password.confirm_placeholder"), {
    autocomplete: "new-password",
    "data-testid": "password-confirm",
  });
  const passwordMessage = createEl("div", {
    class: "account-password-message",
    role: "status",
    "data-testid": "password-message",
  });
  const changePassword = actionButton(t("settings.account.password.change_btn"), { "data-testid": "password-change" });
  const passwordFields = createEl("div", { class: "account-password-fields" });
  passwordFields.style.display = "grid";
  passwordFields.style.gap = "8px";
  passwordFields.style.maxWidth = "360px";
  appendChildren(passwordFields, oldPassword, newPassword, confirmPassword, passwordMessage, changePassword);
  passwordSection.appendChild(passwordFields);
  let cancelSuccess = (): void => undefined;
  const showPasswordMessage = (text: string, ok: boolean): void => {
    cancelSuccess();
    setText(passwordMessage, text);
    passwordMessage.style.color = ok ? "#3ba55d" : "var(--danger, #ed4245)";
  };
  scope.onEvent(changePassword, "click", async () => {
    const refused = newPasswordError(newPassword.value, confirmPassword.value);
    if (refused) return showPasswordMessage(refused, false);
    try {
      await callbacks.onChangePassword(oldPassword.value, newPassword.value);
      oldPassword.value = newPassword.value = confirmPassword.value = "";
      showPasswordMessage(t("settings.account.password.success"), true);
      cancelSuccess = scope.onTimeout(() => setText(passwordMessage, ""), PASSWORD_SUCCESS_MS);
    } catch (error) {
      showPasswordMessage(errorText(error, t("settings.account.password.fail")), false);
    }
  });
  return passwordSection;
}

export function createDangerSection(callbacks: AccountCallbacks, scope: CleanupScope): HTMLElement {
  const danger = settingsSection(t("settings.account.danger.section"));
  (danger.firstChild as HTMLElement).style.color = "var(--text-danger)";
  const trigger = actionButton(t("settings.account.danger.delete_btn"), {
    class: "zv-btn account-delete-btn",
    "data-testid": "delete-account-trigger",
  });
  const password = passwordInput("", { "data-testid": "delete-account-password" });
  const error = errorLine("delete-account-error");
  const label = t("settings.account.danger.confirm_btn");
  const submit = actionButton(label, { class: "zv-btn account-delete-btn", "data-testid": "delete-account-confirm" });
  const cancel = actionButton(t("settings.account.danger.cancel"));
  const area = createEl("div", { class: "account-delete-confirm", "data-testid": "delete-account-confirm-area" });
  appendChildren(
    area,
    createEl("p", { class: "setting-desc" }, t("settings.account.danger.warning")),
    password,
    error,
    submit,
    cancel,
  );
  appendChildren(danger, createEl("p", { class: "setting-desc" }, t("settings.account.danger.desc")), trigger, area);
  confirmByPassword(
    {
      opener: trigger,
      area,
      shownAs: "",
      password,
      error,
      submit,
      label,
      busy: t("settings.account.danger.deleting"),
      required: t("settings.account.danger.password_required"),
      cancel,
      run: (typed) => callbacks.onDeleteAccount(typed),
      failed: (failure) => errorText(failure, t("settings.account.danger.fail")),
    },
    scope,
  );
  return danger;
}
