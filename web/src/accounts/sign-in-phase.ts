// The phase of the sign-in flow, one value at a time, and its transitions.

export type SignInPhase =
  /** Before the first connect page: its render starts the automatic sign-in. */
  | { kind: "start" }
  /**
   * The form, for a manual sign-in; no automatic one runs. `askHost`: it asks which host, after "Add new server".
   * `kept`: the host and name of the account signed out, filled in again.
   */
  | { kind: "form"; askHost?: true; kept?: KeptSignIn }
  /** An automatic sign-in to `host` with its saved credential; its Cancel ends it. */
  | { kind: "auto"; host: string }
  /** Waiting for the second factor of a sign-in to `host`; `password` is saved with the token. */
  | { kind: "totp"; host: string; partialToken: string; username: string; password?: string }
  /** Authenticated and setting up: the message connection and the connected overlay, before the main page. */
  | { kind: "setting-up"; host: string; token: string; username: string }
  | { kind: "main"; host: string; token: string; username: string }
  /** Leaving the main page for a quick switch: the credential stays; with a target, sign in there. */
  | { kind: "switching"; target: string | null }
  /** Signed out from the main page: the next connect page shows the form, the account's name in it. */
  | { kind: "signed-out"; kept: KeptSignIn };

/** Where and as whom the user was signed in, for the form after a sign-out. */
export interface KeptSignIn {
  host: string;
  username: string;
}

export type SignInEvent =
  | { type: "connect-shown"; fixedHost: string }
  | { type: "auto-ended" }
  | { type: "two-factor"; host: string; partialToken: string; username: string; password?: string }
  /** A code refused: a new login starts over. */
  | { type: "two-factor-ended" }
  /** The user's Cancel (or Back on the code step): whatever sign-in runs ends, at any step before the main page. */
  | { type: "cancelled" }
  | { type: "authenticated"; host: string; token: string; username: string }
  | { type: "main-shown" }
  | { type: "switch"; target: string | null }
  | { type: "auth-lost" }
  | { type: "cert-rejected" };

export function nextPhase(phase: SignInPhase, event: SignInEvent): SignInPhase {
  switch (event.type) {
    case "connect-shown":
      if (phase.kind === "start") return { kind: "auto", host: event.fixedHost };
      if (phase.kind === "switching" && phase.target) return { kind: "auto", host: phase.target };
      if (phase.kind === "switching") return { kind: "form", askHost: true };
      // The name signed out stays in the form however often it is shown again.
      if (phase.kind === "signed-out" || (phase.kind === "form" && phase.kept))
        return { kind: "form", kept: phase.kept };
      return { kind: "form" };
    case "auto-ended":
      return phase.kind === "auto" ? { kind: "form" } : phase;
    case "two-factor": {
      // Every login's answer replaces a pending code step: its partial token is the one to send.
      if (phase.kind !== "form" && phase.kind !== "auto" && phase.kind !== "totp") return phase;
      const { host, partialToken, username, password } = event;
      return password === undefined
        ? { kind: "totp", host, partialToken, username }
        : { kind: "totp", host, partialToken, username, password };
    }
    case "two-factor-ended":
      return phase.kind === "totp" ? { kind: "form" } : phase;
    case "cancelled":
      return phase.kind === "auto" || phase.kind === "totp" || phase.kind === "setting-up" ? { kind: "form" } : phase;
    case "authenticated":
      return phase.kind === "main" || phase.kind === "switching"
        ? phase
        : { kind: "setting-up", host: event.host, token: event.token, username: event.username };
    case "main-shown":
      return phase.kind === "setting-up" ? { ...phase, kind: "main" } : phase;
    case "switch":
      return phase.kind === "main" || phase.kind === "setting-up" ? { kind: "switching", target: event.target } : phase;
    case "auth-lost":
      if (phase.kind === "main") return { kind: "signed-out", kept: { host: phase.host, username: phase.username } };
      if (phase.kind === "setting-up") return { kind: "form" };
      return phase;
    case "cert-rejected":
      return { kind: "form" };
  }
}

/** The host and token of the last sign-in, while it stands; a reconnect after a certificate change uses them. */
export function signedInWith(phase: SignInPhase): { host: string; token: string } | null {
  return phase.kind === "setting-up" || phase.kind === "main" ? { host: phase.host, token: phase.token } : null;
}
