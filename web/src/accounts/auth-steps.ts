// The steps after authentication: the token, the message connection, the
// dispatcher, the update check, the credential save and the connected overlay,
// up to the main page; and the way back to the form when authentication is
// lost before it.
import { CleanupScope } from "../base/cleanup";
import { errorText } from "../base/error-text";
import { createLogger } from "../base/logger";
import { attachDispatcher } from "../link/dispatcher";
import { translate } from "../presentation/i18n";
import { authStore, setTransientError, uiStore, voiceStore } from "../link/stores";
import { createConnectedOverlay, type ConnectedOverlay } from "./connected-overlay";
import { beginSession, endSession } from "../link/session-scope";
import type { AuthSteps, SessionCore, SessionDeps, UpdateCheck } from "./session-types";

const log = createLogger("main");

/** Shown when authentication is lost before the main page without a reason of the service's. */
export const AUTH_LOST_TEXT = "Authentication failed";

/** From the login's token to the ready frame: a service that answers no further is given up on. */
export const SIGN_IN_LIMIT_MS = 15000;
export const SIGN_IN_TIMEOUT_KEY = "connect.error.sign_in_timeout";

/** Leaves a joined voice channel, telling the service; true when there was one. */
export function leaveVoiceIfJoined(deps: Pick<SessionDeps, "ws" | "leaveVoice">): boolean {
  if (voiceStore.getState().currentChannelId === null) return false;
  deps.leaveVoice();
  deps.ws.send({ type: "voice_leave", payload: {} });
  return true;
}

export function createAuthSteps(core: SessionCore): AuthSteps {
  const { deps, credentials, signInScope, go } = core;
  const { container, router, api, ws } = deps;

  const checkUpdate = (host: string): Promise<UpdateCheck> =>
    deps.checkClientUpdate(`https://${host}`).catch(() => ({ available: false }) as UpdateCheck);

  async function updateGateShown(host: string, pending?: Promise<UpdateCheck>): Promise<boolean> {
    const serverUrl = `https://${host}`;
    const answer = await (pending ?? checkUpdate(host));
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

  /** Leaves a sign-in that has not reached the main page; false when there is none. */
  function abandon(disconnect = true): boolean {
    if (core.phase().kind !== "setting-up") return false;
    signInScope.clear();
    if (disconnect) ws.disconnect();
    go({ type: "auth-lost" });
    return true;
  }

  /** Authentication lost after sign-in but before the main page: back to the form, with the reason, once. */
  function lostBeforeMain(text: string, disconnect = true): void {
    if (!abandon(disconnect)) return;
    if (uiStore.getState().transientError === text) setTransientError(null);
    core.page()?.showError(text);
  }

  function postAuth(host: string, token: string, username: string, password?: string): void {
    log.info("Post-auth wiring", { host, username });
    const w = signInScope.set(
      new CleanupScope((e) => log.warn("Dispatcher detach failed", { error: errorText(e, "detach failed") })),
    );
    go({ type: "authenticated", host, token, username });
    // Whatever ends the session (Log Out, a switch, a refused certificate) leaves
    // voice first, while the socket and the voice store still hold it.
    const session = beginSession(host);
    session.onEnd(() => leaveVoiceIfJoined(deps));
    w.addCleanup(() => {
      if (session.isCurrent()) endSession();
    });
    api.setConfig({ token });
    authStore.setState((s) => ({ ...s, token }));
    ws.connect({ host, token });
    w.addCleanup(attachDispatcher(ws, api, { ...deps.dispatcherHooks, leaveVoice: deps.leaveVoice }));
    log.info("Dispatcher wired, connecting WS");
    const update = checkUpdate(host);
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
    const mine = (): boolean => signInScope.value === w && core.phase().kind === "setting-up";
    const stopLimit = w.onTimeout(() => {
      if (!mine()) return;
      log.warn("Sign-in not finished in time", { host, limitMs: SIGN_IN_LIMIT_MS });
      lostBeforeMain(translate(SIGN_IN_TIMEOUT_KEY));
    }, SIGN_IN_LIMIT_MS);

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
        stopLimit();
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
      ws.on("auth_error", (payload) => {
        const text = payload.message || AUTH_LOST_TEXT;
        queueMicrotask(() => {
          if (signInScope.value === w) lostBeforeMain(text);
        });
      }),
    );
    // The link stopped for good (its certificate store cannot be read): say why on the form.
    w.addCleanup(
      ws.onError((error) => {
        if (signInScope.value === w) lostBeforeMain(error.message, false);
      }),
    );
  }

  return { checkUpdate, updateGateShown, postAuth, lostBeforeMain, abandon };
}
