// What the parts of the sign-in session share: its dependencies, its one phase,
// what the current sign-in set up and the steps of authentication.
import type { CleanupScope, Slot } from "../base/cleanup";
import type { Router } from "../base/router";
import type { View } from "../base/view";
import type { ApiClient } from "../link/api-client";
import type { DispatcherHooks } from "../link/dispatcher";
import type { WsClient } from "../link/ws-client";
import type { ConnectPage, ConnectPageOptions } from "./connect-page";
import type { deleteCredential, loadCredential, saveCredential } from "./credentials";
import type { SignInEvent, SignInPhase } from "./sign-in-phase";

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

export type Credentials = NonNullable<SessionDeps["credentials"]>;

/** What the parts of the session share: its dependencies, its one phase and what the current sign-in set up. */
export interface SessionCore {
  deps: SessionDeps;
  credentials: Credentials;
  /** What the current sign-in set up; the next one, or leaving, drops it all. */
  signInScope: Slot<CleanupScope>;
  phase(): SignInPhase;
  go(event: SignInEvent): void;
  /** The connect page while it is shown. */
  page(): ConnectPage | null;
}

/** The steps from a login's token to the main page, and back to the form when authentication is lost before it. */
export interface AuthSteps {
  /** The host's update answer; a failed check counts as none. */
  checkUpdate(host: string): Promise<UpdateCheck>;
  /** Shows the update gate when the host offers an update (the answer of a check already started, or a new one); true when it did. */
  updateGateShown(host: string, answer?: Promise<UpdateCheck>): Promise<boolean>;
  postAuth(host: string, token: string, username: string, password?: string): void;
  lostBeforeMain(text: string, disconnect?: boolean): void;
  /** Leaves a sign-in that has not reached the main page, saying nothing; false when there is none. */
  abandon(disconnect?: boolean): boolean;
}
