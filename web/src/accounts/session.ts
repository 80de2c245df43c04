// Carries the user from the connect page to the main page and back: automatic
// sign-in with a saved credential, login, registration and the two-factor step,
// the wiring after authentication, certificate changes and loss of authentication.
import type { ApiClient } from "../link/api-client";
import { ApiClientError } from "../link/api-client";
import { createCertMismatchModal } from "../link/cert-dialog";
import { attachDispatcher, type DispatcherHooks } from "../link/dispatcher";
import { authStore, clearAuth, clearOwnVoiceState, setTransientError, uiStore, voiceStore } from "../link/stores";
import type { CertMismatchInfo, WsClient } from "../link/ws-client";
import { CleanupScope, type Destroyable } from "../base/cleanup";
import { clearChildren } from "../base/dom";
import { createLogger } from "../base/logger";
import type { PageId, Router } from "../base/router";
import { safeMount, type View } from "../base/view";
import { createConnectedOverlay, type ConnectedOverlay } from "./connected-overlay";
import { createConnectPage, type ConnectPage, type ConnectPageOptions } from "./connect-page";
import { deleteCredential, loadCredential, saveCredential } from "./credentials";
import type { HealthStatus } from "./profiles";
import { nextPhase, signedInWith, type SignInEvent, type SignInPhase } from "./sign-in-phase";

const log = createLogger("main");

export const HEALTH_INTERVAL_MS = 30000;
export const HEALTH_TIMEOUT_MS = 5000;
export const PRODUCT_NAME = "Zorvane";

export interface UpdateCheck {
  available: boolean;
  /** An update is shown only with a version. */
  version?: string | null;
}

export interface UpdateGate {
  element: HTMLElement;
  show(): void;
}

export interface SessionDeps {
  container: HTMLElement;
  router: Router;
  api: ApiClient;
  ws: WsClient;
  fixedHost: string;
  createMainPage(context: { ws: WsClient; api: ApiClient; switchServer: SwitchServer }): View;
  createSettings?: ConnectPageOptions["createSettings"];
  checkClientUpdate(serverUrl: string): Promise<UpdateCheck>;
  createUpdateGate(options: { serverUrl: string; newVersion: string }): UpdateGate;
  /** Leaves a joined voice channel without telling the server. */
  leaveVoice(): void;
  /** What the dispatcher calls in the features above the link (new-message notices, voice tokens). */
  dispatcherHooks?: Partial<Omit<DispatcherHooks, "leaveVoice">>;
  /** Defaults: the native credential store. */
  credentials?: {
    load: typeof loadCredential;
    save: typeof saveCredential;
    remove: typeof deleteCredential;
  };
}

/**
 * Leaves the current connection without forgetting its saved credential; with a
 * host, signs in there with what is stored for it.
 */
export type SwitchServer = (host?: string) => void;

export const QUICK_SWITCH_TARGET_KEY = "zorvane:quick-switch-target";

export interface Session {
  render(page: PageId): void;
  onCertMismatch(info: CertMismatchInfo): void;
  /** The connect page while it is shown. */
  connectPage(): ConnectPage | null;
  /** Leaves voice; the window is going away. */
  beforeUnload(): void;
  /** Drops the page shown, the wiring and the subscriptions. */
  destroy(): void;
}

const messageOf = (error: unknown, fallback: string): string =>
  error instanceof Error ? error.message : typeof error === "string" && error ? error : fallback;

/** Shown when authentication is lost before the main page without a reason of the service's. */
export const AUTH_LOST_TEXT = "Authentication failed";

