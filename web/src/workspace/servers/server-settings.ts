// Settings of one server for its owner or an administrator: the overview
// (name, description, public listing) and its roles with their permission bits.
import { CleanupScope } from "../../base/cleanup";
import { clearChildren, createEl, setText } from "../../base/dom";
import type { View } from "../../base/view";
import type { ApiClient } from "../../link/api-client";
import {
  mapRole,
  removeServerRole,
  serverRolesStore,
  upsertServerRole,
  type Role,
} from "../../link/stores/server-roles";
import { mapServer, upsertServer, type Server } from "../../link/stores/servers";
import { createIcon } from "../../presentation/icons";
import { showConfirmDialog } from "../chrome/confirm";
import { openOverlay } from "../chrome/overlay";
import { Permission, SERVER_ROLE_PERMISSIONS, stripGlobalOnlyPermissions } from "../moderation/permissions";
import { SERVER_NAME_MAX, SERVER_NAME_MIN, serverChanges } from "./server-modals";
import { errorText } from "../../base/error-text";

export const SAVED_FEEDBACK_MS = 1200;
const NEW_ROLE = { name: "New role", position: 50, permissions: 0 };

type Flag = keyof typeof Permission;

// Fixed English texts: the role editor is not translated.
export const PERMISSION_GROUPS: { group: string; items: { flag: Flag; label: string; description: string }[] }[] = [
  {
    group: "General",
    items: [
      { flag: "READ_MESSAGES", label: "Read messages", description: "View text/announcement channels." },
      { flag: "SEND_MESSAGES", label: "Send messages", description: "Post in text channels they can read." },
      { flag: "ATTACH_FILES", label: "Attach files", description: "Upload images, audio, video and other files." },
      { flag: "ADD_REACTIONS", label: "Add reactions", description: "Add reactions to others' messages." },
      { flag: "USE_SOUNDBOARD", label: "Use soundboard", description: "Play soundboard clips in voice channels." },
    ],
  },
  {
    group: "Voice & Video",
    items: [
      { flag: "CONNECT_VOICE", label: "Connect to voice", description: "Join voice channels." },
      { flag: "SPEAK_VOICE", label: "Speak in voice", description: "Transmit audio in voice channels." },
      { flag: "USE_VIDEO", label: "Use camera", description: "Stream a webcam in voice channels." },
      { flag: "SHARE_SCREEN", label: "Share screen", description: "Stream the desktop in voice channels." },
    ],
  },
  {
    group: "Moderation",
    items: [
      { flag: "MANAGE_MESSAGES", label: "Manage messages", description: "Pin, unpin, and delete others' messages." },
      { flag: "MUTE_MEMBERS", label: "Mute members", description: "Server-mute members in voice channels." },
      { flag: "KICK_MEMBERS", label: "Kick members", description: "Disconnect members from the server's channels." },
      { flag: "BAN_MEMBERS", label: "Ban members", description: "Permanently remove and block members." },
    ],
  },
  {
    group: "Server",
    items: [
      { flag: "MANAGE_INVITES", label: "Manage invites", description: "Create, view, and revoke server invites." },
      { flag: "MANAGE_CHANNELS", label: "Manage channels", description: "Create, edit, and delete channels." },
      { flag: "MANAGE_ROLES", label: "Manage roles", description: "Create, edit, and assign roles." },
      { flag: "MANAGE_SERVER", label: "Manage server", description: "Edit name, description, public listing, etc." },
      { flag: "VIEW_AUDIT_LOG", label: "View audit log", description: "See moderation history for this server." },
    ],
  },
];

// A bit a server role cannot carry here would silently grant or drop rights.
for (const { items } of PERMISSION_GROUPS)
  for (const { flag } of items) {
    const bit = Permission[flag] >>> 0;
    if ((bit & SERVER_ROLE_PERMISSIONS) >>> 0 !== bit)
      throw new Error(
        `ServerSettingsOverlay PERMISSION_GROUPS contains non-per-server bit: ${flag} (0x${bit.toString(16)})`,
      );
  }

/** "New role", else the first free "New role N"; never a name already taken. */
export function nextRoleName(roles: readonly Pick<Role, "name">[]): string {
  const taken = new Set(roles.map((r) => r.name));
  if (!taken.has(NEW_ROLE.name)) return NEW_ROLE.name;
  for (let n = 2; ; n++) if (!taken.has(`${NEW_ROLE.name} ${n}`)) return `${NEW_ROLE.name} ${n}`;
}

