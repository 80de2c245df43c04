// The parts of the settings sidebar around the tab list: the profile card, the
// log-out item and the close button.
import type { CleanupScope } from "../../base/cleanup";
import { appendChildren, createEl, setText } from "../../base/dom";
import { onLanguageChange, translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { inkOn } from "../../presentation/avatar";
import { personColour } from "../../link/person-colour";
import { authStore } from "../../link/stores/auth";

export function createProfileCard(scope: CleanupScope, username: string, onEdit: () => void): HTMLElement {
  const profile = createEl("div", { class: "settings-sidebar-profile" });
  const edit = createEl(
    "button",
    { type: "button", class: "settings-sidebar-edit" },
    translate("settings.sidebar.edit_profile"),
  );
  const avatar = createEl("div", { class: "settings-sidebar-avatar" }, (username.charAt(0) || "U").toUpperCase());
  // The signed-in user's own colour, as everywhere else they are shown.
  const colour = personColour(authStore.getState().user?.id);
  avatar.style.background = colour;
  avatar.style.color = inkOn(colour);
  appendChildren(
    profile,
    avatar,
    createEl("div", { class: "settings-sidebar-name" }, username || translate("settings.account.unknown_user")),
    edit,
  );
  scope.onEvent(edit, "click", () => onEdit());
  scope.addCleanup(onLanguageChange(() => setText(edit, translate("settings.sidebar.edit_profile"))));
  return profile;
}

export function createLogoutBlock(scope: CleanupScope, onLogout: () => void): HTMLElement {
  const logoutBlock = createEl("div", { class: "settings-sidebar-logout" });
  const logoutText = createEl("span", {}, translate("settings.logout"));
  const logout = createEl("button", {
    type: "button",
    class: "settings-nav-item danger",
    "data-testid": "settings-logout",
  });
  appendChildren(logout, createIcon("log-out", 18), logoutText);
  scope.onEvent(logout, "click", () => onLogout());
  appendChildren(logoutBlock, createEl("div", { class: "settings-sep" }), logout);
  scope.addCleanup(onLanguageChange(() => setText(logoutText, translate("settings.logout"))));
  return logoutBlock;
}

export function createCloseButton(scope: CleanupScope, onClose: () => void): HTMLElement {
  const closeWrap = createEl("div", { class: "settings-close-wrap" });
  const closeButton = createEl("button", {
    type: "button",
    class: "settings-close-btn",
    "aria-label": translate("common.close"),
    "data-testid": "settings-close",
  });
  closeButton.appendChild(createIcon("x", 18));
  appendChildren(closeWrap, closeButton, createEl("div", { class: "settings-esc-label" }, "ESC"));
  scope.onEvent(closeButton, "click", () => onClose());
  scope.addCleanup(onLanguageChange(() => closeButton.setAttribute("aria-label", translate("common.close"))));
  return closeWrap;
}
