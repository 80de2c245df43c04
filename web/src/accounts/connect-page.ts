// The first page: the sign-in form bound to the service host, with registration,
// the two-factor step, the auto-connect overlay, the online count and the gear of
// the signed-out settings. It only collects input and shows states; the callbacks
// do the signing in.
import { translate, type TranslationKey } from "../presentation/i18n";
import { createIcon } from "../presentation/icons";
import { closeSettings, openSettings, setTransientError, uiStore } from "../link/stores";
import { CleanupScope, type RestartableTimer } from "../base/cleanup";
import { appendChildren, createEl, setText } from "../base/dom";
import { errorText as textOf } from "../base/error-text";
import type { View } from "../base/view";
import type { Credential } from "./credentials";
import type { HealthStatus } from "./profiles";

export const MIN_PASSWORD_LENGTH = 8;
export const CODE_FLASH_MS = 500;

export type FormState = "idle" | "loading" | "connecting" | "auto-connecting" | "totp" | "error";
export type FormMode = "login" | "register";

/** What the account pane of the signed-out settings is given: nothing to act on. */
export interface SignedOutAccountCallbacks {
  onClose(): void;
  onLogout(): void;
  onStatusChange(status: string): void;
  onUpdateProfile(username: string): Promise<void>;
  onChangePassword(current: string, next: string): Promise<void>;
  onEnableTotp(password: string): Promise<{ qr_uri: string; backup_codes: string[] }>;
  onConfirmTotp(password: string, code: string): Promise<void>;
  onDisableTotp(password: string): Promise<void>;
  onDeleteAccount(password: string): Promise<void>;
}

export interface ConnectPageOptions {
  /** The service host the client is bound to. */
  fixedHost: string;
  onLogin(host: string, username: string, password: string): Promise<void>;
  onRegister(host: string, username: string, password: string, inviteCode: string): Promise<void>;
  onTotpSubmit(code: string): Promise<void>;
  /** Back on the code step. */
  onTotpCancel?(): void;
  onAutoLoginCancel(): void;
  /** The form's Cancel while a login or the sign-in after it runs. */
  onSignInCancel?(): void;
  /** Builds the settings overlay in its signed-out form; none: no gear. */
  createSettings?: (callbacks: SignedOutAccountCallbacks) => View;
}

export interface ConnectPage extends View {
  showTotp(): void;
  showConnecting(): void;
  showAutoConnecting(label: string): void;
  showError(text: string): void;
  resetToIdle(): void;
  updateHealthStatus(host: string, status: HealthStatus): void;
  getRememberPassword(): boolean;
  getPassword(): string;
  /** Shows the host field, empty, for a sign-in to another service (the built-in host when left empty). */
  askHost(): void;
  /** Shows the host and the saved sign-in that the automatic login is using, or the name of the account signed out. */
  selectServer(host: string, saved: Pick<Credential, "username" | "password">): void;
  getState(): FormState;
}

const BUSY: ReadonlySet<FormState> = new Set(["loading", "connecting", "auto-connecting"]);

const notAuthenticated = (): Promise<never> => Promise.reject(new Error(translate("connect.error.not_authenticated")));

export const signedOutAccountCallbacks: SignedOutAccountCallbacks = {
  onClose: () => closeSettings(),
  onLogout: () => undefined,
  onStatusChange: () => undefined,
  // Signed out there is nothing to change: a refusal, never a silent success.
  onUpdateProfile: notAuthenticated,
  onChangePassword: notAuthenticated,
  onEnableTotp: notAuthenticated,
  onConfirmTotp: notAuthenticated,
  onDisableTotp: notAuthenticated,
  onDeleteAccount: notAuthenticated,
};

const SVG_NS = "http://www.w3.org/2000/svg";

function svg<K extends keyof SVGElementTagNameMap>(
  tag: K,
  attributes: Record<string, string>,
  text?: string,
): SVGElementTagNameMap[K] {
  const element = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  if (text !== undefined) element.textContent = text;
  return element;
}

