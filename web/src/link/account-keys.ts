// Every key and store the client keeps, with whom it belongs to. An
// installation's key holds what is the same whoever signs in (the interface, the
// devices, the window); a host's, what one service host is (its certificate, its
// saved sign-in); an account's (host + user) lives under a key naming both
// (base/account-storage.ts), or in memory that ends with the session
// (session-scope.ts), so nothing of it acts for the next account or another
// host. A key the page writes that no row matches is a fault: the tests say so.
import { ACCOUNT_KEY_PREFIX } from "../base/account-storage";

export type KeyOwner = "installation" | "host" | "host + user";

export type KeyPlace =
  | "local storage"
  | "session storage"
  | "indexed database"
  | "settings store"
  | "credential store"
  | "certificate store"
  | "memory";

export interface KeptKey {
  place: KeyPlace;
  /** The key as written, with its variable parts in angle brackets. */
  key: string;
  owner: KeyOwner;
  what: string;
  /** Matches the keys of this row; absent where the place has no enumerable keys. */
  match?: RegExp;
  /** Written by an earlier client without saying whose it was: removed at start-up, never read. */
  legacy?: true;
}

const ACCOUNT = `^${ACCOUNT_KEY_PREFIX}[^/:]+/\\d+:`;
const account = (name: string): RegExp => new RegExp(`${ACCOUNT}${name}$`);

export const KEPT_KEYS: readonly KeptKey[] = [
  {
    place: "local storage",
    key: "zorvane:settings:<preference>",
    owner: "installation",
    what: "interface, notification, text, voice and device preferences, the language, the log levels",
    match: /^zorvane:settings:(?!userStatus$|userVolume_|userMuted_)[^:]+$/,
  },
  {
    place: "local storage",
    key: "zorvane:settings:soundVolume:<sound>",
    owner: "installation",
    what: "the volume of each interface sound",
    match: /^zorvane:settings:soundVolume:[A-Za-z]+$/,
  },
  {
    place: "local storage",
    key: "zorvane:theme:active, zorvane:theme:custom:<id>",
    owner: "installation",
    what: "the active theme and the custom themes",
    match: /^zorvane:theme:(active|custom:.+)$/,
  },
  {
    place: "local storage",
    key: "zorvane:keybind:<action>",
    owner: "installation",
    what: "the in-window shortcuts and push-to-talk keys",
    match: /^zorvane:keybind:[A-Za-z]+$/,
  },
  {
    place: "local storage",
    key: `${ACCOUNT_KEY_PREFIX}<host>/<user>:settings:userStatus`,
    owner: "host + user",
    what: "the status the account chose (told at each sign-in)",
    match: account("settings:userStatus"),
  },
  {
    place: "local storage",
    key: `${ACCOUNT_KEY_PREFIX}<host>/<user>:settings:userVolume_<id>, …:settings:userMuted_<id>`,
    owner: "host + user",
    what: "the volume the account set for another user, and its local mute of them",
    match: account("settings:user(Volume|Muted)_\\d+"),
  },
  {
    place: "local storage",
    key: `${ACCOUNT_KEY_PREFIX}<host>/<user>:lastSent`,
    owner: "host + user",
    what: "per channel, the last message the account sent (its own message is not unread)",
    match: account("lastSent"),
  },
  {
    place: "local storage",
    key: `${ACCOUNT_KEY_PREFIX}<host>/<user>:collapsed`,
    owner: "host + user",
    what: "the categories the account collapsed",
    match: account("collapsed"),
  },
  {
    place: "local storage",
    key: `${ACCOUNT_KEY_PREFIX}<host>/<user>:recentEmoji`,
    owner: "host + user",
    what: "the emoji the account picked last",
    match: account("recentEmoji"),
  },
  {
    place: "local storage",
    key: "zor:lastSentMsg, zorvane:collapsed:<service>, zorvane:recent-emoji, zorvane:settings:userStatus, zorvane:settings:userVolume_<id>, zorvane:settings:userMuted_<id>",
    owner: "installation",
    what: "what an earlier client kept for whoever was signed in, without saying who",
    match:
      /^(zor:lastSentMsg|zorvane:collapsed:.*|zorvane:recent-emoji|zorvane:settings:(userStatus|userVolume_.*|userMuted_.*))$/,
    legacy: true,
  },
  {
    place: "session storage",
    key: "zorvane:quick-switch-target",
    owner: "installation",
    what: "the host chosen in the quick switch, for the window's next sign-in",
    match: /^zorvane:quick-switch-target$/,
  },
  {
    place: "indexed database",
    key: "zorvane-msgcache-<host>-<user>",
    owner: "host + user",
    what: "the messages the account read, per channel",
    match: /^zorvane-msgcache-.+-\d+$/,
  },
  {
    place: "indexed database",
    key: "zorvane-image-cache",
    owner: "installation",
    what: "images by their full address; read only for an address the signed-in account's own messages name",
    match: /^zorvane-image-cache$/,
  },
  {
    place: "settings store",
    key: "windowState",
    owner: "installation",
    what: "the window's place and size",
    match: /^windowState$/,
  },
  {
    place: "settings store",
    key: "zorvane:profiles, zorvane:hardwareAcceleration",
    owner: "installation",
    what: "the saved server profiles; the hardware acceleration switch",
    match: /^zorvane:(profiles|hardwareAcceleration)$/,
  },
  {
    place: "credential store",
    key: "zorvane/<host>",
    owner: "host",
    what: "the sign-in saved for the host (one account; deleted by its Log Out)",
  },
  {
    place: "certificate store",
    key: "<host>:<port>",
    owner: "host",
    what: "the fingerprint of the host's certificate",
  },
  {
    place: "memory",
    key: "the service stores (account-stores.ts, the member list shown or hidden too), the drafts, caches and timers of the signed-in page, requests in flight",
    owner: "host + user",
    what: "cleared or aborted when the session ends (session-scope.ts, onAccountChange)",
  },
];

/** The row a key written at `place` belongs to, or undefined when none does. */
export function keptKeyRow(place: KeyPlace, key: string): KeptKey | undefined {
  return KEPT_KEYS.find((row) => row.place === place && row.match?.test(key));
}

/**
 * Removes what an earlier client kept for an account without naming it: whose
 * it was is not known, so no one gets it.
 */
export function forgetUnownedAccountKeys(storage: Storage = localStorage): void {
  const legacy = KEPT_KEYS.filter((row) => row.legacy && row.place === "local storage");
  try {
    const keys: string[] = [];
    for (let i = 0; i < storage.length; i++) keys.push(storage.key(i)!);
    for (const key of keys) if (legacy.some((row) => row.match?.test(key))) storage.removeItem(key);
  } catch {
    // an unreadable storage holds nothing to forget
  }
}
