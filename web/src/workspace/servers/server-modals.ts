// The server modals (create, join, edit, transfer ownership): they validate,
// show progress and errors, and hand the values to the caller, which closes
// them on success.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { openOverlay } from "../../presentation/overlay";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { ownUserId } from "../../link/stores/auth";
import { membersStore, type Member } from "../../link/stores/members";
import type { Server } from "../../link/stores/servers";
import { errorText } from "../../base/error-text";
import { formSwitch, labelled, type FormSwitch } from "../../presentation/setting-rows";

export const SERVER_NAME_MIN = 2;
export const SERVER_NAME_MAX = 64;
export const SERVER_DESCRIPTION_MAX = 256;
export const INVITE_CODE_MIN = 4;
export const INVITE_CODE_MAX = 64;
const INVITE_CODE = /^[A-Za-z0-9_-]+$/;

export interface ServerModal {
  mount(container: HTMLElement): void;
  destroy(): void;
}

export function serverNameFits(name: string): boolean {
  const n = name.trim().length;
  return n >= SERVER_NAME_MIN && n <= SERVER_NAME_MAX;
}

/** An error text, or null when the values may be sent. */
export function validateServerValues(name: string, description: string): string | null {
  if (!serverNameFits(name))
    return translate("modal.server.name_length_error", { min: SERVER_NAME_MIN, max: SERVER_NAME_MAX });
  if (description.trim().length > SERVER_DESCRIPTION_MAX)
    return translate("modal.server.desc_length_error", { max: SERVER_DESCRIPTION_MAX });
  return null;
}

// The code goes into a request path, so only the characters codes are made of pass.
export function validateInviteCode(code: string): string | null {
  const c = code.trim();
  if (c.length < INVITE_CODE_MIN || c.length > INVITE_CODE_MAX)
    return translate("modal.join_server.code_length_error", { min: INVITE_CODE_MIN, max: INVITE_CODE_MAX });
  if (!INVITE_CODE.test(c)) return "Code may hold only letters, digits, “-” and “_”";
  return null;
}

export interface ModalFrame {
  overlay: HTMLElement;
  body: HTMLElement;
  error: HTMLElement;
  submit: HTMLButtonElement;
  /** Ends with the frame: the listeners of what its body holds. */
  signal: AbortSignal;
  /** Runs the submit; `holdCancel` also disables Cancel while it runs. */
  run(task: () => Promise<void>, busyLabel: string, fallback: string, holdCancel?: boolean): void;
  /** Takes the form's submit (the submit button, or Enter in a field) from the browser. */
  onSubmit(handler: () => void): void;
  /** The modal over this frame; `afterMount` runs once it is shown, e.g. to focus a field. */
  modal(afterMount?: () => void): ServerModal;
  destroy(): void;
}

/** The shared frame of the workspace's modals: header, body, error line, Cancel and submit. */
export function modalFrame(
  ids: { overlay: string; error: string; submit: string },
  title: string,
  subtitle: string | null,
  submitLabel: string,
  onClose: () => void,
): ModalFrame {
  const testId = ids.overlay;
  const overlay = createEl("div", { class: "modal-overlay visible", "data-testid": testId });
  const modal = createEl("form", { class: "modal", role: "dialog", "aria-modal": "true", novalidate: "" });
  const header = createEl("div", { class: "modal-header" });
  const close = createEl("button", { class: "modal-close", type: "button", "aria-label": translate("common.close") });
  close.appendChild(createIcon("x", 14));
  header.append(createEl("h2", {}, title), close);
  const body = createEl("div", { class: "modal-body" });
  if (subtitle) body.appendChild(createEl("p", { class: "modal-subtitle" }, subtitle));
  const error = createEl("div", { class: "modal-error", role: "alert", "data-testid": ids.error });
  const cancel = createEl("button", { class: "btn-modal-cancel", type: "button" }, translate("modal.cancel"));
  const submit = createEl(
    "button",
    { class: "btn-modal-save", type: "submit", "data-testid": ids.submit },
    submitLabel,
  );
  const footer = createEl("div", { class: "modal-footer" });
  footer.append(cancel, submit);
  modal.append(header, body, error, footer);
  overlay.appendChild(modal);
  const scope = new CleanupScope();
  scope.onEvent(close, "click", onClose);
  scope.onEvent(cancel, "click", onClose);
  let busy = false;
  const destroy = (): void => {
    scope.destroy();
    overlay.remove();
  };
  return {
    overlay,
    body,
    error,
    submit,
    signal: scope.signal,
    run(task, busyLabel, fallback, holdCancel = false) {
      if (busy) return;
      busy = true;
      const label = submit.textContent ?? "";
      submit.disabled = true;
      cancel.disabled = holdCancel;
      submit.textContent = busyLabel;
      error.textContent = "";
      task().catch((e: unknown) => {
        error.textContent = errorText(e, fallback);
        submit.disabled = false;
        cancel.disabled = false;
        submit.textContent = label;
        busy = false;
      });
    },
    onSubmit(handler) {
      scope.onEvent(modal, "submit", (e) => {
        e.preventDefault();
        handler();
      });
    },
    modal(afterMount) {
      return {
        mount(container) {
          openOverlay(scope, { backdrop: overlay, box: modal, onClose, parent: container, focus: afterMount });
        },
        destroy,
      };
    },
    destroy,
  };
}