function logo(): SVGSVGElement {
  const mark = svg("svg", {
    width: "80",
    height: "50",
    viewBox: "0 0 140 80",
    class: "zv-logo",
    "aria-hidden": "true",
  });
  const defs = svg("defs", {});
  const gradient = svg("linearGradient", { id: "zv-grad-form", x1: "0%", y1: "0%", x2: "100%", y2: "0%" });
  gradient.append(
    svg("stop", { offset: "0%", "stop-color": "#00c8ff" }),
    svg("stop", { offset: "100%", "stop-color": "#7b2fff" }),
  );
  const filter = svg("filter", { id: "zv-glow-form", x: "-20%", y: "-20%", width: "140%", height: "140%" });
  filter.append(
    svg("feGaussianBlur", { in: "SourceGraphic", stdDeviation: "5", result: "blur" }),
    svg("feComposite", { in: "SourceGraphic", in2: "blur", operator: "over" }),
  );
  defs.append(gradient, filter);
  const letters = (extra: Record<string, string>) =>
    svg(
      "text",
      {
        x: "70",
        y: "62",
        "text-anchor": "middle",
        "font-family": "'Segoe UI',system-ui,sans-serif",
        "font-size": "68",
        "font-weight": "900",
        "letter-spacing": "-4",
        fill: "url(#zv-grad-form)",
        ...extra,
      },
      "ZV",
    );
  mark.append(defs, letters({ class: "zv-glow-layer", opacity: "0.4", filter: "url(#zv-glow-form)" }), letters({}));
  return mark;
}

type FieldName = "host" | "username" | "password" | "invite";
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

