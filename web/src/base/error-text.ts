// The text of a caught value. Native calls reject with their error text, so a
// thrown string counts as a text too.

/** An Error's message or a thrown string; without one (or empty, given a fallback) the fallback. */
export function errorText(error: unknown, fallback?: string): string {
  const own = error instanceof Error ? error.message : typeof error === "string" ? error : null;
  if (fallback === undefined) return own ?? String(error);
  return own || fallback;
}
