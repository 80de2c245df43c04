// Carries the user from the connect page to the main page and back: automatic
// sign-in with a saved credential, login, registration and the two-factor step,
// the wiring after authentication, certificate changes and loss of authentication.
import type { ApiClient } from "../link/api-client";
import { ApiClientError } from "../link/api-client";
import { createCertMismatchModal } from "../link/cert-dialog";
import { attachDispatcher, type DispatcherHooks } from "../link/dispatcher";
import { authStore, clearAuth, clearOwnVoiceState, setTransientError, uiStore, voiceStore } from "../link/stores";
import type { CertMismatchInfo, WsClient } from "../link/ws-client";
import { clearChildren } from "../base/dom";
import { createLogger } from "../base/logger";
import type { PageId, Router } from "../base/router";
import { safeMount, type View } from "../base/view";
import { createConnectedOverlay, type ConnectedOverlay } from "./connected-overlay";
import { createConnectPage, type ConnectPage, type ConnectPageOptions } from "./connect-page";
import { deleteCredential, loadCredential, saveCredential } from "./credentials";
import type { HealthStatus } from "./profiles";
import { errorText } from "../base/error-text";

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

export function createSession(deps: SessionDeps): Session {
  const { container, router, api, ws, fixedHost } = deps;
  const credentials = deps.credentials ?? { load: loadCredential, save: saveCredential, remove: deleteCredential };

  let current: View | null = null;
  let page: ConnectPage | null = null;
  let lastHost = "";
  let lastToken = "";
  let certDialogOpen = false;
  let pendingHost = "";
  let partialToken = "";
  let pendingUsername = "";
  let autoLoginCancelled = false;
  // Set by a server switch: the credential stays, and the next automatic sign-in goes here.
  let keepCredential = false;
  let switchTarget = "";
  let skipAutoLogin = false;
  // What one post-auth wiring holds; the next one, or leaving, drops it all.
  let wiring: { detach: () => void; drop: () => void } | null = null;

  function dropWiring(): void {
    const old = wiring;
    wiring = null;
    if (!old) return;
    old.drop();
    try {
      old.detach();
    } catch (error) {
      log.warn("Dispatcher detach failed", { error: errorText(error, "detach failed") });
    }
  }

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

  function postAuth(host: string, token: string, username: string, password?: string): void {
    log.info("Post-auth wiring", { host, username });
    dropWiring();
    api.setConfig({ token });
    authStore.setState((s) => ({ ...s, token }));
    lastHost = host;
    lastToken = token;
    ws.connect({ host, token });
    const detach = attachDispatcher(ws, api, { ...deps.dispatcherHooks, leaveVoice: deps.leaveVoice });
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

    let overlay: ConnectedOverlay | null = null;
    let readySeen = false;
    const drops: (() => void)[] = [];
    const drop = (): void => {
      for (const f of drops.splice(0)) f();
      overlay?.destroy();
      overlay = null;
    };
    wiring = { detach, drop };

    const onReady = async (): Promise<void> => {
      const answer = await update;
      overlay?.destroy();
      overlay = null;
      if (answer.available && answer.version) {
        log.warn("Update detected at login — showing update gate", { version: answer.version });
        showUpdateGate(`https://${host}`, answer.version);
        return;
      }
      router.navigate("main");
    };

    const stopState = ws.onStateChange((state) => {
      log.debug("WS state change", { state });
      if (state !== "connected") return;
      stopState();
      const stopReady = ws.on("ready", () => {
        stopReady();
        readySeen = true;
        overlay?.markReady();
      });
      drops.push(stopReady);
      // The dispatcher fills the auth store from auth_ok right after this state change.
      queueMicrotask(() => {
        if (wiring?.drop !== drop) return;
        const auth = authStore.getState();
        overlay = createConnectedOverlay({
          serverName: auth.serverName || host,
          username: auth.user?.username || username,
          motd: auth.motd || "",
          onReady: () => void onReady(),
        });
        container.appendChild(overlay.element);
        overlay.show();
        if (readySeen) overlay.markReady();
      });
    });
    drops.push(stopState);

    // Refused on the message connection before the main page: back to the form, with the reason.
    const stopAuthError = ws.on("auth_error", (payload: { message?: unknown } | undefined) => {
      if (router.getCurrentPage() !== "connect") return;
      const text = typeof payload?.message === "string" && payload.message ? payload.message : "Authentication failed";
      queueMicrotask(() => {
        if (wiring?.drop !== drop) return;
        dropWiring();
        ws.disconnect();
        lastHost = "";
        lastToken = "";
        if (uiStore.getState().transientError === text) setTransientError(null);
        page?.showError(text);
      });
    });
    drops.push(stopAuthError);

    // The link stopped for good (its certificate store cannot be read): say why on the form.
    const stopFault = ws.onError((error) => {
      if (router.getCurrentPage() !== "connect" || wiring?.drop !== drop) return;
      dropWiring();
      lastHost = "";
      lastToken = "";
      page?.showError(error.message);
    });
    drops.push(stopFault);
  }

  function showConnect(): void {
    autoLoginCancelled = false;
    pendingHost = "";
    partialToken = "";
    pendingUsername = "";
    const connect = createConnectPage({
      fixedHost,
      createSettings: deps.createSettings,
      loadCredential: credentials.load,
      async onLogin(host, username, password) {
        api.setConfig({ host });
        if (await updateGateShown(host)) return;
        const answer = await api.login(username, password);
        if (answer.requires_2fa) {
          pendingHost = host;
          partialToken = answer.partial_token ?? "";
          pendingUsername = username;
          connect.showTotp();
          return;
        }
        if (answer.token) postAuth(host, answer.token, username, connect.getRememberPassword() ? password : undefined);
      },
      async onRegister(host, username, password, inviteCode) {
        api.setConfig({ host });
        if (await updateGateShown(host)) return;
        const answer = await api.register(username, password, inviteCode);
        postAuth(host, answer.token, username, connect.getRememberPassword() ? password : undefined);
      },
      async onTotpSubmit(code) {
        if (!partialToken) {
          log.error("TOTP submit without pending partial token");
          return;
        }
        const answer = await api.verifyTotp(code, partialToken);
        if (answer?.token) {
          postAuth(
            pendingHost,
            answer.token,
            pendingUsername,
            connect.getRememberPassword() ? connect.getPassword() : undefined,
          );
        }
      },
      onAutoLoginCancel() {
        autoLoginCancelled = true;
      },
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
    // "Add new server" leaves for the form, not straight back in.
    if (skipAutoLogin) skipAutoLogin = false;
    else void autoLogin(connect);
  }

  async function autoLogin(connect: ConnectPage): Promise<void> {
    const host = switchTarget || fixedHost;
    switchTarget = "";
    const saved = await credentials.load(host);
    if (!saved || !saved.username || !saved.password || autoLoginCancelled || page !== connect) return;
    const cancelled = (): boolean => autoLoginCancelled || page !== connect;
    try {
      await connect.selectServer(host, saved.username);
      connect.showAutoConnecting(PRODUCT_NAME);
      api.setConfig({ host });
      if (await updateGateShown(host)) return;
      if (cancelled()) return;
      const answer = await api.login(saved.username, saved.password);
      if (cancelled()) return;
      if (answer.requires_2fa) {
        pendingHost = host;
        partialToken = answer.partial_token ?? "";
        pendingUsername = saved.username;
        connect.showTotp();
        return;
      }
      if (answer.token) postAuth(host, answer.token, saved.username, saved.password);
    } catch (error) {
      if (cancelled()) return;
      if (error instanceof ApiClientError && error.status === 401) {
        void credentials.remove(host);
        log.warn("Auto-login 401 — deleted stale credential");
        connect.showError("Saved password is outdated. Please log in again.");
      } else {
        const message = errorText(error, "Auto-login failed");
        log.warn("Auto-login failed", { error: message });
        connect.showError(`Auto-login failed: ${message}`);
      }
    }
  }

  function switchServer(host?: string): void {
    keepCredential = true;
    switchTarget = host ?? "";
    skipAutoLogin = !host;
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
    if (certDialogOpen) return;
    certDialogOpen = true;
    let settled = false;
    const dialog = createCertMismatchModal({
      host: info.host,
      storedFingerprint: info.storedFingerprint ?? "Unknown",
      newFingerprint: info.fingerprint,
      onAccept() {
        if (settled) return;
        settled = true;
        dialog.destroy();
        certDialogOpen = false;
        ws.acceptCertFingerprint(info.host, info.fingerprint).then(
          () => {
            if (lastHost && lastToken) ws.connect({ host: lastHost, token: lastToken });
          },
          (error: unknown) =>
            log.error("Failed to accept cert fingerprint", { error: errorText(error, "accept failed") }),
        );
      },
      onReject() {
        if (settled) return;
        settled = true;
        dialog.destroy();
        certDialogOpen = false;
        ws.disconnect();
        deps.leaveVoice();
        clearAuth();
        dropWiring();
        router.navigate("connect");
        // Already on the form: it leaves its busy state.
        if (router.getCurrentPage() === "connect") page?.resetToIdle();
      },
    });
    dialog.mount(document.body);
  }

  // Loss of authentication while the main page is shown.
  const stopAuthWatch = authStore.subscribeSelector(
    (s) => s.isAuthenticated,
    (isAuthenticated) => {
      if (isAuthenticated || router.getCurrentPage() !== "main") return;
      if (voiceLeaveIfJoined()) clearOwnVoiceState();
      dropWiring();
      ws.disconnect();
      lastToken = "";
      lastHost = "";
      const host = api.getConfig().host;
      if (host && !keepCredential) void credentials.remove(host);
      keepCredential = false;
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
      dropWiring();
      current?.destroy();
      current = null;
    },
  };
}
