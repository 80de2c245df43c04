// The signed-in user's strip under the sidebar: who is signed in, and the way
// into the settings. The voice feature puts its own controls beside these.
import { CleanupScope } from "../base/cleanup";
import { createEl, setText } from "../base/dom";
import type { View } from "../base/view";
import { authStore } from "../link/stores/auth";
import { membersStore } from "../link/stores/members";
import { openSettings } from "../link/stores/ui";
import { createIcon } from "../presentation/icons";
import { statusColor, statusLabel } from "./badges";

export function createUserBar(options: { onDisconnect?: () => void } = {}): View {
  const scope = new CleanupScope();
  const element = createEl("div", { class: "user-bar", "data-testid": "user-bar" });
  const avatar = createEl("div", { class: "ub-avatar" });
  const dot = createEl("span", { class: "status-dot" });
  const info = createEl("div", { class: "ub-info" });
  const name = createEl("div", { class: "ub-name" });
  const status = createEl("div", { class: "ub-status" });
  info.append(name, status);
  const controls = createEl("div", { class: "ub-controls" });
  const settings = createEl("button", {
    type: "button",
    title: "User Settings",
    "aria-label": "User Settings",
    "data-testid": "open-settings",
  });
  settings.appendChild(createIcon("settings", 18));
  settings.addEventListener("click", () => openSettings());
  controls.appendChild(settings);
  if (options.onDisconnect) {
    const disconnect = createEl("button", {
      type: "button",
      class: "ub-ctrl-btn",
      title: "Switch server",
      "aria-label": "Switch server",
      "data-testid": "disconnect-btn",
    });
    disconnect.appendChild(createIcon("log-out", 18));
    disconnect.addEventListener("click", () => options.onDisconnect?.());
    controls.appendChild(disconnect);
  }
  element.append(avatar, info, controls);

  const paint = (): void => {
    const user = authStore.getState().user;
    const own = user ? (membersStore.getState().members.get(user.id)?.status ?? "online") : "offline";
    setText(avatar, (user?.username[0] ?? "?").toUpperCase());
    avatar.appendChild(dot);
    dot.style.background = statusColor(own);
    setText(name, user?.username ?? "");
    setText(status, statusLabel(own));
  };

  return {
    mount(container) {
      container.appendChild(element);
      paint();
      scope.onStoreChange(authStore, (s) => s.user, paint);
      scope.onStoreChange(membersStore, (s) => s.members, paint);
    },
    destroy() {
      scope.destroy();
      element.remove();
    },
  };
}
