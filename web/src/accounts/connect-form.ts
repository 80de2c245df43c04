// The connect page's elements: the sign-in form built from its table of fields,
// the two-factor and auto-connect overlays, and how a state is painted on them
// and the typed values are read back. No state of its own: connect-page.ts holds it.
import { translate, type TranslationKey } from "../presentation/i18n";
import { createIcon } from "../presentation/icons";
import type { Registration } from "../link/api-client";
import type { CleanupScope } from "../base/cleanup";
import { appendChildren, createEl, setText } from "../base/dom";
import type { Credential } from "./credentials";
import { createLogo } from "./logo";

export const MIN_PASSWORD_LENGTH = 8;

export type FormState = "idle" | "loading" | "connecting" | "auto-connecting" | "totp" | "error";
export type FormMode = "login" | "register";

const BUSY: ReadonlySet<FormState> = new Set(["loading", "connecting", "auto-connecting"]);

/** The form's fields: the host it signs in to, and what a registration sends (a login sends two of them). */
type FieldName = "host" | keyof Registration;
/** What the form sends, one value per field row. */
export type FormValues = Record<FieldName, string>;

interface FieldRow {
  name: FieldName;
  type: "text" | "password";
  labelKey: TranslationKey;
  placeholderKey?: TranslationKey;
  /** The modes that ask for it; the others hide it. */
  modes: readonly FormMode[];
  /** Sent as typed: a password keeps its spaces. */
  untrimmed?: boolean;
  /** The field's problem with its value, or null. */
  problem(value: string): string | null;
}

const required = (key: TranslationKey) => (value: string) => (value ? null : translate(key));

/** One row per field, in the form's order; a field the registration sends and no row names fails to compile. */
const ROWS: { readonly [K in FieldName]: Omit<FieldRow, "name"> } = {
  host: {
    type: "text",
    labelKey: "connect.form.host_label",
    placeholderKey: "connect.form.host_placeholder",
    modes: ["login", "register"],
    problem: required("connect.form.error.host_required"),
  },
  username: {
    type: "text",
    labelKey: "connect.form.username_label",
    modes: ["login", "register"],
    problem: required("connect.form.error.username_required"),
  },
  password: {
    type: "password",
    labelKey: "connect.form.password_label",
    modes: ["login", "register"],
    untrimmed: true,
    problem: (value) =>
      !value
        ? translate("connect.form.error.password_required")
        : value.length < MIN_PASSWORD_LENGTH
          ? translate("connect.form.error.password_too_short", { min: MIN_PASSWORD_LENGTH })
          : null,
  },
  invite: {
    type: "text",
    labelKey: "connect.form.invite_label",
    modes: ["register"],
    problem: required("connect.form.error.invite_required"),
  },
};

/** The form's fields, once: building, disabling while busy, checking and sending all read this table. */
const FIELDS: readonly FieldRow[] = Object.entries(ROWS).map(([name, row]) => ({ ...row, name: name as FieldName }));

interface FieldParts {
  input: HTMLInputElement;
  group: HTMLElement;
  label: HTMLElement;
}

function buildField(row: FieldRow): FieldParts {
  const input = createEl("input", {
    class: "form-input",
    id: row.name,
    name: row.name,
    type: row.type,
    autocomplete: row.type === "password" ? "current-password" : "off",
    // Marked required where every mode asks for it.
    ...(row.modes.length > 1 ? { required: "" } : {}),
  });
  const group = createEl("div", { class: "form-group" });
  const label = createEl("label", { class: "form-label", for: row.name });
  appendChildren(group, label, input);
  return { input, group, label };
}

