// The Account tab of the settings: the user's card and name editor, presence
// status, password change, two-factor enrolment and removal, and account
// deletion. It only collects input; every action goes through a callback.
import { translate } from "../../presentation/i18n";
import { getPref, setPref } from "../../presentation/prefs";
import { authStore } from "../../link/stores";
import type { CleanupScope } from "../../base/cleanup";
import { appendChildren, clearChildren, createEl, setText } from "../../base/dom";
import { errorText } from "../../base/error-text";

export const USERNAME_MIN = 2;
export const USERNAME_MAX = 32;
export const NEW_PASSWORD_MIN = 8;
export const PASSWORD_SUCCESS_MS = 3000;

export type PresenceStatus = "online" | "idle" | "dnd" | "offline";

export interface AccountCallbacks {
  onUpdateProfile(username: string): Promise<unknown>;
  onChangePassword(current: string, next: string): Promise<unknown>;
  onEnableTotp(password: string): Promise<{ qr_uri: string; backup_codes: string[] }>;
  onConfirmTotp(password: string, code: string): Promise<unknown>;
  onDisableTotp(password: string): Promise<unknown>;
  onDeleteAccount(password: string): Promise<unknown>;
  onStatusChange(status: PresenceStatus): void;
}

export const STATUS_OPTIONS: readonly { value: PresenceStatus; label: string; desc: string | null; colour: string }[] =
  [
    { value: "online", label: "settings.account.status.online", desc: null, colour: "#3ba55d" },
    {
      value: "idle",
      label: "settings.account.status.idle",
      desc: "settings.account.status.idle.desc",
      colour: "#faa61a",
    },
    { value: "dnd", label: "settings.account.status.dnd", desc: "settings.account.status.dnd.desc", colour: "#ed4245" },
    {
      value: "offline",
      label: "settings.account.status.offline",
      desc: "settings.account.status.offline.desc",
      colour: "#747f8d",
    },
  ];

const t = (key: string, params?: Record<string, string | number>): string => translate(key, params);
const messageOr = (error: unknown, fallbackKey: string): string => errorText(error, t(fallbackKey));

function button(text: string, attributes: Record<string, string> = {}): HTMLButtonElement {
  return createEl("button", { type: "button", class: "zv-btn", ...attributes }, text);
}

function passwordInput(placeholder: string, attributes: Record<string, string> = {}): HTMLInputElement {
  return createEl("input", {
    type: "password",
    class: "form-input",
    placeholder,
    autocomplete: "current-password",
    ...attributes,
  });
}

function errorLine(testId?: string): HTMLElement {
  const line = createEl("div", { class: "account-error", role: "alert", ...(testId ? { "data-testid": testId } : {}) });
  line.style.color = "var(--danger, #ed4245)";
  line.style.fontSize = "13px";
  return line;
}

function section(titleKey: string): HTMLElement {
  const element = createEl("div", { class: "settings-section" });
  element.appendChild(createEl("h3", { class: "settings-section-title" }, t(titleKey)));
  return element;
}

const on = (signal: AbortSignal, target: EventTarget, type: string, handler: (e: Event) => void): void =>
  target.addEventListener(type, handler, { signal });

