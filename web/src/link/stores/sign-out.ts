// The end of a signed-in session clears every store of its account (what one
// account saw is never shown to the next, nor one host's data under another),
// and closes the settings it may have been ended from.
import { endSession } from "../session-scope";
import { resetAuth } from "./auth";
import { closeSettings } from "./ui";

/**
 * Ends the session: its end steps (leaving voice) run while the stores still hold
 * it, then every per-account store is cleared (session-scope.ts), then the user.
 */
export function clearAuth(): void {
  endSession();
  closeSettings();
  resetAuth();
}
