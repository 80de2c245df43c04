// Time and date texts of messages, the same-day test and message grouping, shared by
// the chat and workspace views.
// The service writes timestamps without a zone in UTC. Texts follow the interface language.
import { getLanguage, locale, translate } from "./i18n";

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

// One formatter per locale: building it is the costly part, and each item of a list asks.
let longDate: { locale: string; format: Intl.DateTimeFormat } | null = null;

export function formatDate(text: string): string {
  const d = parseTimestamp(text);
  const at = locale();
  if (Number.isNaN(d.getTime())) return d.toLocaleDateString(at);
  if (longDate?.locale !== at)
    longDate = { locale: at, format: new Intl.DateTimeFormat(at, { month: "long", day: "numeric", year: "numeric" }) };
  return longDate.format.format(d);
}

/** English writes a 12-hour clock, Russian a 24-hour one. */
function clock(d: Date): string {
  if (getLanguage() !== "en") return `${two(d.getHours())}:${two(d.getMinutes())}`;
  const hour = d.getHours() % 12 || 12;
  return `${hour}:${two(d.getMinutes())} ${d.getHours() < 12 ? "AM" : "PM"}`;
}

function day(d: Date): string {
  const [m, dd, y] = [two(d.getMonth() + 1), two(d.getDate()), d.getFullYear()];
  return getLanguage() === "en" ? `${m}/${dd}/${y}` : `${dd}.${m}.${y}`;
}

/** `now` is injectable for tests. */
export function formatTimestamp(text: string, now: Date = new Date()): string {
  const d = parseTimestamp(text);
  const time = clock(d);
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  // The previous calendar day, not 24 h back: a day around a clock change lasts 23 or 25 h.
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (d >= today) return translate("msg.time.today", { time });
  if (d >= yesterday) return translate("msg.time.yesterday", { time });
  return `${day(d)} ${time}`;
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
