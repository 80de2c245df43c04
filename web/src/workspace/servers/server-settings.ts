// Settings of one server for its owner or an administrator: the overview
// (name, description, public listing) and its roles with their permission bits.
import { CleanupScope } from "../../base/cleanup";
import { clearChildren, createEl, setText } from "../../base/dom";
import type { View } from "../../base/view";
import type { ApiClient } from "../../link/api-client";
import { serverRolesStore } from "../../link/stores/server-roles";
import { mapServer, upsertServer, type Server } from "../../link/stores/servers";
import { createIcon } from "../../presentation/icons";
import { openOverlay } from "../../presentation/overlay";
import { SERVER_NAME_MAX, SERVER_NAME_MIN, serverChanges, serverFields } from "./server-modals";
import { errorLine, labelled } from "../../presentation/setting-rows";
import { primaryButton, savedFeedback, sendChanges } from "./server-settings-controls";
import { ServerSettingsModel, type SettingsTab } from "./server-settings-model";
import { rolesTab } from "./server-settings-roles";
import { translate } from "../../presentation/i18n";

export {
  nextRoleName,
  PERMISSION_GROUPS,
  roleChanges,
  SAVED_FEEDBACK_MS,
  type RoleChanges,
} from "./server-settings-model";

export interface ServerSettingsOptions {
  api: Pick<ApiClient, "updateServer" | "createServerRole" | "updateServerRole" | "deleteServerRole">;
  server: Server;
  onClose: () => void;
}

export function createServerSettingsOverlay(options: ServerSettingsOptions): View {
  const { api } = options;
  const model = new ServerSettingsModel(options.server);
  const scope = new CleanupScope();
  const tabScope = scope.slot<CleanupScope>();

  const overlay = createEl("div", { class: "modal-overlay visible", "data-testid": "server-settings-overlay" });
  const modal = createEl("div", { class: "modal server-settings-modal", role: "dialog", "aria-modal": "true" });
  const header = createEl("div", { class: "modal-header" });
  const title = createEl("h2", {}, translate("modal.server_settings.title", { name: model.server.name }));
  const close = createEl("button", {
    class: "modal-close",
    type: "button",
    "aria-label": translate("modal.server_settings.close_aria"),
  });
  close.appendChild(createIcon("x", 14));
  header.append(title, close);
  const nav = createEl("nav", { class: "server-settings-nav" });
  const tabs = {
    overview: createEl(
      "button",
      { type: "button", class: "settings-nav-item", "data-testid": "server-settings-tab-overview" },
      translate("modal.server_settings.tab.overview"),
    ),
    roles: createEl(
      "button",
      { type: "button", class: "settings-nav-item", "data-testid": "server-settings-tab-roles" },
      translate("modal.server_settings.tab.roles"),
    ),
  };
  nav.append(tabs.overview, tabs.roles);
  const content = createEl("div", { class: "server-settings-content" });
  const layout = createEl("div", { class: "server-settings-layout" });
  layout.append(nav, content);
  modal.append(header, layout);
  overlay.appendChild(modal);

  scope.onEvent(close, "click", () => options.onClose());
  scope.onEvent(tabs.overview, "click", () => show("overview"));
  scope.onEvent(tabs.roles, "click", () => show("roles"));

  function show(next: SettingsTab): void {
    // The rebuilt tab gets the focus back on the same control (a role just chosen), else on the tab's button.
    const had = document.activeElement;
    const focused = had instanceof HTMLElement && content.contains(had) ? had.dataset.testid : undefined;
    model.tab = next;
    const s = tabScope.set(scope.child());
    for (const [key, button] of Object.entries(tabs)) {
      button.classList.toggle("active", key === next);
      button.setAttribute("aria-current", String(key === next));
    }
    clearChildren(content);
    content.appendChild(
      next === "overview" ? overviewTab(api, model, title, s) : rolesTab({ api, model, scope, show }, s),
    );
    // The selected role, a new one too, stays in view of its list.
    content.querySelector(".server-settings-role-item.active")?.scrollIntoView?.({ block: "nearest" });
    if (focused !== undefined) (content.querySelector<HTMLElement>(`[data-testid="${focused}"]`) ?? tabs[next]).focus();
  }

  return {
    mount(container) {
      openOverlay(scope, { backdrop: overlay, box: modal, onClose: options.onClose, parent: container });
      show("overview");
      scope.onStoreChange(
        serverRolesStore,
        (s) => s.roles,
        () => {
          if (model.tab === "roles") show("roles");
        },
      );
    },
    destroy() {
      scope.destroy();
      overlay.remove();
    },
  };
}

function overviewTab(
  api: ServerSettingsOptions["api"],
  model: ServerSettingsModel,
  title: HTMLElement,
  s: CleanupScope,
): HTMLElement {
  const pane = createEl("div", { class: "server-settings-pane" });
  const { name, description, isPublic, publicRow } = serverFields({
    testIds: {
      name: "server-settings-name-input",
      description: "server-settings-desc-input",
      isPublic: "server-settings-public-checkbox",
    },
    publicLabel: translate("modal.server.public_listing"),
    server: model.server,
    signal: s.signal,
  });
  const error = errorLine("server-settings-overview-error");
  const save = primaryButton("server-settings-overview-save", translate("modal.server_edit.submit"));
  s.onEvent(save, "click", () => {
    const trimmed = name.value.trim().length;
    if (trimmed < SERVER_NAME_MIN || trimmed > SERVER_NAME_MAX) {
      error.show(translate("modal.server.name_length_error", { min: SERVER_NAME_MIN, max: SERVER_NAME_MAX }));
      return;
    }
    const changes = serverChanges(model.server, {
      name: name.value,
      description: description.value,
      isPublic: isPublic.isOn(),
    });
    sendChanges(
      s,
      { save, label: translate("modal.server_edit.submit"), error },
      changes,
      () => api.updateServer(model.server.id, changes),
      translate("modal.server_edit.fail"),
      (answer) => {
        const saved = mapServer(answer);
        upsertServer(saved);
        model.serverSaved(saved);
        setText(title, translate("modal.server_settings.title", { name: model.server.name }));
        savedFeedback(s, save, translate("modal.server_edit.submit"));
      },
    );
  });
  const footer = createEl("div", { class: "server-settings-actions" });
  footer.appendChild(save);
  pane.append(
    labelled(translate("modal.server_edit.name_label"), name),
    labelled(translate("modal.server_edit.desc_label"), description),
    publicRow,
    error,
    footer,
  );
  return pane;
}