/** The field rows with the password's eye toggle and the remember box, in the form's order. */
function buildFields(fixedHost: string) {
  const fields = Object.fromEntries(FIELDS.map((row) => [row.name, buildField(row)])) as Record<FieldName, FieldParts>;
  const { host, password } = fields;
  host.input.value = fixedHost;
  if (fixedHost) host.group.style.display = "none";
  const toggle = createEl("button", { type: "button", class: "password-toggle" });
  toggle.appendChild(createIcon("eye", 16));
  const passwordWrapper = createEl("div", { class: "password-wrapper" });
  appendChildren(passwordWrapper, password.input, toggle);
  password.group.append(passwordWrapper);
  const remember = createEl("input", { type: "checkbox", id: "remember-password" });
  // The label holds the box, so both sit on one line and either click ticks it.
  const rememberLabel = createEl("label", { class: "remember-password-label" });
  const rememberText = createEl("span");
  appendChildren(rememberLabel, remember, rememberText);
  const rememberGroup = createEl("div", { class: "form-group remember-password-group" });
  appendChildren(rememberGroup, rememberLabel);
  // The remember box sits under the password it keeps.
  const groups = FIELDS.flatMap((row) =>
    row.name === "password" ? [password.group, rememberGroup] : [fields[row.name].group],
  );
  return { fields, toggle, remember, rememberText, groups };
}

/** The form and its surroundings; made once per page object, put in the document by mount. */
export function buildForm(fixedHost: string) {
  const { fields, toggle, remember, rememberText, groups } = buildFields(fixedHost);
  const buttonText = createEl("span", { class: "btn-text" });
  const buttonSpinner = createEl("span", { class: "btn-spinner" });
  buttonSpinner.appendChild(createEl("span", { class: "spinner" }));
  const submit = createEl("button", { type: "submit", class: "btn-primary", "data-testid": "connect-submit" });
  appendChildren(submit, buttonSpinner, buttonText);
  const switchLink = createEl("a", { href: "#", "data-testid": "connect-mode-switch" });
  const formSwitch = createEl("div", { class: "form-switch" });
  formSwitch.appendChild(switchLink);
  const form = createEl("form", { class: "connect-form", novalidate: "" });
  // While a sign-in runs: the way out of a service that does not answer.
  const cancel = createEl("button", {
    type: "button",
    class: "btn-ghost form-cancel",
    "data-testid": "connect-cancel",
  });
  appendChildren(form, ...groups, submit, cancel);

  const title = createEl("h2", { class: "form-title" });
  const banner = createEl("div", { class: "error-banner", role: "alert", "data-testid": "connect-error" });
  const online = createEl("span", { class: "online-count", "data-testid": "online-count" });
  online.style.display = "none";
  const logoBlock = createEl("div", { class: "form-logo" });
  const tagline = createEl("p");
  appendChildren(logoBlock, createLogo(), createEl("h1", {}, "Zorvane"), tagline, online);

  const gear = createEl("button", { type: "button", class: "settings-gear", "data-testid": "connect-settings" });
  gear.appendChild(createIcon("settings", 16));

  const { host, username, password } = fields;
  return {
    fields,
    host,
    username,
    password,
    toggle,
    remember,
    rememberText,
    tagline,
    buttonText,
    submit,
    cancel,
    switchLink,
    formSwitch,
    form,
    title,
    banner,
    online,
    logoBlock,
    gear,
  };
}

/** The two-factor step over the form. */
function buildTotpOverlay() {
  const code = createEl("input", {
    class: "form-input",
    type: "text",
    maxlength: "6",
    placeholder: "000000",
    inputmode: "numeric",
    pattern: "[0-9]{6}",
    autocomplete: "one-time-code",
    "data-testid": "totp-code",
  });
  const verify = createEl("button", { type: "button", class: "btn-primary", "data-testid": "totp-verify" });
  const back = createEl("button", { type: "button", class: "totp-back" });
  const totpTitle = createEl("h2", { class: "totp-title" });
  const totpSubtitle = createEl("p", { class: "totp-subtitle" });
  const totpCard = createEl("div", { class: "totp-card" });
  appendChildren(totpCard, totpTitle, totpSubtitle, code, verify, back);
  const totpOverlay = createEl("div", { class: "totp-overlay totp-overlay--hidden", "data-testid": "totp-overlay" });
  totpOverlay.appendChild(totpCard);
  return { code, verify, back, totpTitle, totpSubtitle, totpOverlay };
}