export interface RoleChanges {
  name?: string;
  color?: string;
  position?: number;
  permissions?: number;
}

/** The changed fields of a role, or an error text. A default role keeps its name and position. */
export function roleChanges(
  role: Role,
  values: { name: string; color: string; position: string; permissions: number },
): RoleChanges | { error: string } {
  const changes: RoleChanges = {};
  if (!role.isDefault) {
    const name = values.name.trim();
    if (name.length < 1 || name.length > 64) return { error: "Name must be 1–64 characters" };
    const text = values.position.trim();
    const position = Number(text);
    if (text === "" || !Number.isInteger(position) || position < 0 || position > 99)
      return { error: "Position must be between 0 and 99" };
    if (name !== role.name) changes.name = name;
    if (position !== role.position) changes.position = position;
  }
  const color = values.color.trim();
  if (color !== (role.color ?? "")) changes.color = color;
  const permissions = stripGlobalOnlyPermissions(values.permissions);
  if (permissions !== role.permissions >>> 0) changes.permissions = permissions;
  return changes;
}

export interface ServerSettingsOptions {
  api: Pick<ApiClient, "updateServer" | "createServerRole" | "updateServerRole" | "deleteServerRole">;
  server: Server;
  onClose: () => void;
}

function labelled(label: string, input: HTMLElement): HTMLElement {
  const box = createEl("label", { class: "form-group" });
  box.append(createEl("span", { class: "form-label" }, label), input);
  return box;
}

