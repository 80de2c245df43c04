// The connect page of the session: its sign-in callbacks, the automatic
// sign-in with a saved credential and the health probe.
import { errorText } from "../base/error-text";
import { createLogger } from "../base/logger";
import type { View } from "../base/view";
import { safeMount } from "../base/view";
import { ApiClientError } from "../link/api-client";
import { translate } from "../presentation/i18n";
import { createConnectPage, type ConnectPage } from "./connect-page";
import type { HealthStatus } from "./profiles";
import type { AuthSteps, SessionCore } from "./session-types";
import type { SignInPhase } from "./sign-in-phase";

type LoginAnswer = Awaited<ReturnType<SessionCore["deps"]["api"]["login"]>>;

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
  const { deps, credentials, go } = core;
  const { container, api, fixedHost } = deps;
  const { updateGateShown, postAuth } = steps;
  /**
   * The answer of a login, from the form or the automatic sign-in: the code step
   * when the service asks for a second factor, else the set-up after sign-in.
   */
  function afterLogin(connect: ConnectPage, host: string, answer: LoginAnswer, username: string, password?: string) {
    if (answer.requires_2fa) {
      go({ type: "two-factor", host, partialToken: answer.partial_token ?? "", username, password });
      connect.showTotp();
      return;
    }
    if (answer.token) postAuth(host, answer.token, username, password);
  }

  function connectCallbacks(connect: () => ConnectPage) {
    // Counts the form's sign-ins, a cancel too: the answer of one cancelled or replaced goes nowhere.
    let attempts = 0;
    return {
      async onLogin(host: string, username: string, password: string) {
        const mine = ++attempts;
        api.setConfig({ host });
        if (await updateGateShown(host)) return;
        const answer = await api.login(username, password);
        if (mine !== attempts) return;
        afterLogin(connect(), host, answer, username, connect().getRememberPassword() ? password : undefined);
      },
      async onRegister(host: string, username: string, password: string, inviteCode: string) {
        const mine = ++attempts;
        api.setConfig({ host });
        if (await updateGateShown(host)) return;
        const answer = await api.register(username, password, inviteCode);
        if (mine !== attempts) return;
        postAuth(host, answer.token, username, connect().getRememberPassword() ? password : undefined);
      },
      async onTotpSubmit(code: string) {
        const pending = core.phase();
        if (pending.kind !== "totp" || !pending.partialToken) {
          log.error("TOTP submit without pending partial token");
          return;
        }
        // An answer applies only to the code step that asked: Back or a newer login ends it.
        const current = (): boolean => core.phase() === pending;
        let answer: { token?: string } | undefined;
        try {
          answer = await api.verifyTotp(code, pending.partialToken);
        } catch (error) {
          if (!current()) return;
          go({ type: "two-factor-ended" });
          throw error;
        }
        if (!current()) return;
        // Saved under the host that asked for the code, with the password that signed in there.
        if (answer?.token) postAuth(pending.host, answer.token, pending.username, pending.password);
      },
      onTotpCancel() {
        go({ type: "two-factor-ended" });
      },
      onAutoLoginCancel() {
        go({ type: "auto-ended" });
      },
      onSignInCancel() {
        attempts++;
        steps.abandon();
      },
    };
  }

  function showConnect(): View {
    go({ type: "connect-shown", fixedHost });
    const connect: ConnectPage = createConnectPage({
      fixedHost,
      createSettings: deps.createSettings,
      ...connectCallbacks(() => connect),
    });
    setPage(connect);
    safeMount(connect, container);

    const probe = (): void => {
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
    };
    probe();
    const timer = setInterval(probe, HEALTH_INTERVAL_MS);
    const view: View = {
      mount: () => undefined,
      destroy() {
        clearInterval(timer);
        connect.destroy();
        if (core.page() === connect) setPage(null);
      },
    };
    const phase = core.phase();
    if (phase.kind === "auto") void autoLogin(connect, phase);
    if (phase.kind === "form" && phase.askHost) connect.askHost();
    // A sign-out, forced or chosen, leaves the account's name in the form.
    if (phase.kind === "form" && phase.kept) connect.selectServer(phase.kept.host, { username: phase.kept.username });
    return view;
  }

  async function autoLogin(connect: ConnectPage, mine: SignInPhase & { kind: "auto" }): Promise<void> {
    const { host } = mine;
    const cancelled = (): boolean => core.phase() !== mine || core.page() !== connect;
    // The update check needs no credential: it runs while the credential loads,
    // and its answer is awaited where the gate comes, before the login.
    const update = steps.checkUpdate(host);
    const saved = await credentials.load(host);
    if (!saved || !saved.username || !saved.password || cancelled()) {
      if (core.phase() === mine) go({ type: "auto-ended" });
      return;
    }
    try {
      // The credential just read fills the form: a second read would hold the login up.
      connect.selectServer(host, saved);
      // A switch target is named by its host: the built-in host's name is not its.
      connect.showAutoConnecting(host === fixedHost ? PRODUCT_NAME : host);
      api.setConfig({ host });
      if (await updateGateShown(host, update)) return;
      if (cancelled()) return;
      const answer = await api.login(saved.username, saved.password);
      if (cancelled()) return;
      afterLogin(connect, host, answer, saved.username, saved.password);
    } catch (error) {
      if (cancelled()) return;
      go({ type: "auto-ended" });
      if (error instanceof ApiClientError && error.status === 401) {
        void credentials.remove(host);
        log.warn("Auto-login 401 — deleted stale credential");
        connect.showError(translate("connect.error.saved_password_outdated"));
      } else {
        const message = errorText(error, "Auto-login failed");
        log.warn("Auto-login failed", { error: message });
        connect.showError(translate("connect.error.auto_login_failed", { message }));
      }
    }
  }

  return showConnect();
}
