// Time and date texts of messages, the same-day test and message grouping, shared by
// the chat and workspace views.
// The service writes timestamps without a zone in UTC.

export const GROUP_WINDOW_MS = 300_000;

const OFFSET_AFTER_TIME = /T\d{2}:\d{2}:\d{2}(\.\d+)?[+-]/;

export function parseTimestamp(text: string): Date {
  const zoned = text.endsWith("Z") || text.includes("+") || OFFSET_AFTER_TIME.test(text);
  return new Date(zoned ? text : text.replace(" ", "T") + "Z");
}

const two = (n: number): string => String(n).padStart(2, "0");

export function formatTime(text: string): string {
  const d = parseTimestamp(text);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

// One formatter for all calls: building it is the costly part, and each item of a list asks.
let longDate: Intl.DateTimeFormat | null = null;

export function formatDate(text: string): string {
  const d = parseTimestamp(text);
  if (Number.isNaN(d.getTime())) return d.toLocaleDateString("en-US");
  longDate ??= new Intl.DateTimeFormat("en-US", { month: "long", day: "numeric", year: "numeric" });
  return longDate.format(d);
}

function clock12(d: Date): string {
  const hour = d.getHours() % 12 || 12;
  return `${hour}:${two(d.getMinutes())} ${d.getHours() < 12 ? "AM" : "PM"}`;
}

/** `now` is injectable for tests. */
export function formatTimestamp(text: string, now: Date = new Date()): string {
  const d = parseTimestamp(text);
  const time = clock12(d);
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  // The previous calendar day, not 24 h back: a day around a clock change lasts 23 or 25 h.
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (d >= today) return `Today at ${time}`;
  if (d >= yesterday) return `Yesterday at ${time}`;
  return `${two(d.getMonth() + 1)}/${two(d.getDate())}/${d.getFullYear()} ${time}`;
}

/** The local calendar day of a moment as one number (NaN for an invalid date): equal numbers, same day. */
export function localDay(d: Date): number {
  return (d.getFullYear() * 12 + d.getMonth()) * 31 + d.getDate();
}

export function isSameDay(a: string, b: string): boolean {
  return localDay(parseTimestamp(a)) === localDay(parseTimestamp(b));
}

export interface GroupableMessage {
  user: { id: number };
  deleted?: boolean;
  timestamp: string;
}

/** `time` gives a message's moment in ms; a caller that asks often may keep what it parsed. */
export function shouldGroupMessages<M extends GroupableMessage>(
  previous: M,
  next: M,
  time: (m: M) => number = (m) => parseTimestamp(m.timestamp).getTime(),
): boolean {
  if (previous.user.id !== next.user.id || previous.deleted || next.deleted) return false;
  return time(next) - time(previous) < GROUP_WINDOW_MS;
}
