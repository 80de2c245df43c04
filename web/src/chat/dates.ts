// Message timestamps are texts; one without a zone is UTC.
const ZONE_RE = /(Z|[+-]\d\d:?\d\d)$/i;

export function parseTimestamp(text: string): Date {
  const iso = text.includes("T") ? text : text.replace(" ", "T");
  return new Date(ZONE_RE.test(iso) ? iso : `${iso}Z`);
}

export function isSameDay(a: string, b: string): boolean {
  const x = parseTimestamp(a);
  const y = parseTimestamp(b);
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
}

export function formatTime(text: string): string {
  const d = parseTimestamp(text);
  return Number.isNaN(d.getTime()) ? text : d.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

export function formatDate(text: string): string {
  const d = parseTimestamp(text);
  return Number.isNaN(d.getTime())
    ? text
    : d.toLocaleDateString(undefined, { weekday: "long", year: "numeric", month: "long", day: "numeric" });
}

/** "Today at", "Yesterday at" or the date, then the time. */
export function formatTimestamp(text: string, now: Date = new Date()): string {
  const d = parseTimestamp(text);
  if (Number.isNaN(d.getTime())) return text;
  const day = (x: Date): number => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const diff = Math.round((day(now) - day(d)) / 86_400_000);
  const time = formatTime(text);
  if (diff === 0) return `Today at ${time}`;
  if (diff === 1) return `Yesterday at ${time}`;
  return `${d.toLocaleDateString()} ${time}`;
}

export const GROUP_WINDOW_MS = 300_000;

export function shouldGroupMessages(
  prev: { user: { id: number }; deleted: boolean; timestamp: string },
  next: { user: { id: number }; deleted: boolean; timestamp: string },
): boolean {
  if (prev.user.id !== next.user.id || prev.deleted || next.deleted) return false;
  return parseTimestamp(next.timestamp).getTime() - parseTimestamp(prev.timestamp).getTime() < GROUP_WINDOW_MS;
}
