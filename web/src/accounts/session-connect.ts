// The connect page of the session: its sign-in callbacks, the automatic
// sign-in with a saved credential and the health probe.
import { CleanupScope } from "../base/cleanup";
import { errorText } from "../base/error-text";
import { createLogger } from "../base/logger";
import type { View } from "../base/view";
import { safeMount } from "../base/view";
import { ApiClientError } from "../link/api-client";
import { resetAuth } from "../link/stores";
import { translate } from "../presentation/i18n";
import { createConnectPage, type ConnectPage, type ConnectPageOptions } from "./connect-page";
import type { HealthStatus } from "./profiles";
import type { AuthSteps, SessionCore } from "./session-types";
import type { SignInPhase } from "./sign-in-phase";

type LoginAnswer = Awaited<ReturnType<SessionCore["deps"]["api"]["login"]>>;
type AutoPhase = SignInPhase & { kind: "auto" };
type ConnectCallbacks = Omit<ConnectPageOptions, "fixedHost" | "createSettings">;

const log = createLogger("main");

export const HEALTH_INTERVAL_MS = 30000;
export const HEALTH_TIMEOUT_MS = 5000;
export const PRODUCT_NAME = "Zorvane";

/** Shows the connect page; `setPage` hears it, and null when it goes. Returns the view to destroy. */
export function showConnectPage(
  core: SessionCore,
  steps: AuthSteps,
  setPage: (page: ConnectPage | null) => void,
): View {
  const { deps } = core;
  core.go({ type: "connect-shown", fixedHost: deps.fixedHost });
  const connect: ConnectPage = createConnectPage({
    fixedHost: deps.fixedHost,
    createSettings: deps.createSettings,
    ...connectCallbacks(core, steps, () => connect),
  });
  setPage(connect);
  safeMount(connect, deps.container);
  const scope = new CleanupScope();
  scope.addChild(connect);
  probeHealth(core, connect);
  scope.onInterval(() => probeHealth(core, connect), HEALTH_INTERVAL_MS);
  scope.addCleanup(() => {
    if (core.page() === connect) setPage(null);
  });
  startFromPhase(core, steps, connect);
  return { mount: () => undefined, destroy: () => scope.destroy() };
}

/** Where the page starts: the automatic sign-in, the host field, or the name of the account just signed out. */
function startFromPhase(core: SessionCore, steps: AuthSteps, connect: ConnectPage): void {
  const phase = core.phase();
  if (phase.kind === "auto") void autoLogin(core, steps, connect, phase);
  if (phase.kind === "form" && phase.askHost) connect.askHost();
  // A sign-out, forced or chosen, leaves the account's name in the form.
  if (phase.kind === "form" && phase.kept) connect.selectServer(phase.kept.host, { username: phase.kept.username });
}

/** The form's callbacks for the page `connect` gives. */
function connectCallbacks(core: SessionCore, steps: AuthSteps, connect: () => ConnectPage): ConnectCallbacks {
  const { api } = core.deps;
  // Counts the form's sign-ins, a cancel too: the answer of one cancelled or replaced goes nowhere.
  let attempts = 0;
  const remembered = (password: string): string | undefined => (connect().getRememberPassword() ? password : undefined);
  // Every Cancel of the page, whatever step it is pressed at: the login, the
  // code and the set-up after them all end, and no answer still on its way
  // signs in.
  const cancel = (): void => {
    attempts++;
    // A sign-in past its login: its socket and set-up go, and the user the
    // socket may have named with them.
    if (steps.abandon()) resetAuth();
    core.go({ type: "cancelled" });
  };
  return {
    async onLogin(host, username, password) {
      const mine = ++attempts;
      api.setConfig({ host });
      if (await steps.updateGateShown(host)) return;
      if (mine !== attempts) return;
      const answer = await api.login(username, password);
      if (mine !== attempts) return;
      afterLogin(core, steps, connect(), host, answer, username, remembered(password));
    },
    async onRegister(values) {
      const mine = ++attempts;
      api.setConfig({ host: values.host });
      if (await steps.updateGateShown(values.host)) return;
      if (mine !== attempts) return;
      const answer = await api.register(values);
      if (mine !== attempts) return;
      steps.postAuth(values.host, answer.token, values.username, remembered(values.password));
    },
    onTotpSubmit: (code) => submitTotp(core, steps, connect(), code),
    onTotpCancel: cancel,
    onAutoLoginCancel: cancel,
    onSignInCancel: cancel,
  };
}

