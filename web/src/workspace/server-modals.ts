// The create-server and join-server modals: they validate, show progress and
// errors, and hand the values to the caller, which closes them on success.
import { createEl } from "../base/dom";
import { translate } from "../presentation/i18n";
import { createIcon } from "../presentation/icons";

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

/** An error text, or null when the values may be sent. */
export function validateServerValues(name: string, description: string): string | null {
  const n = name.trim().length;
  if (n < SERVER_NAME_MIN || n > SERVER_NAME_MAX)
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

interface Frame {
  overlay: HTMLElement;
  body: HTMLElement;
  error: HTMLElement;
  submit: HTMLButtonElement;
  run(task: () => Promise<void>, busyLabel: string, fallback: string): void;
  destroy(): void;
}

function modalFrame(
  testId: string,
  title: string,
  subtitle: string | null,
  submitLabel: string,
  onClose: () => void,
): Frame {
  const overlay = createEl("div", { class: "modal-overlay visible", "data-testid": testId });
  const modal = createEl("form", { class: "modal", role: "dialog", "aria-modal": "true", novalidate: "" });
  const header = createEl("div", { class: "modal-header" });
  const close = createEl("button", { class: "modal-close", type: "button", "aria-label": "Close" });
  close.appendChild(createIcon("x", 14));
  header.append(createEl("h2", {}, title), close);
  const body = createEl("div", { class: "modal-body" });
  if (subtitle) body.appendChild(createEl("p", { class: "modal-subtitle" }, subtitle));
  const error = createEl("div", { class: "modal-error", role: "alert", "data-testid": `${testId}-error` });
  const cancel = createEl("button", { class: "btn-modal-cancel", type: "button" }, translate("modal.cancel"));
  const submit = createEl(
    "button",
    { class: "btn-modal-confirm", type: "submit", "data-testid": `${testId}-submit` },
    submitLabel,
  );
  const footer = createEl("div", { class: "modal-footer" });
  footer.append(cancel, submit);
  modal.append(header, body, error, footer);
  overlay.appendChild(modal);
  close.addEventListener("click", onClose);
  cancel.addEventListener("click", onClose);
  overlay.addEventListener("click", (e) => {
    if (e.target === overlay) onClose();
  });
  const onKey = (e: KeyboardEvent): void => {
    if (e.key === "Escape") onClose();
  };
  document.addEventListener("keydown", onKey);
  let busy = false;
  return {
    overlay,
    body,
    error,
    submit,
    run(task, busyLabel, fallback) {
      if (busy) return;
      busy = true;
      const label = submit.textContent ?? "";
      submit.disabled = true;
      submit.textContent = busyLabel;
      error.textContent = "";
      task().catch((e: unknown) => {
        error.textContent = e instanceof Error && e.message ? e.message : fallback;
        submit.disabled = false;
        submit.textContent = label;
        busy = false;
      });
    },
    destroy() {
      document.removeEventListener("keydown", onKey);
      overlay.remove();
    },
  };
}

function field(label: string, input: HTMLElement): HTMLElement {
  const box = createEl("label", { class: "form-group" });
  box.append(createEl("span", { class: "form-label" }, label), input);
  return box;
}

export function createCreateServerModal(o: {
  onCreate: (values: { name: string; description: string; is_public: boolean }) => Promise<void>;
  onClose: () => void;
}): ServerModal {
  const frame = modalFrame(
    "create-server-modal",
    translate("modal.server_create.title"),
    null,
    translate("modal.server_create.submit"),
    o.onClose,
  );
  const name = createEl("input", {
    class: "form-input",
    maxlength: SERVER_NAME_MAX,
    placeholder: translate("modal.server_create.name_placeholder"),
    "data-testid": "server-name-input",
  });
  const description = createEl("textarea", {
    class: "form-input",
    maxlength: SERVER_DESCRIPTION_MAX,
    placeholder: translate("modal.server_create.desc_placeholder"),
    "data-testid": "server-description-input",
  });
  const isPublic = createEl("input", { type: "checkbox", "data-testid": "server-public-input" });
  const publicRow = createEl("label", { class: "modal-check" });
  publicRow.append(isPublic, createEl("span", {}, translate("modal.server.public_listing")));
  frame.body.append(
    field(translate("modal.server_create.name_label"), name),
    field(translate("modal.server_create.desc_label"), description),
    publicRow,
  );
  frame.overlay.querySelector("form")!.addEventListener("submit", (e) => {
    e.preventDefault();
    const problem = validateServerValues(name.value, description.value);
    if (problem) {
      frame.error.textContent = problem;
      return;
    }
    frame.run(
      () => o.onCreate({ name: name.value.trim(), description: description.value.trim(), is_public: isPublic.checked }),
      translate("modal.server_create.creating"),
      translate("modal.server_create.fail"),
    );
  });
  return {
    mount(container) {
      container.appendChild(frame.overlay);
      name.focus();
    },
    destroy: frame.destroy,
  };
}

export function createJoinServerModal(o: {
  onConfirm: (code: string) => Promise<void>;
  onClose: () => void;
}): ServerModal {
  const frame = modalFrame(
    "join-server-modal",
    translate("modal.join_server.title"),
    translate("modal.join_server.subtitle"),
    translate("modal.join_server.submit"),
    o.onClose,
  );
  const code = createEl("input", {
    class: "form-input",
    maxlength: INVITE_CODE_MAX,
    placeholder: translate("modal.join_server.code_placeholder"),
    "data-testid": "invite-code-input",
  });
  frame.body.appendChild(field(translate("modal.join_server.code_label"), code));
  frame.overlay.querySelector("form")!.addEventListener("submit", (e) => {
    e.preventDefault();
    const problem = validateInviteCode(code.value);
    if (problem) {
      frame.error.textContent = problem;
      return;
    }
    frame.run(
      () => o.onConfirm(code.value.trim()),
      translate("modal.join_server.joining"),
      translate("modal.join_server.fail"),
    );
  });
  return {
    mount(container) {
      container.appendChild(frame.overlay);
      code.focus();
    },
    destroy: frame.destroy,
  };
}
