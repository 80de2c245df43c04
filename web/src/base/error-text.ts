// The text of a caught value. Native calls reject with their error text, so a
// thrown string counts as a text too, and so does any object with a message.

function ownText(error: unknown): string | null {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error !== null && typeof error === "object") {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return null;
}

/** A message or a thrown string; without one (or empty, given a fallback) the fallback. */
export function errorText(error: unknown, fallback?: string): string {
  const own = ownText(error);
  if (fallback === undefined) return own ?? String(error);
  return own || fallback;
}
