// The voice session's texts for the user, and how a browser error picks one.
export const VOICE_TEXTS = {
  joinFailed: "Failed to join voice — connection error",
  lostDisconnected: "Voice connection lost — disconnected",
  lostReconnectFailed: "Voice connection lost — failed to reconnect",
  micDenied: "Microphone permission denied — joined in listen-only mode",
  micNotFound: "No microphone found — joined in listen-only mode",
  micUnavailable: "Microphone unavailable — joined in listen-only mode",
  micStillUnavailable: "Microphone still unavailable — check your browser permissions",
  joinFirst: "Join a voice channel first",
  cameraDenied: "Camera permission denied",
  cameraNotFound: "No camera found",
  cameraFailed: "Failed to start camera",
  screenDenied: "Screen sharing permission denied",
  screenFailed: "Failed to start screen sharing",
} as const;

/** The text shown for a failed microphone at join, by the browser's error name. */
export function micFailureText(error: unknown): string {
  const name = errorName(error);
  if (name === "NotAllowedError") return VOICE_TEXTS.micDenied;
  if (name === "NotFoundError") return VOICE_TEXTS.micNotFound;
  return VOICE_TEXTS.micUnavailable;
}

export function errorName(error: unknown): string {
  return typeof error === "object" && error !== null && typeof (error as { name?: unknown }).name === "string"
    ? (error as { name: string }).name
    : "";
}
