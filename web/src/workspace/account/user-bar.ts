// The signed-in user's strip at the foot of the sidebar: initial, name and
// status, the way into the settings, and "Switch server" when the page offers it.
import { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import type { View } from "../../base/view";
import { authStore } from "../../link/stores/auth";
import { membersStore } from "../../link/stores/members";
import { serverRolesStore } from "../../link/stores/server-roles";
import { personColour } from "../../link/person-colour";
import { getPref, PREF_CHANGE_EVENT, type PrefChangeDetail } from "../../presentation/prefs";
import { inkOn } from "../../presentation/avatar";
import { openSettings } from "../../link/stores/ui";
import { createIcon } from "../../presentation/icons";
import { statusColor, statusLabel } from "../../presentation/presence";
import { translate } from "../../presentation/i18n";

export interface UserBarOptions {
  /** Shown as "Switch server" when given. */
  onDisconnect?: () => void;
}

export function createUserBar(options: UserBarOptions = {}): View {
  const scope = new CleanupScope();
  const element = createEl("div", { class: "user-bar", "data-testid": "user-bar" });
  const avatar = createEl("div", { class: "ub-avatar" });
  const initial = createEl("span", { class: "ub-initial" });
  const dot = createEl("span", { class: "status-dot", "data-testid": "user-bar-status-dot" });
  avatar.append(initial, dot);
  const info = createEl("div", { class: "ub-info" });
  const name = createEl("div", { class: "ub-name", "data-testid": "user-bar-name" });
  const status = createEl("div", { class: "ub-status", "data-testid": "user-bar-status" });
  info.append(name, status);
  const controls = createEl("div", { class: "ub-controls" });
  const settings = createEl("button", {
    type: "button",
    title: translate("settings.open_aria"),
    "aria-label": translate("settings.open_aria"),
    "data-testid": "open-settings",
  });
  settings.appendChild(createIcon("settings", 18));
  scope.onEvent(settings, "click", () => openSettings());
  controls.appendChild(settings);
  if (options.onDisconnect) {
    const onDisconnect = options.onDisconnect;
    const switchServer = createEl("button", {
      type: "button",
      class: "ub-ctrl-btn",
      title: translate("settings.switch_server_aria"),
      "aria-label": translate("settings.switch_server_aria"),
      "data-testid": "disconnect-btn",
    });
    switchServer.appendChild(createIcon("log-out", 18));
    scope.onEvent(switchServer, "click", () => onDisconnect());
    controls.appendChild(switchServer);
  }
  element.append(avatar, info, controls);

  // The user's own presence as the member list knows it (what the status picker
  // sets); online until the list has it.
  const ownStatus = (): string => {
    const { user, isAuthenticated } = authStore.getState();
    if (!isAuthenticated) return "offline";
    return (user && membersStore.getState().members.get(user.id)?.status) || "online";
  };
  // Read once and followed: the members store notifies at every presence change
  // on the server, and a read from storage is a parse each time.
  let roleColors = getPref("roleColors");
  const paint = (): void => {
    const { user } = authStore.getState();
    const username = user?.username ?? "";
    setText(initial, (username[0] ?? "?").toUpperCase());
    setText(name, user ? username : "Unknown");
    const shown = ownStatus();
    setText(status, statusLabel(shown));
    dot.style.background = statusColor(shown);
    const colour = personColour(user?.id, roleColors);
    avatar.style.background = colour;
    initial.style.color = inkOn(colour);
  };

  return {
    mount(container) {
      container.appendChild(element);
      paint();
      scope.onEvent(window, PREF_CHANGE_EVENT, (e) => {
        if ((e as CustomEvent<PrefChangeDetail>).detail?.key !== "roleColors") return;
        roleColors = getPref("roleColors");
        paint();
      });
      scope.onStoreChange(authStore, (s) => [s.user, s.isAuthenticated], paint);
      const ownColour = (): string => personColour(authStore.getState().user?.id, roleColors);
      scope.onStoreChange(membersStore, () => [ownStatus(), ownColour()], paint);
      scope.onStoreChange(serverRolesStore, ownColour, paint);
    },
    destroy() {
      scope.destroy();
      element.remove();
    },
  };
}