/** The card over the form while a saved sign-in connects. */
function buildAutoOverlay() {
  const autoLabel = createEl("div", { class: "auto-connect-server" });
  const autoCancel = createEl("button", {
    type: "button",
    class: "btn-ghost auto-connect-cancel",
    "data-testid": "auto-connect-cancel",
  });
  const autoSpinner = createEl("div", { class: "auto-connect-spinner" });
  autoSpinner.appendChild(createEl("div", { class: "spinner" }));
  const autoTitle = createEl("div", { class: "auto-connect-title" });
  const autoCard = createEl("div", { class: "auto-connect-card" });
  appendChildren(autoCard, autoSpinner, autoTitle, autoLabel, autoCancel);
  const autoOverlay = createEl("div", {
    class: "auto-connect-overlay auto-connect-overlay--hidden",
    "data-testid": "auto-connect-overlay",
  });
  autoOverlay.appendChild(autoCard);
  return { autoLabel, autoCancel, autoTitle, autoOverlay };
}

/** The two-factor and auto-connect overlays, and the frame that holds everything. */
export function buildOverlays(f: Form) {
  const { logoBlock, title, banner, form, formSwitch } = f;
  const totp = buildTotpOverlay();
  const auto = buildAutoOverlay();
  const container = createEl("div", { class: "form-container" });
  appendChildren(container, logoBlock, title, banner, form, formSwitch, totp.totpOverlay, auto.autoOverlay);
  const panel = createEl("div", { class: "form-panel" });
  panel.appendChild(container);
  const statusFill = createEl("div", { class: "status-bar-fill" });
  const statusBar = createEl("div", { class: "status-bar" });
  statusBar.appendChild(statusFill);

  const overlays = { ...totp, ...auto, panel, statusBar };
  paintLabels(f, overlays);
  return overlays;
}

export type Form = ReturnType<typeof buildForm>;
export type Overlays = ReturnType<typeof buildOverlays>;

export function paintMode(f: Form, mode: FormMode): void {
  setText(f.title, translate(mode === "login" ? "connect.form.title.login" : "connect.form.title.register"));
  setText(
    f.switchLink,
    translate(mode === "login" ? "connect.form.toggle.to_register" : "connect.form.toggle.to_login"),
  );
  for (const row of FIELDS) f.fields[row.name].group.classList.toggle("form-group--hidden", !row.modes.includes(mode));
}

/**
 * Every fixed text of the page in the language of the moment: set at mount, and
 * again at each change of language, so the mounted page follows it.
 */
export function paintLabels(f: Form, o: Overlays): void {
  for (const row of FIELDS) {
    const { label, input } = f.fields[row.name];
    setText(label, translate(row.labelKey));
    if (row.placeholderKey) input.placeholder = translate(row.placeholderKey);
  }
  f.toggle.setAttribute("aria-label", translate("connect.form.password_toggle_aria"));
  f.gear.setAttribute("aria-label", translate("connect.settings_aria"));
  setText(f.rememberText, translate("connect.form.remember"));
  setText(f.cancel, translate("connect.auto.cancel"));
  setText(f.tagline, translate("connect.tagline"));
  showOnline(f.online, f.online.dataset.count === undefined ? null : Number(f.online.dataset.count));
  setText(o.totpTitle, translate("connect.totp.title"));
  setText(o.totpSubtitle, translate("connect.totp.subtitle"));
  // A code being checked keeps saying so.
  setText(o.verify, translate(o.verify.disabled ? "connect.totp.verifying" : "connect.totp.verify"));
  setText(o.back, translate("connect.totp.cancel"));
  setText(o.autoTitle, translate("connect.auto.title"));
  setText(o.autoCancel, translate("connect.auto.cancel"));
}

function buttonKey(state: FormState, mode: FormMode): TranslationKey {
  if (state === "connecting" || state === "auto-connecting") return "connect.form.btn.connecting";
  if (state === "loading") return mode === "login" ? "connect.form.btn.logging_in" : "connect.form.btn.registering";
  return mode === "login" ? "connect.form.btn.login" : "connect.form.btn.register";
}