export function createServerSettingsOverlay(options: ServerSettingsOptions): View {
  const { api } = options;
  let server = { ...options.server };
  const scope = new CleanupScope();
  let tabScope: CleanupScope | null = null;
  let tab: "overview" | "roles" = "overview";
  let selectedRoleId: number | null = null;
  // The roles list is rebuilt when the saved role comes back: its editor keeps showing the save.
  let savedRole: { id: number; until: number } | null = null;

  const overlay = createEl("div", { class: "modal-overlay visible", "data-testid": "server-settings-overlay" });
  const modal = createEl("div", { class: "modal server-settings-modal", role: "dialog", "aria-modal": "true" });
  const header = createEl("div", { class: "modal-header" });
  const title = createEl("h2", {}, `Server settings — ${server.name}`);
  const close = createEl("button", { class: "modal-close", type: "button", "aria-label": "Close" });
  close.appendChild(createIcon("x", 14));
  header.append(title, close);
  const nav = createEl("nav", { class: "server-settings-nav" });
  const tabs = {
    overview: createEl(
      "button",
      { type: "button", class: "settings-nav-item", "data-testid": "server-settings-tab-overview" },
      "Overview",
    ),
    roles: createEl(
      "button",
      { type: "button", class: "settings-nav-item", "data-testid": "server-settings-tab-roles" },
      "Roles",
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

  /** "Saved ✓" for a moment, then the button's own label. */
  function savedFeedback(s: CleanupScope, button: HTMLButtonElement, label: string, ms = SAVED_FEEDBACK_MS): void {
    button.textContent = "Saved ✓";
    button.disabled = true;
    const timer = setTimeout(() => {
      button.textContent = label;
      button.disabled = false;
    }, ms);
    s.addCleanup(() => clearTimeout(timer));
  }

  function errorLine(testId: string): HTMLElement & { show(text: string, muted?: boolean): void } {
    const line = createEl("div", { class: "modal-error", role: "alert", "data-testid": testId });
    return Object.assign(line, {
      show(text: string, muted = false) {
        line.textContent = text;
        line.style.color = muted ? "var(--text-muted)" : "";
        line.style.display = text ? "block" : "";
      },
    });
  }

  function primaryButton(testId: string, label: string): HTMLButtonElement {
    return createEl("button", { type: "button", class: "btn-modal-save", "data-testid": testId }, label);
  }

  /**
   * Sends the changes of a pane from its Save button, which says "Saving…" meanwhile;
   * `saved` takes the service's answer, a failure shows its text or `fallback`.
   */
  function sendChanges<T>(
    s: CleanupScope,
    from: { save: HTMLButtonElement; label: string; error: ReturnType<typeof errorLine> },
    changes: object,
    send: () => Promise<T>,
    fallback: string,
    saved: (answer: T) => void,
  ): void {
    const { save, label, error } = from;
    if (Object.keys(changes).length === 0) {
      error.show("Nothing to save.", true);
      return;
    }
    error.show("");
    save.disabled = true;
    save.textContent = "Saving…";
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

  function overviewTab(s: CleanupScope): HTMLElement {
    const pane = createEl("div", { class: "server-settings-pane" });
    const name = createEl("input", {
      class: "form-input",
      maxlength: SERVER_NAME_MAX,
      "data-testid": "server-settings-name-input",
    });
    name.value = server.name;
    const description = createEl("textarea", {
      class: "form-input",
      maxlength: 256,
      rows: 3,
      "data-testid": "server-settings-desc-input",
    });
    description.value = server.description ?? "";
    const isPublic = createEl("input", { type: "checkbox", "data-testid": "server-settings-public-checkbox" });
    isPublic.checked = server.isPublic;
    const publicRow = createEl("label", { class: "modal-check" });
    publicRow.append(isPublic, createEl("span", {}, "List in the public server browser"));
    const error = errorLine("server-settings-overview-error");
    const save = primaryButton("server-settings-overview-save", "Save changes");
    s.onEvent(save, "click", () => {
      const trimmed = name.value.trim().length;
      if (trimmed < SERVER_NAME_MIN || trimmed > SERVER_NAME_MAX) {
        error.show(`Name must be ${SERVER_NAME_MIN}–${SERVER_NAME_MAX} characters`);
        return;
      }
      const changes = serverChanges(server, {
        name: name.value,
        description: description.value,
        isPublic: isPublic.checked,
      });
      sendChanges(
        s,
        { save, label: "Save changes", error },
        changes,
        () => api.updateServer(server.id, changes),
        "Failed to save changes",
        (answer) => {
          const saved = mapServer(answer);
          upsertServer(saved);
          server = { ...server, ...saved };
          setText(title, `Server settings — ${server.name}`);
          savedFeedback(s, save, "Save changes");
        },
      );
    });
    const footer = createEl("div", { class: "server-settings-actions" });
    footer.appendChild(save);
    pane.append(labelled("Server name", name), labelled("Description", description), publicRow, error, footer);
    return pane;
  }

  function roleEditor(s: CleanupScope, role: Role): HTMLElement {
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
      name.title = "Default role names are fixed";
      position.disabled = true;
      position.title = "Default role positions are fixed";
    }
    editor.append(
      labelled("Role name", name),
      labelled("Color (hex, optional)", color),
      labelled("Position (0–99, higher = ranked above)", position),
      createEl("h4", { class: "server-settings-subheading" }, "Permissions"),
    );
    const boxes: { bit: number; box: HTMLInputElement }[] = [];
    for (const { group, items } of PERMISSION_GROUPS) {
      const block = createEl("fieldset", { class: "server-settings-perm-group" });
      block.appendChild(createEl("legend", {}, group));
      for (const item of items) {
        const bit = Permission[item.flag] >>> 0;
        const box = createEl("input", { type: "checkbox", "data-testid": `server-settings-perm-${item.flag}` });
        box.checked = ((role.permissions >>> 0) & bit) === bit;
        boxes.push({ bit, box });
        const row = createEl("label", { class: "server-settings-perm" });
        const text = createEl("span", { class: "server-settings-perm-text" });
        text.append(
          createEl("span", { class: "server-settings-perm-label" }, item.label),
          createEl("span", { class: "server-settings-perm-desc" }, item.description),
        );
        row.append(box, text);
        block.appendChild(row);
      }
      editor.appendChild(block);
    }
    const error = errorLine("server-settings-role-error");
    const save = primaryButton("server-settings-role-save", "Save");
    const actions = createEl("div", { class: "server-settings-actions" });
    actions.appendChild(save);
    const left = savedRole && savedRole.id === role.id ? savedRole.until - Date.now() : 0;
    if (left > 0) savedFeedback(s, save, "Save", left);
    s.onEvent(save, "click", () => {
      let bits = 0;
      for (const { bit, box } of boxes) if (box.checked) bits = (bits | bit) >>> 0;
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
        { save, label: "Save", error },
        changes,
        () => api.updateServerRole(server.id, role.id, changes),
        "Failed to save role",
        (answer) => {
          savedRole = { id: role.id, until: Date.now() + SAVED_FEEDBACK_MS };
          savedFeedback(s, save, "Save");
          upsertServerRole(mapRole(answer));
        },
      );
    });
    if (!role.isDefault) {
      const remove = createEl(
        "button",
        { type: "button", class: "btn-danger", "data-testid": "server-settings-role-delete" },
        "Delete role",
      );
      s.onEvent(remove, "click", () => {
        const closeDialog = showConfirmDialog({
          title: `Delete role “${role.name}”?`,
          message: "Members assigned to this role must be reassigned first; the server will refuse otherwise.",
          confirmLabel: "Delete role",
          danger: true,
          async onConfirm() {
            try {
              await api.deleteServerRole(server.id, role.id);
              if (selectedRoleId === role.id) selectedRoleId = null;
              removeServerRole(server.id, role.id);
            } catch (e) {
              if (!s.isDestroyed) error.show(errorText(e, "Failed to delete role"));
            }
          },
        });
        scope.addCleanup(closeDialog);
      });
      actions.appendChild(remove);
    }
    editor.append(error, actions);
    return editor;
  }

  function rolesTab(s: CleanupScope): HTMLElement {
    const pane = createEl("div", { class: "server-settings-pane server-settings-roles" });
    const head = createEl("div", { class: "server-settings-roles-head" });
    const create = primaryButton("server-settings-create-role", "Create role");
    head.append(createEl("h3", {}, "Roles"), create);
    const { roles } = serverRolesStore.getState();
    s.onEvent(create, "click", () => {
      const values = { ...NEW_ROLE, name: nextRoleName(serverRolesStore.getState().roles) };
      api.createServerRole(server.id, values).then(
        (answer) => {
          const role = mapRole(answer);
          selectedRoleId = role.id;
          upsertServerRole(role);
        },
        (e: unknown) => window.alert(errorText(e, "Failed to create role")),
      );
    });
    const list = createEl("div", { class: "server-settings-roles-list", "data-testid": "server-settings-roles-list" });
    const body = createEl("div", { class: "server-settings-roles-body" });
    const editorArea = createEl("div", { class: "server-settings-role-area" });
    if (roles.length === 0) {
      list.appendChild(createEl("div", { class: "server-settings-muted" }, "Loading roles…"));
      editorArea.appendChild(createEl("div", { class: "server-settings-muted" }, "Loading…"));
    }
    for (const role of roles) {
      const item = createEl("button", {
        type: "button",
        class: role.id === selectedRoleId ? "server-settings-role-item active" : "server-settings-role-item",
        "data-testid": `server-settings-role-${role.id}`,
      });
      const dot = createEl("span", { class: "server-settings-role-dot" });
      dot.style.background = role.color || "var(--text-muted)";
      item.append(dot, createEl("span", { class: "server-settings-role-name" }, role.name));
      s.onEvent(item, "click", () => {
        selectedRoleId = role.id;
        show("roles");
      });
      list.appendChild(item);
    }
    const selected = roles.find((r) => r.id === selectedRoleId);
    if (selected) editorArea.appendChild(roleEditor(s, selected));
    else if (roles.length > 0)
      editorArea.appendChild(createEl("div", { class: "server-settings-muted" }, "Select a role on the left to edit."));
    body.append(list, editorArea);
    pane.append(head, body);
    return pane;
  }

  function show(next: typeof tab): void {
    tab = next;
    if (tabScope) scope.destroyChild(tabScope);
    tabScope = scope.addChild(new CleanupScope());
    for (const [key, button] of Object.entries(tabs)) {
      button.classList.toggle("active", key === tab);
      button.setAttribute("aria-selected", String(key === tab));
    }
    clearChildren(content);
    content.appendChild(tab === "overview" ? overviewTab(tabScope) : rolesTab(tabScope));
    // The selected role, a new one too, stays in view of its list.
    content.querySelector(".server-settings-role-item.active")?.scrollIntoView?.({ block: "nearest" });
  }

  return {
    mount(container) {
      openOverlay(scope, { backdrop: overlay, box: modal, onClose: options.onClose, escape: false, parent: container });
      show("overview");
      scope.onStoreChange(
        serverRolesStore,
        (s) => s.roles,
        () => {
          if (tab === "roles") show("roles");
        },
      );
    },
    destroy() {
      scope.destroy();
      overlay.remove();
    },
  };
}