/** A server's name, description and public-listing inputs, filled from `server` when one is given. */
export function serverFields(o: {
  testIds: { name: string; description: string; isPublic: string };
  publicLabel: string;
  server?: Server;
  placeholders?: { name: string; description: string };
  signal: AbortSignal;
}): { name: HTMLInputElement; description: HTMLTextAreaElement; isPublic: FormSwitch; publicRow: HTMLElement } {
  const name = createEl("input", {
    class: "form-input",
    maxlength: SERVER_NAME_MAX,
    ...(o.placeholders ? { placeholder: o.placeholders.name } : {}),
    "data-testid": o.testIds.name,
  });
  const description = createEl("textarea", {
    class: "form-input",
    maxlength: SERVER_DESCRIPTION_MAX,
    ...(o.placeholders ? { placeholder: o.placeholders.description } : {}),
    rows: 3,
    "data-testid": o.testIds.description,
  });
  if (o.server) {
    name.value = o.server.name;
    description.value = o.server.description ?? "";
  }
  const isPublic = formSwitch({
    label: o.publicLabel,
    initial: o.server?.isPublic ?? false,
    testId: o.testIds.isPublic,
    signal: o.signal,
    className: "modal-check",
  });
  return { name, description, isPublic, publicRow: isPublic.row };
}

type ServerInputs = ReturnType<typeof serverFields>;

/** The create and edit dialogs' submit: a problem with the values is shown, valid ones (trimmed) go to `send`. */
function onValidServerSubmit(
  frame: ModalFrame,
  inputs: ServerInputs,
  send: (values: { name: string; description: string; isPublic: boolean }) => void,
): void {
  frame.onSubmit(() => {
    const { name, description, isPublic } = inputs;
    const problem = validateServerValues(name.value, description.value);
    name.classList.toggle("error", !serverNameFits(name.value));
    if (problem) {
      frame.error.textContent = problem;
      return;
    }
    send({ name: name.value.trim(), description: description.value.trim(), isPublic: isPublic.isOn() });
  });
}

export function createCreateServerModal(o: {
  onCreate: (values: { name: string; description: string; is_public: boolean }) => Promise<void>;
  onClose: () => void;
}): ServerModal {
  const frame = modalFrame(
    { overlay: "create-server-modal", error: "server-create-error", submit: "server-create-submit" },
    translate("modal.server_create.title"),
    null,
    translate("modal.server_create.submit"),
    o.onClose,
  );
  const inputs = serverFields({
    testIds: { name: "server-name-input", description: "server-desc-input", isPublic: "server-public-checkbox" },
    publicLabel: translate("modal.server.public_listing"),
    signal: frame.signal,
    placeholders: {
      name: translate("modal.server_create.name_placeholder"),
      description: translate("modal.server_create.desc_placeholder"),
    },
  });
  frame.body.append(
    labelled(translate("modal.server_create.name_label"), inputs.name),
    labelled(translate("modal.server_create.desc_label"), inputs.description),
    inputs.publicRow,
  );
  onValidServerSubmit(frame, inputs, (values) =>
    frame.run(
      () => o.onCreate({ name: values.name, description: values.description, is_public: values.isPublic }),
      translate("modal.server_create.creating"),
      translate("modal.server_create.fail"),
    ),
  );
  return frame.modal(() => inputs.name.focus());
}

export function createJoinServerModal(o: {
  onConfirm: (code: string) => Promise<void>;
  onClose: () => void;
}): ServerModal {
  const frame = modalFrame(
    { overlay: "join-server-modal", error: "join-server-error", submit: "join-server-confirm" },
    translate("modal.join_server.title"),
    translate("modal.join_server.subtitle"),
    translate("modal.join_server.submit"),
    o.onClose,
  );
  const code = createEl("input", {
    class: "form-input",
    maxlength: INVITE_CODE_MAX,
    placeholder: translate("modal.join_server.code_placeholder"),
    autocomplete: "off",
    spellcheck: "false",
    "data-testid": "join-server-input",
  });
  frame.body.appendChild(labelled(translate("modal.join_server.code_label"), code));
  frame.onSubmit(() => {
    const problem = validateInviteCode(code.value);
    if (problem) {
      frame.error.textContent = problem;
      return;
    }
    frame.run(
      () => o.onConfirm(code.value.trim()),
      translate("modal.join_server.joining"),
      translate("modal.join_server.fail"),
      true,
    );
  });
  return frame.modal(() => code.focus());
}