export function createAccountPane(callbacks: AccountCallbacks, scope: CleanupScope): HTMLDivElement {
  const signal = scope.signal;
  const pane = createEl("div", { class: "settings-pane active", "data-testid": "account-pane" });
  let username = authStore.getState().user?.username || t("settings.account.unknown_user");

  // 1. Card.
  const avatar = createEl("div", { class: "account-avatar-large" }, username.charAt(0).toUpperCase());
  const statusDot = createEl("div", { class: "account-status-dot" });
  const avatarWrap = createEl("div", { class: "account-avatar-wrap" });
  appendChildren(avatarWrap, avatar, statusDot);
  const headerName = createEl("div", { class: "account-header-name", "data-testid": "account-username" }, username);
  const editProfile = button(t("settings.account.profile.edit"));
  const header = createEl("div", { class: "account-header" });
  appendChildren(header, avatarWrap, headerName, editProfile);
  const fieldValue = createEl("div", { class: "account-field-value" }, username);
  const fieldEdit = createEl(
    "button",
    { type: "button", class: "account-field-edit" },
    t("settings.account.username.edit"),
  );
  const fieldText = createEl("div");
  appendChildren(
    fieldText,
    createEl("div", { class: "account-field-label" }, t("settings.account.username.label")),
    fieldValue,
  );
  const field = createEl("div", { class: "account-field" });
  appendChildren(field, fieldText, fieldEdit);

  // 3. Username editor.
  const nameInput = createEl("input", {
    type: "text",
    class: "form-input",
    placeholder: t("settings.account.username.new_placeholder"),
    "data-testid": "username-input",
  });
  const nameSave = button(t("settings.account.username.save"), { "data-testid": "username-save" });
  const nameCancel = button(t("settings.account.username.cancel"));
  const nameError = errorLine("username-error");
  const editor = createEl("div", { class: "account-username-editor" });
  editor.style.display = "none";
  editor.style.gap = "8px";
  editor.style.alignItems = "center";
  editor.style.flexWrap = "wrap";
  appendChildren(editor, nameInput, nameSave, nameCancel, nameError);
  const fields = createEl("div", { class: "account-fields" });
  appendChildren(fields, field, editor);
  const card = createEl("div", { class: "account-card" });
  appendChildren(card, createEl("div", { class: "account-banner" }), header, fields);

  const openEditor = (): void => {
    nameInput.value = username;
    setText(nameError, "");
    editor.style.display = "flex";
    nameInput.focus();
  };
  on(signal, editProfile, "click", openEditor);
  on(signal, fieldEdit, "click", openEditor);
  on(signal, nameCancel, "click", () => {
    editor.style.display = "none";
    setText(nameError, "");
  });
  on(signal, nameSave, "click", async () => {
    const name = nameInput.value.trim();
    if (name.length < USERNAME_MIN || name.length > USERNAME_MAX) {
      setText(nameError, t("settings.account.username.length_error", { max: USERNAME_MAX }));
      return;
    }
    setText(nameError, "");
    try {
      await callbacks.onUpdateProfile(name);
      username = name;
      setText(headerName, name);
      setText(fieldValue, name);
      setText(avatar, name.charAt(0).toUpperCase());
      editor.style.display = "none";
    } catch (error) {
      setText(nameError, messageOr(error, "settings.account.username.update_failed"));
    }
  });

  // 2. Status.
  const statusSection = section("settings.account.status.section");
  const statusList = createEl("div", { class: "settings-status-options" });
  const stored = getPref("userStatus", "online");
  const options: HTMLElement[] = [];
  const paintDot = (value: string): void => {
    statusDot.style.background = STATUS_OPTIONS.find((o) => o.value === value)?.colour ?? STATUS_OPTIONS[0].colour;
  };
  paintDot(stored);
  for (const option of STATUS_OPTIONS) {
    const element = createEl("div", {
      class: option.value === stored ? "settings-status-option active" : "settings-status-option",
      role: "button",
      tabindex: "0",
      "aria-pressed": String(option.value === stored),
      "data-status": option.value,
    });
    const dot = createEl("span", { class: "settings-status-dot" });
    dot.style.background = option.colour;
    const text = createEl("div");
    text.appendChild(createEl("div", { class: "settings-status-label" }, t(option.label)));
    if (option.desc) text.appendChild(createEl("div", { class: "settings-status-desc" }, t(option.desc)));
    appendChildren(element, dot, text);
    const choose = (): void => {
      for (const other of options) {
        const active = other === element;
        other.classList.toggle("active", active);
        other.setAttribute("aria-pressed", String(active));
      }
      paintDot(option.value);
      setPref("userStatus", option.value);
      callbacks.onStatusChange(option.value);
    };
    on(signal, element, "click", choose);
    on(signal, element, "keydown", (e) => {
      const key = (e as KeyboardEvent).key;
      if (key === "Enter" || key === " ") {
        e.preventDefault();
        choose();
      }
    });
    options.push(element);
    statusList.appendChild(element);
  }
  statusSection.appendChild(statusList);

  // 4. Password.
  const passwordSection = section("settings.account.password.section");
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
  const changePassword = button(t("settings.account.password.change_btn"), { "data-testid": "password-change" });
  const passwordFields = createEl("div", { class: "account-password-fields" });
  passwordFields.style.display = "grid";
  passwordFields.style.gap = "8px";
  passwordFields.style.maxWidth = "360px";
  appendChildren(passwordFields, oldPassword, newPassword, confirmPassword, passwordMessage, changePassword);
  passwordSection.appendChild(passwordFields);
  let successTimer: ReturnType<typeof setTimeout> | null = null;
  scope.addCleanup(() => {
    if (successTimer !== null) clearTimeout(successTimer);
  });
  const showPasswordMessage = (text: string, ok: boolean): void => {
    if (successTimer !== null) clearTimeout(successTimer);
    successTimer = null;
    setText(passwordMessage, text);
    passwordMessage.style.color = ok ? "#3ba55d" : "var(--danger, #ed4245)";
  };
  on(signal, changePassword, "click", async () => {
    if (newPassword.value.length < NEW_PASSWORD_MIN)
      return showPasswordMessage(t("settings.account.password.too_short"), false);
    if (newPassword.value !== confirmPassword.value)
      return showPasswordMessage(t("settings.account.password.mismatch"), false);
    try {
      await callbacks.onChangePassword(oldPassword.value, newPassword.value);
      oldPassword.value = newPassword.value = confirmPassword.value = "";
      showPasswordMessage(t("settings.account.password.success"), true);
      successTimer = setTimeout(() => {
        successTimer = null;
        setText(passwordMessage, "");
      }, PASSWORD_SUCCESS_MS);
    } catch (error) {
      showPasswordMessage(messageOr(error, "settings.account.password.fail"), false);
    }
  });

  // 5. Two-factor.
  const totpSection = createEl("div", { class: "settings-section", "data-testid": "totp-section" });
  const totpBadge = createEl("span", { class: "totp-status-badge", "data-testid": "totp-status-badge" });
  const totpTitle = createEl("h3", { class: "settings-section-title" }, t("settings.account.totp.section") + " ");
  totpTitle.appendChild(totpBadge);
  const totpBody = createEl("div", { class: "totp-body" });
  appendChildren(totpSection, totpTitle, totpBody);
  // The enrolment secret and backup codes live only in these elements, and go with the pane.
  scope.addCleanup(() => clearChildren(totpBody));

  function renderTotp(): void {
    clearChildren(totpBody);
    const enabled = authStore.getState().user?.totp_enabled === true;
    setText(totpBadge, t(enabled ? "settings.account.totp.enabled" : "settings.account.totp.disabled"));
    totpBadge.style.background = enabled ? "#3ba55d" : "var(--bg-tertiary)";
    totpBadge.style.color = enabled ? "#fff" : "var(--text-muted)";
    totpBadge.style.padding = "2px 8px";
    totpBadge.style.borderRadius = "8px";
    totpBadge.style.fontSize = "12px";
    if (enabled) renderEnrolled();
    else renderNotEnrolled();
  }

  function renderNotEnrolled(): void {
    const enable = button(t("settings.account.totp.enable_btn"), { "data-testid": "totp-enable-btn" });
    const password = passwordInput(t("settings.account.totp.password_placeholder"), {
      "data-testid": "totp-password-input",
    });
    const error = errorLine("totp-error");
    const submit = button(t("settings.account.totp.submit"), { "data-testid": "totp-submit-btn" });
    const step = createEl("div", { class: "totp-step" });
    step.style.display = "none";
    appendChildren(step, password, error, submit);
    appendChildren(
      totpBody,
      createEl("p", { class: "setting-desc" }, t("settings.account.totp.enroll_desc")),
      enable,
      step,
    );
    on(signal, enable, "click", () => {
      enable.style.display = "none";
      step.style.display = "grid";
      password.focus();
    });
    on(signal, submit, "click", async () => {
      if (!password.value) return setText(error, t("settings.account.totp.password_required"));
      setText(error, "");
      submit.disabled = true;
      setText(submit, t("settings.account.totp.requesting"));
      try {
        const answer = await callbacks.onEnableTotp(password.value);
        if (!signal.aborted) renderConfirm(password.value, answer);
      } catch (failure) {
        setText(error, messageOr(failure, "settings.account.totp.enroll_fail"));
      } finally {
        submit.disabled = false;
        setText(submit, t("settings.account.totp.submit"));
      }
    });
  }

  function renderConfirm(password: string, answer: { qr_uri: string; backup_codes: string[] }): void {
    clearChildren(totpBody);
    const uri = createEl("code", { class: "totp-qr-uri", "data-testid": "totp-qr-uri" }, String(answer.qr_uri ?? ""));
    uri.style.userSelect = "text";
    uri.style.wordBreak = "break-all";
    appendChildren(totpBody, createEl("p", { class: "setting-desc" }, t("settings.account.totp.scan_label")), uri);
    const codes = Array.isArray(answer.backup_codes) ? answer.backup_codes : [];
    if (codes.length > 0) {
      const list = createEl(
        "pre",
        { class: "totp-backup-codes", "data-testid": "totp-backup-codes" },
        codes.join("\n"),
      );
      appendChildren(totpBody, createEl("p", { class: "setting-desc" }, t("settings.account.totp.backup_label")), list);
    }
    const code = createEl("input", {
      type: "text",
      class: "form-input",
      maxlength: "6",
      inputmode: "numeric",
      placeholder: t("settings.account.totp.code_placeholder"),
      "data-testid": "totp-code-input",
    });
    const error = errorLine("totp-error");
    const confirm = button(t("settings.account.totp.verify_btn"), { "data-testid": "totp-confirm-btn" });
    appendChildren(totpBody, code, error, confirm);
    on(signal, confirm, "click", async () => {
      const value = code.value.trim();
      if (!value) return setText(error, t("settings.account.totp.code_required"));
      setText(error, "");
      confirm.disabled = true;
      setText(confirm, t("settings.account.totp.verifying"));
      try {
        await callbacks.onConfirmTotp(password, value);
        if (!signal.aborted) renderTotp();
      } catch (failure) {
        setText(error, messageOr(failure, "settings.account.totp.invalid_code"));
        confirm.disabled = false;
        setText(confirm, t("settings.account.totp.verify_btn"));
      }
    });
  }

  function renderEnrolled(): void {
    const disable = button(t("settings.account.totp.disable_btn"), { "data-testid": "totp-disable-btn" });
    const password = passwordInput(t("settings.account.totp.password_placeholder"), {
      "data-testid": "totp-password-input",
    });
    const error = errorLine("totp-error");
    const confirm = button(t("settings.account.totp.confirm_disable"), { "data-testid": "totp-confirm-disable-btn" });
    const cancel = button(t("settings.account.totp.cancel"));
    const step = createEl("div", { class: "totp-step" });
    step.style.display = "none";
    appendChildren(step, password, error, confirm, cancel);
    appendChildren(
      totpBody,
      createEl("p", { class: "setting-desc" }, t("settings.account.totp.enrolled_desc")),
      disable,
      step,
    );
    on(signal, disable, "click", () => {
      disable.style.display = "none";
      step.style.display = "grid";
      password.focus();
    });
    on(signal, cancel, "click", () => {
      step.style.display = "none";
      disable.style.display = "";
      password.value = "";
      setText(error, "");
    });
    on(signal, confirm, "click", async () => {
      if (!password.value) return setText(error, t("settings.account.totp.password_required"));
      setText(error, "");
      confirm.disabled = true;
      setText(confirm, t("settings.account.totp.disabling"));
      try {
        await callbacks.onDisableTotp(password.value);
        if (!signal.aborted) renderTotp();
      } catch (failure) {
        const text = messageOr(failure, "settings.account.totp.disable_fail");
        setText(error, /required/i.test(text) ? t("settings.account.totp.required_by_server") : text);
        confirm.disabled = false;
        setText(confirm, t("settings.account.totp.confirm_disable"));
      }
    });
  }
  renderTotp();

  // 6. Danger zone.
  const danger = section("settings.account.danger.section");
  (danger.firstChild as HTMLElement).style.color = "var(--danger, #ed4245)";
  const trigger = button(t("settings.account.danger.delete_btn"), {
    class: "zv-btn account-delete-btn",
    "data-testid": "delete-account-trigger",
  });
  const deletePassword = passwordInput("", { "data-testid": "delete-account-password" });
  const deleteError = errorLine("delete-account-error");
  const deleteConfirm = button(t("settings.account.danger.confirm_btn"), {
    class: "zv-btn account-delete-btn",
    "data-testid": "delete-account-confirm",
  });
  const deleteCancel = button(t("settings.account.danger.cancel"));
  const confirmArea = createEl("div", {
    class: "account-delete-confirm",
    "data-testid": "delete-account-confirm-area",
  });
  confirmArea.style.display = "none";
  appendChildren(
    confirmArea,
    createEl("p", { class: "setting-desc" }, t("settings.account.danger.warning")),
    deletePassword,
    deleteError,
    deleteConfirm,
    deleteCancel,
  );
  appendChildren(
    danger,
    createEl("p", { class: "setting-desc" }, t("settings.account.danger.desc")),
    trigger,
    confirmArea,
  );
  on(signal, trigger, "click", () => {
    trigger.style.display = "none";
    confirmArea.style.display = "";
    deletePassword.focus();
  });
  on(signal, deleteCancel, "click", () => {
    confirmArea.style.display = "none";
    trigger.style.display = "";
    deletePassword.value = "";
    setText(deleteError, "");
  });
  on(signal, deleteConfirm, "click", async () => {
    if (!deletePassword.value) return setText(deleteError, t("settings.account.danger.password_required"));
    setText(deleteError, "");
    deleteConfirm.disabled = true;
    setText(deleteConfirm, t("settings.account.danger.deleting"));
    try {
      await callbacks.onDeleteAccount(deletePassword.value);
    } catch (failure) {
      setText(deleteError, messageOr(failure, "settings.account.danger.fail"));
      deleteConfirm.disabled = false;
      setText(deleteConfirm, t("settings.account.danger.confirm_btn"));
    }
  });

  appendChildren(pane, card, statusSection, passwordSection, totpSection, danger);
  return pane;
}
