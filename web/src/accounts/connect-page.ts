// The first page: the sign-in form bound to the service host, with registration,
// the two-factor step, the auto-connect overlay, the online count and the gear of
// the signed-out settings. It only collects input and shows states; the callbacks
// do the signing in. Its elements are built and painted in connect-form.ts.
import { onLanguageChange, translate } from "../presentation/i18n";
import { openSettings, setTransientError, uiStore } from "../link/stores";
import { CleanupScope, type RestartableTimer } from "../base/cleanup";
import { appendChildren, createEl, setText } from "../base/dom";
import { errorText as textOf } from "../base/error-text";
import type { View } from "../base/view";
import {
  buildForm,
  buildOverlays,
  fillSaved,
  formHost,
  formValues,
  listenToControls,
  paintLabels,
  paintMode,
  paintState,
  showOnline,
  validateForm,
  type ControlHandlers,
  type Form,
  type FormMode,
  type FormState,
  type FormValues,
  type Overlays,
} from "./connect-form";
import type { Credential } from "./credentials";
import type { HealthStatus } from "./profiles";
import { signedOutAccountCallbacks, type SignedOutAccountCallbacks } from "./signed-out-account";

export const CODE_FLASH_MS = 500;

export interface ConnectPageOptions {
  /** The service host the client is bound to. */
  fixedHost: string;
  onLogin(host: string, username: string, password: string): Promise<void>;
  onRegister(values: FormValues): Promise<void>;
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

/** The form's one state and mode, painted at each change; it lives as long as the page object. */
function createFormFlow(f: Form, o: Overlays) {
  let state: FormState = "idle";
  let errorText = "";
  let mode: FormMode = "login";
  // Counts the submits, a cancel too: only the latest one's failure is shown.
  let submits = 0;
  const paint = (): void => paintState(f, o, { state, mode, errorText });

  function set(next: FormState, error = ""): void {
    const enteringTotp = next === "totp" && state !== "totp";
    state = next;
    errorText = next === "error" ? error : "";
    paint();
    if (enteringTotp) {
      o.code.value = "";
      o.code.focus();
    }
  }

  return {
    state: () => state,
    mode: () => mode,
    set,
    /** Paints the mode and the state anew, as a mount does. */
    paintAll(): void {
      paintMode(f, mode);
      paint();
    },
    switchMode(): void {
      mode = mode === "login" ? "register" : "login";
      paintMode(f, mode);
      if (state === "error") set("idle");
      else paint();
    },
    /** Starts a submit; its number tells later whether it is still the latest. */
    beginSubmit: (): number => ++submits,
    /** Leaves the submit running unheard. */
    dropSubmit(): void {
      submits++;
    },
    isLatest: (submit: number): boolean => submit === submits,
  };
}

type FormFlow = ReturnType<typeof createFormFlow>;

/** What a mounted page owns: its listeners, the settings overlay and the code field's flash. */
interface Mounted {
  scope: CleanupScope;
  codeError: RestartableTimer;
}

/** The controls' view of the page: its options, elements and flow, and the mounted page if any. */
interface PageParts {
  options: ConnectPageOptions;
  f: Form;
  o: Overlays;
  flow: FormFlow;
  mounted(): Mounted | null;
}

/** Checks the form and hands its values to the login or the registration; shows the latest one's failure. */
async function submitForm({ options, f, flow, mounted }: PageParts, e: Event): Promise<void> {
  e.preventDefault();
  const state = flow.state();
  if (state === "loading" || state === "connecting") return;
  const values = formValues(f, options.fixedHost);
  const problem = validateForm(values, flow.mode());
  if (problem) {
    flow.set("error", problem);
    return;
  }
  flow.set("loading");
  const mine = flow.beginSubmit();
  try {
    if (flow.mode() === "login") await options.onLogin(values.host, values.username, values.password);
    else await options.onRegister(values);
  } catch (failure) {
    // A cancelled sign-in's failure is no news.
    if (mounted() && flow.isLatest(mine)) flow.set("error", textOf(failure));
  }
}

/** Sends a six-digit code; anything else marks the field in error for a moment. */
async function verifyCode({ options, o, flow, mounted }: PageParts): Promise<void> {
  const value = o.code.value.trim();
  if (!/^[0-9]{6}$/.test(value)) {
    o.code.classList.add("error");
    mounted()?.codeError.schedule();
    return;
  }
  o.verify.disabled = true;
  setText(o.verify, translate("connect.totp.verifying"));
  try {
    await options.onTotpSubmit(value);
  } catch (failure) {
    if (mounted()) flow.set("error", textOf(failure, translate("connect.totp.fail")));
  } finally {
    o.verify.disabled = false;
    setText(o.verify, translate("connect.totp.verify"));
  }
}

/** What the controls do; an answer that comes after the page went is dropped. */
function controlHandlers(parts: PageParts): ControlHandlers {
  const { options, flow } = parts;
  return {
    submit: (e) => void submitForm(parts, e),
    cancel() {
      flow.dropSubmit();
      flow.set("idle");
      options.onSignInCancel?.();
    },
    switchMode: () => flow.switchMode(),
    verify: () => void verifyCode(parts),
    back() {
      flow.set("idle");
      options.onTotpCancel?.();
    },
    cancelAuto() {
      flow.set("idle");
      options.onAutoLoginCancel();
    },
  };
}

/** Puts the page into `target` under `scope`, which removes it again. */
function mountInto(
  target: HTMLElement,
  scope: CleanupScope,
  options: ConnectPageOptions,
  parts: { f: Form; o: Overlays; flow: FormFlow; handlers: ControlHandlers },
): void {
  const { f, o, flow } = parts;
  const page = createEl("div", { class: "connect-page", "data-testid": "connect-page" });
  if (options.createSettings) page.appendChild(f.gear);
  appendChildren(page, o.panel, o.statusBar);
  target.appendChild(page);
  scope.addCleanup(() => page.remove());
  paintLabels(f, o);
  flow.paintAll();
  // A language chosen meanwhile (in the page's own settings, say) relabels the page in place.
  scope.addCleanup(
    onLanguageChange(() => {
      paintLabels(f, o);
      flow.paintAll();
    }),
  );
  listenToControls(scope, f, o, parts.handlers);
  if (options.createSettings) {
    scope.onEvent(f.gear, "click", () => openSettings());
    scope.addChild(options.createSettings(signedOutAccountCallbacks)).mount(page);
  }
  // A failure told before the page came (a sign-out's reason) shows on it.
  const pending = uiStore.getState().transientError;
  if (pending) {
    setTransientError(null);
    flow.set("error", pending);
  }
  (options.fixedHost ? f.username.input : f.host.input).focus();
}

/** What the session asks of the page, mounted or not. */
function pageCalls(f: Form, o: Overlays, flow: FormFlow, fixedHost: string): Omit<ConnectPage, "mount" | "destroy"> {
  return {
    showTotp: () => flow.set("totp"),
    showConnecting: () => flow.set("connecting"),
    showAutoConnecting(label) {
      setText(o.autoLabel, label);
      flow.set("auto-connecting");
    },
    showError: (text) => flow.set("error", text),
    resetToIdle: () => flow.set("idle"),
    // The count is of the host probed: shown only while the form signs in there.
    updateHealthStatus: (probed, status) =>
      showOnline(f.online, probed === formHost(f, fixedHost) ? status.onlineUsers : null),
    getRememberPassword: () => f.remember.checked,
    getPassword: () => f.password.input.value,
    askHost() {
      f.host.input.value = "";
      f.host.group.style.display = "";
      showOnline(f.online, null);
      f.host.input.focus();
    },
    selectServer(target, saved) {
      // The form names the host its credential belongs to; Login goes there.
      f.host.input.value = target;
      f.host.group.style.display = fixedHost && target === fixedHost ? "none" : "";
      if (target !== fixedHost) showOnline(f.online, null);
      fillSaved(f, saved);
    },
    getState: () => flow.state(),
  };
}

export function createConnectPage(options: ConnectPageOptions): ConnectPage {
  const f = buildForm(options.fixedHost);
  const o = buildOverlays(f);
  const flow = createFormFlow(f, o);
  let mounted: Mounted | null = null;
  const handlers = controlHandlers({ options, f, o, flow, mounted: () => mounted });

  function destroy(): void {
    mounted?.scope.destroy();
    mounted = null;
  }

  return {
    mount(target) {
      destroy();
      const scope = new CleanupScope();
      mounted = { scope, codeError: scope.restartableTimer(() => o.code.classList.remove("error"), CODE_FLASH_MS) };
      mountInto(target, scope, options, { f, o, flow, handlers });
    },
    destroy,
    ...pageCalls(f, o, flow, options.fixedHost),
  };
}