export function createSession(deps: SessionDeps): Session {
  const { container, router, api, ws, fixedHost } = deps;
  const credentials = deps.credentials ?? { load: loadCredential, save: saveCredential, remove: deleteCredential };

  let current: View | null = null;
  let page: ConnectPage | null = null;
  let phase: SignInPhase = { kind: "start" };
  const go = (event: SignInEvent): void => {
    phase = nextPhase(phase, event);
  };
  const scope = new CleanupScope((e) => log.warn("Session cleanup failed", { error: messageOf(e, "failed") }));
  // What one post-auth wiring holds; the next one, or leaving, drops it all.
  const wiring = scope.slot<CleanupScope>();
  const certDialog = scope.slot<Destroyable>();

  function voiceLeaveIfJoined(): boolean {
    if (voiceStore.getState().currentChannelId === null) return false;
    deps.leaveVoice();
    ws.send({ type: "voice_leave", payload: {} });
    return true;
  }

  async function updateGateShown(host: string): Promise<boolean> {
    const serverUrl = `https://${host}`;
    const answer = await deps.checkClientUpdate(serverUrl).catch(() => ({ available: false }) as UpdateCheck);
    if (!answer.available || !answer.version) return false;
    log.warn("Update detected before auth — showing update gate", { version: answer.version, host });
    showUpdateGate(serverUrl, answer.version);
    return true;
  }

  function showUpdateGate(serverUrl: string, newVersion: string): void {
    const gate = deps.createUpdateGate({ serverUrl, newVersion });
    container.appendChild(gate.element);
    gate.show();
  }

  /** Authentication lost after sign-in but before the main page: back to the form, with the reason, once. */
  function lostBeforeMain(text: string, disconnect = true): void {
    if (phase.kind !== "wiring") return;
    wiring.clear();
    if (disconnect) ws.disconnect();
    go({ type: "auth-lost" });
    if (uiStore.getState().transientError === text) setTransientError(null);
    page?.showError(text);
  }

  function postAuth(host: string, token: string, username: string, password?: string): void {
    log.info("Post-auth wiring", { host, username });
    const w = wiring.set(
      new CleanupScope((e) => log.warn("Dispatcher detach failed", { error: messageOf(e, "detach failed") })),
    );
    go({ type: "authenticated", host, token });
    api.setConfig({ token });
    authStore.setState((s) => ({ ...s, token }));
    ws.connect({ host, token });
    w.addCleanup(attachDispatcher(ws, api, { ...deps.dispatcherHooks, leaveVoice: deps.leaveVoice }));
    log.info("Dispatcher wired, connecting WS");
    const update = deps.checkClientUpdate(`https://${host}`).catch(() => ({ available: false }) as UpdateCheck);
    void credentials.save(host, username, token, password).then(
      (saved) => {
        if (saved) return;
        log.warn("Credential save failed — auto-login will not work for this server");
        setTransientError("Could not save credentials — auto-login won't work");
      },
      () => undefined,
    );
    const overlay = w.slot<ConnectedOverlay>();
    let readySeen = false;
    const mine = (): boolean => wiring.value === w && phase.kind === "wiring";

    const onReady = async (): Promise<void> => {
      const answer = await update;
      if (!mine()) return;
      overlay.clear();
      if (answer.available && answer.version) {
        log.warn("Update detected at login — showing update gate", { version: answer.version });
        showUpdateGate(`https://${host}`, answer.version);
        return;
      }
      if (!authStore.getState().isAuthenticated) return lostBeforeMain(AUTH_LOST_TEXT);
      go({ type: "main-shown" });
      router.navigate("main");
    };

    const stopState = ws.onStateChange((state) => {
      log.debug("WS state change", { state });
      if (state !== "connected") return;
      stopState();
      const stopReady = ws.on("ready", () => {
        stopReady();
        readySeen = true;
        overlay.value?.markReady();
      });
      w.addCleanup(stopReady);
      // The dispatcher fills the auth store from auth_ok right after this state change.
      queueMicrotask(() => {
        if (!mine()) return;
        const auth = authStore.getState();
        const shown = overlay.set(
          createConnectedOverlay({
            serverName: auth.serverName || host,
            username: auth.user?.username || username,
            motd: auth.motd || "",
            onReady: () => void onReady(),
          }),
        );
        container.appendChild(shown.element);
        shown.show();
        if (readySeen) shown.markReady();
      });
    });
    w.addCleanup(stopState);

    // Refused on the message connection before the main page: back to the form, with the reason.
    w.addCleanup(
      ws.on("auth_error", (payload: { message?: unknown } | undefined) => {
        const text = typeof payload?.message === "string" && payload.message ? payload.message : AUTH_LOST_TEXT;
        queueMicrotask(() => {
          if (wiring.value === w) lostBeforeMain(text);
        });
      }),
    );
    // The link stopped for good (its certificate store cannot be read): say why on the form.
    w.addCleanup(
      ws.onError((error) => {
        if (wiring.value === w) lostBeforeMain(error.message, false);
      }),
    );
  }

  function connectCallbacks(connect: () => ConnectPage) {
    return {
      async onLogin(host: string, username: string, password: string) {
        api.setConfig({ host });
        if (await updateGateShown(host)) return;
        const answer = await api.login(username, password);
        const kept = connect().getRememberPassword() ? password : undefined;
        if (answer.requires_2fa) {
          go({ type: "two-factor", host, partialToken: answer.partial_token ?? "", username, password: kept });
          connect().showTotp();
          return;
        }
        if (answer.token) postAuth(host, answer.token, username, kept);
      },
      async onRegister(host: string, username: string, password: string, inviteCode: string) {
        api.setConfig({ host });
        if (await updateGateShown(host)) return;
        const answer = await api.register(username, password, inviteCode);
        postAuth(host, answer.token, username, connect().getRememberPassword() ? password : undefined);
      },
      async onTotpSubmit(code: string) {
        const pending = phase;
        if (pending.kind !== "totp" || !pending.partialToken) {
          log.error("TOTP submit without pending partial token");
          return;
        }
        const answer = await api.verifyTotp(code, pending.partialToken);
        // Saved under the host that asked for the code, with the password that signed in there.
        if (answer?.token) postAuth(pending.host, answer.token, pending.username, pending.password);
      },
      onAutoLoginCancel() {
        go({ type: "auto-ended" });
      },
    };
  }

  function showConnect(): void {
    go({ type: "connect-shown", fixedHost });
    const connect: ConnectPage = createConnectPage({
      fixedHost,
      createSettings: deps.createSettings,
      loadCredential: credentials.load,
      ...connectCallbacks(() => connect),
    });
    page = connect;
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
    current = {
      mount: () => undefined,
      destroy() {
        clearInterval(timer);
        connect.destroy();
        if (page === connect) page = null;
      },
    };
    if (phase.kind === "auto") void autoLogin(connect, phase);
  }

  async function autoLogin(connect: ConnectPage, mine: SignInPhase & { kind: "auto" }): Promise<void> {
    const { host } = mine;
    const cancelled = (): boolean => phase !== mine || page !== connect;
    const saved = await credentials.load(host);
    if (!saved || !saved.username || !saved.password || cancelled()) {
      if (phase === mine) go({ type: "auto-ended" });
      return;
    }
    try {
      await connect.selectServer(host, saved.username);
      connect.showAutoConnecting(PRODUCT_NAME);
      api.setConfig({ host });
      if (await updateGateShown(host)) return;
      if (cancelled()) return;
      const answer = await api.login(saved.username, saved.password);
      if (cancelled()) return;
      if (answer.requires_2fa) {
        const partialToken = answer.partial_token ?? "";
        go({ type: "two-factor", host, partialToken, username: saved.username, password: saved.password });
        connect.showTotp();
        return;
      }
      if (answer.token) postAuth(host, answer.token, saved.username, saved.password);
    } catch (error) {
      if (cancelled()) return;
      go({ type: "auto-ended" });
      if (error instanceof ApiClientError && error.status === 401) {
        void credentials.remove(host);
        log.warn("Auto-login 401 — deleted stale credential");
        connect.showError("Saved password is outdated. Please log in again.");
      } else {
        const message = messageOf(error, "Auto-login failed");
        log.warn("Auto-login failed", { error: message });
        connect.showError(`Auto-login failed: ${message}`);
      }
    }
  }

  function switchServer(host?: string): void {
    go({ type: "switch", target: host ?? null });
    if (host) sessionStorage.setItem(QUICK_SWITCH_TARGET_KEY, host);
    clearAuth();
  }

  function render(pageId: PageId): void {
    log.info("Navigating to page", { pageId });
    current?.destroy();
    current = null;
    clearChildren(container);
    if (pageId === "connect") {
      showConnect();
      return;
    }
    const main = deps.createMainPage({ ws, api, switchServer });
    safeMount(main, container);
    current = main;
  }

  function onCertMismatch(info: CertMismatchInfo): void {
    if (certDialog.value) return;
    const dialog = createCertMismatchModal({
      host: info.host,
      storedFingerprint: info.storedFingerprint ?? "Unknown",
      newFingerprint: info.fingerprint,
      onAccept() {
        if (certDialog.value !== dialog) return;
        certDialog.clear();
        ws.acceptCertFingerprint(info.host, info.fingerprint).then(
          () => {
            const last = signedInWith(phase);
            if (last) ws.connect(last);
          },
          (error: unknown) =>
            log.error("Failed to accept cert fingerprint", { error: messageOf(error, "accept failed") }),
        );
      },
      onReject() {
        if (certDialog.value !== dialog) return;
        certDialog.clear();
        ws.disconnect();
        deps.leaveVoice();
        go({ type: "cert-rejected" });
        clearAuth();
        wiring.clear();
        router.navigate("connect");
        // Already on the form: it leaves its busy state.
        if (router.getCurrentPage() === "connect") page?.resetToIdle();
      },
    });
    certDialog.set(dialog);
    dialog.mount(document.body);
  }

  // Loss of authentication: before the main page back to the form with the
  // reason; on the main page back to the connect page, signed out.
  const stopAuthWatch = authStore.subscribeSelector(
    (s) => s.isAuthenticated || s.token !== null,
    (signedIn) => {
      if (signedIn) return;
      if (phase.kind === "wiring") {
        lostBeforeMain(uiStore.getState().transientError || AUTH_LOST_TEXT);
        return;
      }
      if (router.getCurrentPage() !== "main") return;
      if (voiceLeaveIfJoined()) clearOwnVoiceState();
      wiring.clear();
      ws.disconnect();
      const host = api.getConfig().host;
      if (host && phase.kind !== "switching") void credentials.remove(host);
      go({ type: "auth-lost" });
      router.navigate("connect");
    },
  );

  return {
    render,
    onCertMismatch,
    connectPage: () => page,
    beforeUnload() {
      voiceLeaveIfJoined();
    },
    destroy() {
      stopAuthWatch();
      scope.destroy();
      current?.destroy();
      current = null;
    },
  };
}