export interface ServerChanges {
  name?: string;
  description?: string;
  is_public?: boolean;
}

/** Only what differs from the stored server goes to the service. */
export function serverChanges(
  server: Pick<Server, "name" | "description" | "isPublic">,
  values: { name: string; description: string; isPublic: boolean },
): ServerChanges {
  const changes: ServerChanges = {};
  const name = values.name.trim();
  const description = values.description.trim();
  if (name !== server.name) changes.name = name;
  if (description !== (server.description ?? "")) changes.description = description;
  if (values.isPublic !== server.isPublic) changes.is_public = values.isPublic;
  return changes;
}

export function createEditServerModal(o: {
  server: Server;
  onSave: (changes: ServerChanges) => Promise<void>;
  onClose: () => void;
}): ServerModal {
  const frame = modalFrame(
    { overlay: "edit-server-modal", error: "edit-server-error", submit: "edit-server-submit" },
    translate("modal.server_edit.title", { name: o.server.name }),
    null,
    translate("modal.server_edit.submit"),
    o.onClose,
  );
  const inputs = serverFields({
    testIds: {
      name: "edit-server-name-input",
      description: "edit-server-desc-input",
      isPublic: "edit-server-public-checkbox",
    },
    publicLabel: translate("modal.server.public_listing"),
    server: o.server,
    signal: frame.signal,
  });
  frame.body.append(
    labelled(translate("modal.server_edit.name_label"), inputs.name),
    labelled(translate("modal.server_edit.desc_label"), inputs.description),
    inputs.publicRow,
  );
  onValidServerSubmit(frame, inputs, (values) => {
    const changes = serverChanges(o.server, values);
    if (Object.keys(changes).length === 0) {
      o.onClose();
      return;
    }
    frame.run(
      () => o.onSave(changes),
      translate("modal.server_edit.saving"),
      translate("modal.server_edit.fail"),
      true,
    );
  });
  return frame.modal(() => {
    inputs.name.focus();
    inputs.name.select();
  });
}

/** Who may take over a server: every member but the user and the banned. */
export function transferCandidates<M extends TransferCandidate>(members: Iterable<M>, ownId: number): M[] {
  return [...members].filter((m) => m.id !== ownId && m.banned !== true);
}

export type TransferCandidate = Pick<Member, "id" | "username"> & { banned?: boolean };

export function createTransferOwnershipModal(o: {
  serverName: string;
  /** The server's members; the active server's by default. */
  members?: Iterable<TransferCandidate>;
  onConfirm: (userId: number) => Promise<void>;
  onClose: () => void;
}): ServerModal {
  const frame = modalFrame(
    { overlay: "transfer-ownership-modal", error: "transfer-ownership-error", submit: "transfer-ownership-confirm" },
    translate("modal.transfer.title", { server: o.serverName }),
    translate("modal.transfer.warning"),
    translate("modal.transfer.submit"),
    o.onClose,
  );
  const list = createEl("div", { class: "transfer-member-list", role: "listbox" });
  const candidates = transferCandidates(o.members ?? membersStore.getState().members.values(), ownUserId());
  let chosen: number | null = null;
  frame.submit.disabled = true;
  if (candidates.length === 0) {
    list.appendChild(createEl("div", { class: "transfer-empty" }, translate("modal.transfer.empty")));
  }
  for (const m of candidates) {
    const row = createEl("button", {
      type: "button",
      class: "transfer-member",
      role: "option",
      "data-user-id": m.id,
      "data-testid": `transfer-member-${m.id}`,
    });
    row.append(
      createEl("span", { class: "transfer-avatar" }, (m.username[0] ?? "?").toUpperCase()),
      createEl("span", { class: "transfer-name" }, m.username),
    );
    row.addEventListener("click", () => {
      chosen = m.id;
      for (const other of list.children) other.classList.toggle("active", other === row);
      frame.submit.disabled = false;
    });
    list.appendChild(row);
  }
  frame.body.appendChild(list);
  frame.onSubmit(() => {
    if (chosen === null) return;
    const userId = chosen;
    frame.run(
      () => o.onConfirm(userId),
      translate("modal.transfer.transferring"),
      translate("modal.transfer.fail"),
      true,
    );
  });
  return frame.modal();
}
