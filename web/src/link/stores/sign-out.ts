// The end of a signed-in session clears the user and every voice state with it.
import { resetAuth } from "./auth";
import { resetVoiceStore } from "./voice";

/** Stores only: a joined voice channel must be left (without voice_leave) before. */
export function clearAuth(): void {
  resetVoiceStore();
  resetAuth();
}