/**
 * The answer of a login, from the form or the automatic sign-in: the code step
 * when the service asks for a second factor, else the set-up after sign-in.
 */
function afterLogin(
  core: SessionCore,
  steps: AuthSteps,
  connect: ConnectPage,
  host: string,
  answer: LoginAnswer,
  username: string,
  password?: string,
): void {
  if (answer.requires_2fa) {
    core.go({ type: "two-factor", host, partialToken: answer.partial_token ?? "", username, password });
    connect.showTotp();
    return;
  }
  if (answer.token) steps.postAuth(host, answer.token, username, password);
}

/** The code step's submit; its token signs in where the code was asked. */
async function submitTotp(core: SessionCore, steps: AuthSteps, connect: ConnectPage, code: string): Promise<void> {
  const pending = core.phase();
  if (pending.kind !== "totp" || !pending.partialToken) {
    log.error("TOTP submit without pending partial token");
    return;
  }
  // An answer applies only to the code step that asked: Back or a newer login ends it.
  const current = (): boolean => core.phase() === pending;
  let answer: { token?: string } | undefined;
  try {
    answer = await core.deps.api.verifyTotp(code, pending.partialToken);
  } catch (error) {
    if (!current()) return;
    core.go({ type: "two-factor-ended" });
    throw error;
  }
  if (!current()) return;
  if (!answer?.token) return;
  // Saved under the host that asked for the code, with the password that signed in there.
  steps.postAuth(pending.host, answer.token, pending.username, pending.password);
  // The code is done with: the form waits for the set-up, its Cancel at hand.
  connect.showConnecting();
}

/** Asks the built-in host's health once; the page shows its online count. */
function probeHealth(core: SessionCore, connect: ConnectPage): void {
  const { api, fixedHost } = core.deps;
  api.getHealth(fixedHost, HEALTH_TIMEOUT_MS).then(
    (health) => {
      const status: HealthStatus = {
        status: "online",
        latencyMs: null,
        version: health?.version ?? null,
        onlineUsers: typeof health?.online_users === "number" ? health.online_users : null,
      };
      connect.updateHealthStatus(fixedHost, status);
    },
    () =>
      connect.updateHealthStatus(fixedHost, {
        status: "offline",
        latencyMs: null,
        version: null,
        onlineUsers: null,
      }),
  );
}

/** Signs in with the credential saved for the phase's host, unless the phase or the page moves on first. */
async function autoLogin(core: SessionCore, steps: AuthSteps, connect: ConnectPage, mine: AutoPhase): Promise<void> {
  const { host } = mine;
  const { api, fixedHost } = core.deps;
  const cancelled = (): boolean => core.phase() !== mine || core.page() !== connect;
  // The update check needs no credential: it runs while the credential loads,
  // and its answer is awaited where the gate comes, before the login.
  const update = steps.checkUpdate(host);
  const saved = await core.credentials.load(host);
  if (!saved || !saved.username || !saved.password || cancelled()) {
    if (core.phase() === mine) core.go({ type: "auto-ended" });
    return;
  }
  try {
    // The credential just read fills the form: a second read would hold the login up.
    connect.selectServer(host, saved);
    // A switch target is named by its host: the built-in host's name is not its.
    connect.showAutoConnecting(host === fixedHost ? PRODUCT_NAME : host);
    api.setConfig({ host });
    if (await steps.updateGateShown(host, update)) return;
    if (cancelled()) return;
    const answer = await api.login(saved.username, saved.password);
    if (cancelled()) return;
    afterLogin(core, steps, connect, host, answer, saved.username, saved.password);
  } catch (error) {
    if (cancelled()) return;
    core.go({ type: "auto-ended" });
    autoLoginFailed(core, connect, host, error);
  }
}

/** The form after a failed automatic sign-in says why; a refused password is forgotten. */
function autoLoginFailed(core: SessionCore, connect: ConnectPage, host: string, error: unknown): void {
  if (error instanceof ApiClientError && error.status === 401) {
    void core.credentials.remove(host);
    log.warn("Auto-login 401 — deleted stale credential");
    connect.showError(translate("connect.error.saved_password_outdated"));
  } else {
    const message = errorText(error, "Auto-login failed");
    log.warn("Auto-login failed", { error: message });
    connect.showError(translate("connect.error.auto_login_failed", { message }));
  }
}
