// The Account tab's card with the username editor, and the presence choices.
import { getPref, PREF_CHANGE_EVENT, type PrefChangeDetail } from "../../presentation/prefs";
import { authStore } from "../../link/stores";
import { personColour } from "../../link/person-colour";
import { inkOn } from "../../presentation/avatar";
import type { CleanupScope } from "../../base/cleanup";
import { appendChildren, createEl, setText } from "../../base/dom";
import { errorText } from "../../base/error-text";
import { actionButton, errorLine, settingsSection } from "../../presentation/setting-rows";
import { t } from "./account-controls";
import { chooseStatus, STATUS_OPTIONS, statusColour, usernameError, type AccountCallbacks } from "./account-pane-model";

export interface AccountCard {
  card: HTMLElement;
  /** The dot on the avatar, painted by the status section. */
  statusDot: HTMLElement;
}

export function createAccountCard(callbacks: AccountCallbacks, scope: CleanupScope): AccountCard {
  let username = authStore.getState().user?.username || t("settings.account.unknown_user");
  const avatar = createEl("div", { class: "account-avatar-large" }, username.charAt(0).toUpperCase());
  const colour = personColour(authStore.getState().user?.id);
  avatar.style.background = colour;
  avatar.style.color = inkOn(colour);
  const statusDot = createEl("div", { class: "account-status-dot" });
  const avatarWrap = createEl("div", { class: "account-avatar-wrap" });
  appendChildren(avatarWrap, avatar, statusDot);
  const headerName = createEl("div", { class: "account-header-name", "data-testid": "account-username" }, username);
  const editProfile = actionButton(t("settings.account.profile.edit"));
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

  const editor = createUsernameEditor();
  const fields = createEl("div", { class: "account-fields" });
  appendChildren(fields, field, editor.element);
  const card = createEl("div", { class: "account-card" });
  appendChildren(card, createEl("div", { class: "account-banner" }), header, fields);

  const openEditor = (): void => {
    editor.input.value = username;
    editor.error.show("");
    editor.element.style.display = "flex";
    editor.input.focus();
  };
  scope.onEvent(editProfile, "click", openEditor);
  scope.onEvent(fieldEdit, "click", openEditor);
  scope.onEvent(editor.cancel, "click", () => {
    editor.element.style.display = "none";
    editor.error.show("");
  });
  scope.onEvent(editor.save, "click", async () => {
    const name = editor.input.value.trim();
    const refused = usernameError(name);
    if (refused) {
      editor.error.show(refused);
      return;
    }
    editor.error.show("");
    try {
      await callbacks.onUpdateProfile(name);
      username = name;
      setText(headerName, name);
      setText(fieldValue, name);
      setText(avatar, name.charAt(0).toUpperCase());
      editor.element.style.display = "none";
    } catch (error) {
      editor.error.show(errorText(error, t("settings.account.username.update_failed")));
    }
  });
  return { card, statusDot };
}

function createUsernameEditor() {
  const input = createEl("input", {
    type: "text",
    class: "form-input",
    placeholder: t("settings.account.username.new_placeholder"),
    "data-testid": "username-input",
  });
  const save = actionButton(t("settings.account.username.save"), { "data-testid": "username-save" });
  const cancel = actionButton(t("settings.account.username.cancel"));
  const error = errorLine("username-error");
  const element = createEl("div", { class: "account-username-editor" });
  element.style.display = "none";
  element.style.gap = "8px";
  element.style.alignItems = "center";
  element.style.flexWrap = "wrap";
  appendChildren(element, input, save, cancel, error);
  return { element, input, save, cancel, error };
}

export function createStatusSection(
  callbacks: AccountCallbacks,
  statusDot: HTMLElement,
  scope: CleanupScope,
): HTMLElement {
  const statusSection = settingsSection(t("settings.account.status.section"));
  const statusList = createEl("div", { class: "settings-status-options" });
  const stored = getPref("userStatus");
  const options: HTMLElement[] = [];
  const paintDot = (value: string): void => {
    statusDot.style.background = statusColour(value);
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
    dot.style.background = statusColour(option.value);
    const text = createEl("div");
    text.appendChild(createEl("div", { class: "settings-status-label" }, t(option.label)));
    if (option.desc) text.appendChild(createEl("div", { class: "settings-status-desc" }, t(option.desc)));
    appendChildren(element, dot, text);
    const choose = (): void => chooseStatus(callbacks, option.value);
    scope.onEvent(element, "click", choose);
    scope.onEvent(element, "keydown", (e) => {
      const key = (e as KeyboardEvent).key;
      if (key === "Enter" || key === " ") {
        e.preventDefault();
        choose();
      }
    });
    options.push(element);
    statusList.appendChild(element);
  }
  // The stored choice is shown, whoever made it (this picker or the tray's menu).
  const paint = (value: string): void => {
    STATUS_OPTIONS.forEach((option, i) => {
      const active = option.value === value;
      options[i]!.classList.toggle("active", active);
      options[i]!.setAttribute("aria-pressed", String(active));
    });
    paintDot(value);
  };
  scope.onEvent(window, PREF_CHANGE_EVENT, (e) => {
    if ((e as CustomEvent<PrefChangeDetail>).detail?.key === "userStatus") paint(getPref("userStatus"));
  });
  statusSection.appendChild(statusList);
  return statusSection;
}
