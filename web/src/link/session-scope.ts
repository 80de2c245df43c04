// One signed-in session, from the login's token to the sign-out: what was asked
// in it belongs to it. A REST answer that comes after its session ended is
// dropped (rest/transport.ts), so no call site checks for itself whether the
// account, the host or the page it asked for still stands.
import { setStorageAccount } from "../base/account-storage";
import { closeMessageCache } from "./message-cache";
import { resetAccountStores } from "./stores/account-stores";

export interface SessionScope {
  readonly host: string;
  /** Aborted when the session ends. */
  readonly signal: AbortSignal;
  /** Whether this is still the session signed in. */
  isCurrent(): boolean;
  /** Runs when the session ends, before the stores of its account are cleared; returns its removal. */
  onEnd(step: () => void): () => void;
}

interface Live {
  scope: SessionScope;
  controller: AbortController;
  steps: Set<() => void>;
}

let live: Live | null = null;
// What lives in a module for one account (drafts, say) and goes with it.
const resets = new Set<() => void>();

/** Starts the session of a sign-in to `host`; one still open ends first. */
export function beginSession(host: string): SessionScope {
  endSession();
  const controller = new AbortController();
  const steps = new Set<() => void>();
  const scope: SessionScope = {
    host,
    signal: controller.signal,
    isCurrent: () => live?.scope === scope,
    onEnd(step) {
      if (controller.signal.aborted) {
        step();
        return () => undefined;
      }
      steps.add(step);
      return () => void steps.delete(step);
    },
  };
  live = { scope, controller, steps };
  return scope;
}

export function currentSession(): SessionScope | null {
  return live?.scope ?? null;
}

/**
 * The user the service authenticated in the open session: from now on what is
 * kept for an account is kept for this one, on this host, until the session ends.
 */
export function bindAccount(userId: number): void {
  if (live) setStorageAccount({ host: live.scope.host, userId });
}

/**
 * Ends the open session, if any: its end steps run first (newest first), then
 * its requests are aborted; in any case the message cache closes and every per-account
 * store and module state is cleared. Nothing of it
 * outlives this call.
 */
export function endSession(): void {
  const ending = live;
  live = null;
  if (ending) {
    for (const step of [...ending.steps].reverse()) runGuarded(step);
    ending.steps.clear();
    ending.controller.abort();
  }
  setStorageAccount(null);
  closeMessageCache();
  resetAccountStores();
  for (const reset of resets) runGuarded(reset);
}

/** A reset of what a module keeps for the account signed in, run at every session's end. */
export function onAccountChange(reset: () => void): void {
  resets.add(reset);
}

function runGuarded(step: () => void): void {
  try {
    step();
  } catch (error) {
    // One failing step must not keep the others from running.
    queueMicrotask(() => {
      throw error;
    });
  }
}