export function paintState(f: Form, o: Overlays, s: { state: FormState; mode: FormMode; errorText: string }): void {
  const { state } = s;
  const busy = BUSY.has(state);
  f.submit.disabled = busy;
  f.submit.classList.toggle("loading", busy);
  f.cancel.hidden = state !== "loading" && state !== "connecting";
  for (const row of FIELDS) f.fields[row.name].input.disabled = busy;
  setText(f.buttonText, translate(buttonKey(state, s.mode)));
  const { banner } = f;
  if (state === "error" && s.errorText) {
    setText(banner, s.errorText);
    banner.classList.remove("visible");
    void banner.offsetWidth; // restarts the entrance animation
    banner.classList.add("visible");
  } else {
    banner.classList.remove("visible");
  }
  o.statusBar.classList.toggle("visible", busy);
  o.statusBar.classList.toggle("indeterminate", busy);
  o.totpOverlay.classList.toggle("totp-overlay--hidden", state !== "totp");
  o.autoOverlay.classList.toggle("auto-connect-overlay--hidden", state !== "auto-connecting");
  // What a card covers is out of the keyboard's reach too: Tab stays on the card.
  const covered = state === "totp" || state === "auto-connecting";
  for (const behind of [f.logoBlock, f.title, f.banner, f.form, f.formSwitch]) behind.toggleAttribute("inert", covered);
}

/** The host the form signs in to: the built-in one, or the one a quick switch chose. */
export const formHost = (f: Form, fixedHost: string): string => f.host.input.value.trim() || fixedHost;

export function formValues(f: Form, fixedHost: string): FormValues {
  const values = {} as FormValues;
  for (const row of FIELDS) {
    const typed = f.fields[row.name].input.value;
    values[row.name] = row.untrimmed ? typed : typed.trim();
  }
  values.host = formHost(f, fixedHost);
  return values;
}

/** The first problem of the form's values in this mode, or null. */
export function validateForm(values: FormValues, mode: FormMode): string | null {
  for (const row of FIELDS) {
    if (!row.modes.includes(mode)) continue;
    const problem = row.problem(values[row.name]);
    if (problem) return problem;
  }
  return null;
}

/** Fills the form from the credential saved under `host`. */
export function fillSaved(f: Form, saved: Pick<Credential, "username" | "password">): void {
  f.username.input.value = saved.username;
  if (saved.password !== undefined) {
    f.password.input.value = saved.password;
    f.remember.checked = true;
  }
}

export function showOnline(online: HTMLElement, count: number | null | undefined): void {
  if (typeof count !== "number") {
    delete online.dataset.count;
    online.style.display = "none";
    return;
  }
  online.dataset.count = String(count);
  setText(online, translate("connect.online_count", { count }));
  online.style.display = "inline";
}

/** What the page's controls do; the password toggle needs nothing else. */
export interface ControlHandlers {
  submit(e: Event): void;
  cancel(): void;
  switchMode(): void;
  verify(): void;
  back(): void;
  cancelAuto(): void;
}

export function listenToControls(scope: CleanupScope, f: Form, o: Overlays, h: ControlHandlers): void {
  scope.onEvent(f.form, "submit", h.submit);
  scope.onEvent(f.cancel, "click", h.cancel);
  scope.onEvent(f.switchLink, "click", (e) => {
    e.preventDefault();
    h.switchMode();
  });
  scope.onEvent(f.toggle, "click", () => {
    const show = f.password.input.type === "password";
    f.password.input.type = show ? "text" : "password";
    f.toggle.replaceChildren(createIcon(show ? "eye-off" : "eye", 16));
  });
  scope.onEvent(o.verify, "click", h.verify);
  scope.onEvent(o.code, "keydown", (e) => {
    if ((e as KeyboardEvent).key !== "Enter") return;
    e.preventDefault();
    h.verify();
  });
  scope.onEvent(o.back, "click", h.back);
  scope.onEvent(o.totpOverlay, "keydown", (e) => {
    if ((e as KeyboardEvent).key !== "Escape" || o.totpOverlay.classList.contains("totp-overlay--hidden")) return;
    e.preventDefault();
    h.back();
  });
  scope.onEvent(o.autoCancel, "click", h.cancelAuto);
}
