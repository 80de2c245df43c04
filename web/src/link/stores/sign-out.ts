// The end of a signed-in session clears the user and every voice state with it,
// and closes the settings it may have been ended from.
import { resetAuth } from "./auth";
import { closeSettings } from "./ui";
import { resetVoiceStore } from "./voice";

/** Stores only: a joined voice channel must be left (without voice_leave) before. */
export function clearAuth(): void {
  resetVoiceStore();
  closeSettings();
  resetAuth();
}
