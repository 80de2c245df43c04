// The Roles tab of the server settings: the list of roles and the editor of the
// selected one, with its permission bits.
import type { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { errorText } from "../../base/error-text";
import type { ApiClient } from "../../link/api-client";
import {
  mapRole,
  removeServerRole,
  serverRolesStore,
  upsertServerRole,
  type Role,
} from "../../link/stores/server-roles";
import { showConfirmDialog } from "../chrome/confirm";
import { Permission } from "../moderation/permissions";
import { translate } from "../../presentation/i18n";
import { errorLine, formSwitch, labelled, type FormSwitch } from "../../presentation/setting-rows";
import { primaryButton, savedFeedback, sendChanges } from "./server-settings-controls";
import {
  NEW_ROLE,
  nextRoleName,
  PERMISSION_GROUPS,
  roleChanges,
  type ServerSettingsModel,
  type SettingsTab,
} from "./server-settings-model";

export interface RolesContext {
  api: Pick<ApiClient, "createServerRole" | "updateServerRole" | "deleteServerRole">;
  model: ServerSettingsModel;
  /** The overlay's scope: a confirm dialog closes with it. */
  scope: CleanupScope;
  show(tab: SettingsTab): void;
}

function roleEditor(ctx: RolesContext, s: CleanupScope, role: Role): HTMLElement {
  const { api, model } = ctx;
  const editor = createEl("div", {
    class: "server-settings-role-editor",
    "data-testid": "server-settings-role-editor",
  });
  const name = createEl("input", {
    class: "form-input",
    maxlength: 64,
    "data-testid": "server-settings-role-name-input",
  });
  name.value = role.name;
  const color = createEl("input", {
    class: "form-input",
    maxlength: 9,
    placeholder: "#9b59b6",
    "data-testid": "server-settings-role-color-input",
  });
  color.value = role.color ?? "";
  const position = createEl("input", {
    class: "form-input",
    type: "number",
    min: 0,
    max: 99,
    step: 1,
    "data-testid": "server-settings-role-position-input",
  });
  position.value = String(role.position);
  if (role.isDefault) {
    name.disabled = true;
    name.title = translate("modal.server_settings.roles.name_fixed");
    position.disabled = true;
    position.title = translate("modal.server_settings.roles.position_fixed");
  }
  editor.append(
    labelled(translate("modal.server_settings.roles.name_label"), name),
    labelled(translate("modal.server_settings.roles.color_label"), color),
    labelled(translate("modal.server_settings.roles.position_label"), position),
    createEl("h4", { class: "server-settings-subheading" }, translate("modal.server_settings.roles.permissions")),
  );
  const boxes: { bit: number; box: FormSwitch }[] = [];
  for (const { group, items } of PERMISSION_GROUPS) {
    const block = createEl("fieldset", { class: "server-settings-perm-group" });
    block.appendChild(createEl("legend", {}, translate(group)));
    for (const item of items) {
      const bit = Permission[item.flag] >>> 0;
      const box = formSwitch({
        label: translate(item.label),
        description: translate(item.description),
        initial: ((role.permissions >>> 0) & bit) === bit,
        testId: `server-settings-perm-${item.flag}`,
        signal: s.signal,
        className: "server-settings-perm",
      });
      boxes.push({ bit, box });
      block.appendChild(box.row);
    }
    editor.appendChild(block);
  }
  const error = errorLine("server-settings-role-error");
  const saveLabel = translate("modal.server_settings.roles.save");
  const save = primaryButton("server-settings-role-save", saveLabel);
  const actions = createEl("div", { class: "server-settings-actions" });
  actions.appendChild(save);
  const left = model.savedFeedbackLeft(role.id, Date.now());
  if (left > 0) savedFeedback(s, save, saveLabel, left);
  s.onEvent(save, "click", () => {
    let bits = 0;
    for (const { bit, box } of boxes) if (box.isOn()) bits = (bits | bit) >>> 0;
    const changes = roleChanges(role, {
      name: name.value,
      color: color.value,
      position: position.value,
      permissions: bits,
    });
    if ("error" in changes) {
      error.show(changes.error);
      return;
    }
    sendChanges(
      s,
      { save, label: saveLabel, error },
      changes,
      () => api.updateServerRole(model.server.id, role.id, changes),
      translate("modal.server_settings.roles.save_fail"),
      (answer) => {
        model.roleSaved(role.id, Date.now());
        savedFeedback(s, save, saveLabel);
        upsertServerRole(mapRole(answer));
      },
    );
  });
  if (!role.isDefault) {
    const remove = createEl(
      "button",
      { type: "button", class: "btn-danger", "data-testid": "server-settings-role-delete" },
      translate("modal.server_settings.roles.delete"),
    );
    s.onEvent(remove, "click", () => {
      const closeDialog = showConfirmDialog({
        title: translate("modal.server_settings.roles.delete_title", { name: role.name }),
        message: translate("modal.server_settings.roles.delete_message"),
        confirmLabel: translate("modal.server_settings.roles.delete"),
        danger: true,
        async onConfirm() {
          try {
            await api.deleteServerRole(model.server.id, role.id);
            model.roleDeleted(role.id);
            removeServerRole(model.server.id, role.id);
          } catch (e) {
            if (!s.isDestroyed) error.show(errorText(e, translate("modal.server_settings.roles.delete_fail")));
          }
        },
      });
      ctx.scope.addCleanup(closeDialog);
    });
    actions.appendChild(remove);
  }
  editor.append(error, actions);
  return editor;
}

export function rolesTab(ctx: RolesContext, s: CleanupScope): HTMLElement {
  const { api, model } = ctx;
  const pane = createEl("div", { class: "server-settings-pane server-settings-roles" });
  const head = createEl("div", { class: "server-settings-roles-head" });
  const create = primaryButton("server-settings-create-role", translate("modal.server_settings.roles.create"));
  head.append(createEl("h3", {}, translate("modal.server_settings.tab.roles")), create);
  const { roles } = serverRolesStore.getState();
  s.onEvent(create, "click", () => {
    const values = { ...NEW_ROLE, name: nextRoleName(serverRolesStore.getState().roles) };
    api.createServerRole(model.server.id, values).then(
      (answer) => {
        const role = mapRole(answer);
        model.selectedRoleId = role.id;
        upsertServerRole(role);
      },
      (e: unknown) => window.alert(errorText(e, translate("modal.server_settings.roles.create_fail"))),
    );
  });
  const list = createEl("div", { class: "server-settings-roles-list", "data-testid": "server-settings-roles-list" });
  const body = createEl("div", { class: "server-settings-roles-body" });
  const editorArea = createEl("div", { class: "server-settings-role-area" });
  if (roles.length === 0) {
    list.appendChild(
      createEl("div", { class: "server-settings-muted" }, translate("modal.server_settings.roles.loading")),
    );
    editorArea.appendChild(
      createEl("div", { class: "server-settings-muted" }, translate("modal.server_settings.roles.loading_editor")),
    );
  }
  for (const role of roles) {
    const item = createEl("button", {
      type: "button",
      class: role.id === model.selectedRoleId ? "server-settings-role-item active" : "server-settings-role-item",
      "data-testid": `server-settings-role-${role.id}`,
    });
    const dot = createEl("span", { class: "server-settings-role-dot" });
    dot.style.background = role.color || "var(--text-muted)";
    item.append(dot, createEl("span", { class: "server-settings-role-name" }, role.name));
    s.onEvent(item, "click", () => {
      model.selectedRoleId = role.id;
      ctx.show("roles");
    });
    list.appendChild(item);
  }
  const selected = roles.find((r) => r.id === model.selectedRoleId);
  if (selected) editorArea.appendChild(roleEditor(ctx, s, selected));
  else if (roles.length > 0)
    editorArea.appendChild(
      createEl("div", { class: "server-settings-muted" }, translate("modal.server_settings.roles.select_hint")),
    );
  body.append(list, editorArea);
  pane.append(head, body);
  return pane;
}
