// Carries the user from the connect page to the main page and back: automatic
// sign-in with a saved credential, login, registration and the two-factor step,
// the set-up after authentication, certificate changes and loss of authentication.
import { createCertMismatchModal } from "../link/cert-dialog";
import { isTrustLost } from "../link/mismatch-text";
import { authStore, clearAuth, uiStore } from "../link/stores";
import type { CertMismatchInfo } from "../link/ws-client";
import { CleanupScope, type Destroyable } from "../base/cleanup";
import { clearChildren } from "../base/dom";
import { errorText } from "../base/error-text";
import { createLogger } from "../base/logger";
import type { PageId } from "../base/router";
import { safeMount, type View } from "../base/view";
import { AUTH_LOST_TEXT, createAuthSteps, leaveVoiceIfJoined } from "./auth-steps";
import type { ConnectPage } from "./connect-page";
import { deleteCredential, loadCredential, saveCredential } from "./credentials";
import { showConnectPage } from "./session-connect";
import { QUICK_SWITCH_TARGET_KEY, type SessionCore, type SessionDeps } from "./session-types";
import { nextPhase, signedInWith, type SignInEvent, type SignInPhase } from "./sign-in-phase";

const log = createLogger("main");

export { HEALTH_INTERVAL_MS, HEALTH_TIMEOUT_MS, PRODUCT_NAME } from "./session-connect";
export { QUICK_SWITCH_TARGET_KEY, type SessionDeps, type SwitchServer, type UpdateCheck } from "./session-types";

export interface Session {
  render(page: PageId): void;
  onCertMismatch(info: CertMismatchInfo): void;
  /** The connect page while it is shown. */
  connectPage(): ConnectPage | null;
  /** Leaves voice; the window is going away. */
  beforeUnload(): void;
  /** Drops the page shown, what the sign-in set up and the subscriptions. */
  destroy(): void;
}

export { AUTH_LOST_TEXT };

export function createSession(deps: SessionDeps): Session {
  const { container, router, api, ws } = deps;
  const credentials = deps.credentials ?? { load: loadCredential, save: saveCredential, remove: deleteCredential };

  let current: View | null = null;
  let page: ConnectPage | null = null;
  let phase: SignInPhase = { kind: "start" };
  const go = (event: SignInEvent): void => {
    phase = nextPhase(phase, event);
  };
  const scope = new CleanupScope((e) => log.warn("Session cleanup failed", { error: errorText(e, "failed") }));
  // What the current sign-in set up; the next one, or leaving, drops it all.
  const signInScope = scope.slot<CleanupScope>();
  const certDialog = scope.slot<Destroyable>();
  const core: SessionCore = { deps, credentials, signInScope, phase: () => phase, go, page: () => page };
  const steps = createAuthSteps(core);
  const showConnect = (): void => {
    current = showConnectPage(core, steps, (shown) => (page = shown));
  };

  // Hosts whose saved sign-in a quick switch kept so that one can switch back:
  // signing out (not switching) forgets them too, so nobody is signed in as
  // this user at the next start.
  const keptBySwitch = new Set<string>();

  function switchServer(host?: string): void {
    const left = api.getConfig().host;
    if (left) keptBySwitch.add(left);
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
      trustLost: isTrustLost(info.message),
      onAccept() {
        if (certDialog.value !== dialog) return;
        certDialog.clear();
        ws.acceptCertFingerprint(info.host, info.fingerprint).then(
          () => {
            const last = signedInWith(phase);
            if (last) ws.connect(last);
          },
          (error: unknown) =>
            log.error("Failed to accept cert fingerprint", { error: errorText(error, "accept failed") }),
        );
      },
      onReject() {
        if (certDialog.value !== dialog) return;
        certDialog.clear();
        go({ type: "cert-rejected" });
        // Voice is left over the socket still open before it closes.
        clearAuth();
        ws.disconnect();
        deps.leaveVoice();
        signInScope.clear();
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
      if (phase.kind === "setting-up") {
        steps.lostBeforeMain(uiStore.getState().transientError || AUTH_LOST_TEXT);
        return;
      }
      if (router.getCurrentPage() !== "main") return;
      signInScope.clear();
      ws.disconnect();
      const host = api.getConfig().host;
      if (phase.kind !== "switching") {
        if (host) keptBySwitch.add(host);
        for (const kept of keptBySwitch) void credentials.remove(kept);
        keptBySwitch.clear();
      }
      go({ type: "auth-lost" });
      router.navigate("connect");
    },
  );

  return {
    render,
    onCertMismatch,
    connectPage: () => page,
    beforeUnload() {
      leaveVoiceIfJoined(deps);
    },
    destroy() {
      stopAuthWatch();
      scope.destroy();
      current?.destroy();
      current = null;
    },
  };
}