/** The form's fields, once: building, disabling while busy, checking and sending all read this table. */
const FIELDS: readonly FieldRow[] = [
  {
    name: "host",
    type: "text",
    labelKey: "connect.form.host_label",
    placeholderKey: "connect.form.host_placeholder",
    modes: ["login", "register"],
    problem: required("connect.form.error.host_required"),
  },
  {
    name: "username",
    type: "text",
    labelKey: "connect.form.username_label",
    modes: ["login", "register"],
    problem: required("connect.form.error.username_required"),
  },
  {
    name: "password",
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
  {
    name: "invite",
    type: "text",
    labelKey: "connect.form.invite_label",
    modes: ["register"],
    problem: required("connect.form.error.invite_required"),
  },
];

function buildField(row: FieldRow): { input: HTMLInputElement; group: HTMLElement } {
  const input = createEl("input", {
    class: "form-input",
    id: row.name,
    name: row.name,
    type: row.type,
    autocomplete: row.type === "password" ? "current-password" : "off",
    ...(row.placeholderKey ? { placeholder: translate(row.placeholderKey) } : {}),
    // Marked required where every mode asks for it.
    ...(row.modes.length > 1 ? { required: "" } : {}),
  });
  const group = createEl("div", { class: "form-group" });
  appendChildren(group, createEl("label", { class: "form-label", for: row.name }, translate(row.labelKey)));
  return { input, group };
}

/** The form and its surroundings; made once per page object, put in the document by mount. */
function buildForm(fixedHost: string) {
  const fields = Object.fromEntries(FIELDS.map((row) => [row.name, buildField(row)])) as Record<
    FieldName,
    ReturnType<typeof buildField>
  >;
  const { host, username, password, invite } = fields;
  host.group.append(host.input);
  host.input.value = fixedHost;
  if (fixedHost) host.group.style.display = "none";
  username.group.append(username.input);
  const toggle = createEl("button", {
    type: "button",
    class: "password-toggle",
    "aria-label": translate("connect.form.password_toggle_aria"),
  });
  toggle.appendChild(createIcon("eye", 16));
  const passwordWrapper = createEl("div", { class: "password-wrapper" });
  appendChildren(passwordWrapper, password.input, toggle);
  password.group.append(passwordWrapper);
  const remember = createEl("input", { type: "checkbox", id: "remember-password" });
  // The label holds the box, so both sit on one line and either click ticks it.
  const rememberLabel = createEl("label", { class: "remember-password-label" });
  appendChildren(rememberLabel, remember, translate("connect.form.remember"));
  const rememberGroup = createEl("div", { class: "form-group remember-password-group" });
  appendChildren(rememberGroup, rememberLabel);
  invite.group.append(invite.input);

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
  const cancel = createEl(
    "button",
    { type: "button", class: "btn-ghost form-cancel", "data-testid": "connect-cancel" },
    translate("connect.auto.cancel"),
  );
  appendChildren(form, host.group, username.group, password.group, rememberGroup, invite.group, submit, cancel);

  const title = createEl("h2", { class: "form-title" });
  const banner = createEl("div", { class: "error-banner", role: "alert", "data-testid": "connect-error" });
  const online = createEl("span", { class: "online-count", "data-testid": "online-count" });
  online.style.display = "none";
  const logoBlock = createEl("div", { class: "form-logo" });
  const tagline = createEl("p", {}, translate("connect.tagline"));
  appendChildren(logoBlock, logo(), createEl("h1", {}, "Zorvane"), tagline, online);

  const gear = createEl("button", {
    type: "button",
    class: "settings-gear",
    "aria-label": translate("connect.settings_aria"),
    "data-testid": "connect-settings",
  });
  gear.appendChild(createIcon("settings", 16));

  return {
    fields,
    host,
    username,
    password,
    toggle,
    remember,
    rememberGroup,
    invite,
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

/** The two-factor and auto-connect overlays, and the frame that holds everything. */
function buildOverlays(f: ReturnType<typeof buildForm>) {
  const { logoBlock, title, banner, form, formSwitch } = f;
  // Two-factor overlay.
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
  const verify = createEl(
    "button",
    { type: "button", class: "btn-primary", "data-testid": "totp-verify" },
    translate("connect.totp.verify"),
  );
  const back = createEl("button", { type: "button", class: "totp-back" }, translate("connect.totp.cancel"));
  const totpCard = createEl("div", { class: "totp-card" });
  appendChildren(
    totpCard,
    createEl("h2", { class: "totp-title" }, translate("connect.totp.title")),
    createEl("p", { class: "totp-subtitle" }, translate("connect.totp.subtitle")),
    code,
    verify,
    back,
  );
  const totpOverlay = createEl("div", { class: "totp-overlay totp-overlay--hidden", "data-testid": "totp-overlay" });
  totpOverlay.appendChild(totpCard);

  // Auto-connect overlay.
  const autoLabel = createEl("div", { class: "auto-connect-server" });
  const autoCancel = createEl(
    "button",
    { type: "button", class: "btn-ghost auto-connect-cancel", "data-testid": "auto-connect-cancel" },
    translate("connect.auto.cancel"),
  );
  const autoSpinner = createEl("div", { class: "auto-connect-spinner" });
  autoSpinner.appendChild(createEl("div", { class: "spinner" }));
  const autoCard = createEl("div", { class: "auto-connect-card" });
  appendChildren(
    autoCard,
    autoSpinner,
    createEl("div", { class: "auto-connect-title" }, translate("connect.auto.title")),
    autoLabel,
    autoCancel,
  );
  const autoOverlay = createEl("div", {
    class: "auto-connect-overlay auto-connect-overlay--hidden",
    "data-testid": "auto-connect-overlay",
  });
  autoOverlay.appendChild(autoCard);

  const container = createEl("div", { class: "form-container" });
  appendChildren(container, logoBlock, title, banner, form, formSwitch, totpOverlay, autoOverlay);
  const panel = createEl("div", { class: "form-panel" });
  panel.appendChild(container);
  const statusFill = createEl("div", { class: "status-bar-fill" });
  const statusBar = createEl("div", { class: "status-bar" });
  statusBar.appendChild(statusFill);

  return { code, verify, back, totpOverlay, autoLabel, autoCancel, autoOverlay, panel, statusBar };
}

type Form = ReturnType<typeof buildForm>;
type Overlays = ReturnType<typeof buildOverlays>;

function paintMode(f: Form, mode: FormMode): void {
  setText(f.title, translate(mode === "login" ? "connect.form.title.login" : "connect.form.title.register"));
  setText(
    f.switchLink,
    translate(mode === "login" ? "connect.form.toggle.to_register" : "connect.form.toggle.to_login"),
  );
  for (const row of FIELDS) f.fields[row.name].group.classList.toggle("form-group--hidden", !row.modes.includes(mode));
}

function buttonKey(state: FormState, mode: FormMode): TranslationKey {
  if (state === "connecting" || state === "auto-connecting") return "connect.form.btn.connecting";
  if (state === "loading") return mode === "login" ? "connect.form.btn.logging_in" : "connect.form.btn.registering";
  return mode === "login" ? "connect.form.btn.login" : "connect.form.btn.register";
}

function paintState(
  f: Form,
  o: Overlays,
  s: { state: FormState; mode: FormMode; errorText: string; fixedHost: string },
): void {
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
}

/** The host the form signs in to: the built-in one, or the one a quick switch chose. */
const formHost = (f: Form, fixedHost: string): string => f.host.input.value.trim() || fixedHost;

function formValues(f: Form, fixedHost: string): FormValues {
  const values = {} as FormValues;
  for (const row of FIELDS) {
    const typed = f.fields[row.name].input.value;
    values[row.name] = row.untrimmed ? typed : typed.trim();
  }
  values.host = formHost(f, fixedHost);
  return values;
}

/** The first problem of the form's values in this mode, or null. */
function validateForm(values: FormValues, mode: FormMode): string | null {
  for (const row of FIELDS) {
    if (!row.modes.includes(mode)) continue;
    const problem = row.problem(values[row.name]);
    if (problem) return problem;
  }
  return null;
}

/** Fills the form from the credential saved under `host`. */
function fillSaved(f: Form, saved: Pick<Credential, "username" | "password">): void {
  f.username.input.value = saved.username;
  if (saved.password !== undefined) {
    f.password.input.value = saved.password;
    f.remember.checked = true;
  }
}

/** The page's own controls; the password toggle needs nothing else. */
function listen(
  scope: CleanupScope,
  f: Form,
  o: Overlays,
  h: {
    submit(e: Event): void;
    cancel(): void;
    switchMode(): void;
    verify(): void;
    back(): void;
    cancelAuto(): void;
  },
): void {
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

function showOnline(online: HTMLElement, count: number | null | undefined): void {
  if (typeof count !== "number") {
    online.style.display = "none";
    return;
  }
  setText(online, translate("connect.online_count", { count }));
  online.style.display = "inline";
}

export function createConnectPage(options: ConnectPageOptions): ConnectPage {
  const fixedHost = options.fixedHost;
  let state: FormState = "idle";
  // Counts the submits, a cancel too: only the latest one's failure is shown.
  let submits = 0;
  let errorText = "";
  let mode: FormMode = "login";
  let scope: CleanupScope | null = null;
  let settings: View | null = null;
  let page: HTMLElement | null = null;

  const f = buildForm(fixedHost);
  const { host, username, password, remember, online, gear } = f;
  const o = buildOverlays(f);
  const { code, verify, autoLabel, panel, statusBar } = o;
  // Marks the code field in error for a moment; the mounted page's.
  let codeError: RestartableTimer | null = null;
  const flashCodeError = (): void => {
    code.classList.add("error");
    codeError?.schedule();
  };
  const applyMode = (): void => paintMode(f, mode);
  const applyState = (): void => paintState(f, o, { state, mode, errorText, fixedHost });

  function setState(next: FormState, error = ""): void {
    const enteringTotp = next === "totp" && state !== "totp";
    state = next;
    errorText = next === "error" ? error : "";
    applyState();
    if (enteringTotp) {
      code.value = "";
      code.focus();
    }
  }

  async function onSubmit(e: Event): Promise<void> {
    e.preventDefault();
    if (state === "loading" || state === "connecting") return;
    const values = formValues(f, fixedHost);
    const problem = validateForm(values, mode);
    if (problem) {
      setState("error", problem);
      return;
    }
    setState("loading");
    const mine = ++submits;
    try {
      if (mode === "login") await options.onLogin(values.host, values.username, values.password);
      else await options.onRegister(values.host, values.username, values.password, values.invite);
    } catch (failure) {
      // A cancelled sign-in's failure is no news.
      if (page && mine === submits) setState("error", textOf(failure));
    }
  }

  async function onVerify(): Promise<void> {
    const value = code.value.trim();
    if (!/^[0-9]{6}$/.test(value)) {
      flashCodeError();
      return;
    }
    verify.disabled = true;
    setText(verify, translate("connect.totp.verifying"));
    try {
      await options.onTotpSubmit(value);
    } catch (failure) {
      if (page) setState("error", textOf(failure, translate("connect.totp.fail")));
    } finally {
      verify.disabled = false;
      setText(verify, translate("connect.totp.verify"));
    }
  }

  function mount(target: HTMLElement): void {
    destroy();
    scope = new CleanupScope();
    page = createEl("div", { class: "connect-page", "data-testid": "connect-page" });
    if (options.createSettings) page.appendChild(gear);
    appendChildren(page, panel, statusBar);
    target.appendChild(page);
    applyMode();
    applyState();

    listen(scope, f, o, {
      submit: (e) => void onSubmit(e),
      cancel() {
        submits++;
        setState("idle");
        options.onSignInCancel?.();
      },
      switchMode() {
        mode = mode === "login" ? "register" : "login";
        applyMode();
        if (state === "error") setState("idle");
        else applyState();
      },
      verify: () => void onVerify(),
      back() {
        setState("idle");
        options.onTotpCancel?.();
      },
      cancelAuto() {
        setState("idle");
        options.onAutoLoginCancel();
      },
    });
    codeError = scope.restartableTimer(() => code.classList.remove("error"), CODE_FLASH_MS);

    if (options.createSettings) {
      scope.onEvent(gear, "click", () => openSettings());
      settings = options.createSettings(signedOutAccountCallbacks);
      settings.mount(page);
    }

    const pending = uiStore.getState().transientError;
    if (pending) {
      setTransientError(null);
      setState("error", pending);
    }
    (fixedHost ? username.input : host.input).focus();
  }

  function destroy(): void {
    scope?.destroy();
    scope = null;
    settings?.destroy();
    settings = null;
    page?.remove();
    page = null;
  }

  return {
    mount,
    destroy,
    showTotp: () => setState("totp"),
    showConnecting: () => setState("connecting"),
    showAutoConnecting(label) {
      setText(autoLabel, label);
      setState("auto-connecting");
    },
    showError: (text) => setState("error", text),
    resetToIdle: () => setState("idle"),
    // The count is of the host probed: shown only while the form signs in there.
    updateHealthStatus: (probed, status) =>
      showOnline(online, probed === formHost(f, fixedHost) ? status.onlineUsers : null),

    getRememberPassword: () => remember.checked,
    getPassword: () => password.input.value,
    askHost() {
      host.input.value = "";
      host.group.style.display = "";
      showOnline(online, null);
      host.input.focus();
    },
    selectServer(target, saved) {
      // The form names the host its credential belongs to; Login goes there.
      host.input.value = target;
      host.group.style.display = fixedHost && target === fixedHost ? "none" : "";
      if (target !== fixedHost) showOnline(online, null);
      fillSaved(f, saved);
    },
    getState: () => state,
  };
}
