// Whose page storage is being written: the account signed in on one host. What
// the page keeps for an account lives under a key naming both, so the next
// account, or the same user id on another host, reads none of it; with nobody
// signed in there is no such key, and a late write goes nowhere.

export const ACCOUNT_KEY_PREFIX = "zorvane:account:";

let owner: string | null = null;

/** The account whose keys are read and written from now on; null when nobody is signed in. */
export function setStorageAccount(account: { host: string; userId: number } | null): void {
  owner = account ? `${encodeURIComponent(account.host.toLowerCase())}/${account.userId}` : null;
}

/** The storage key of `name` for the account signed in, or null when there is none. */
export function accountKey(name: string): string | null {
  return owner === null ? null : `${ACCOUNT_KEY_PREFIX}${owner}:${name}`;
}

/** The JSON stored for the account under `name`; undefined when absent, unreadable or nobody is signed in. */
export function readAccountJson(name: string): unknown {
  const key = accountKey(name);
  if (key === null) return undefined;
  try {
    const raw = localStorage.getItem(key);
    return raw === null ? undefined : (JSON.parse(raw) as unknown);
  } catch {
    return undefined;
  }
}

/** Stores `value` for the account; false when nobody is signed in or the storage refused it. */
export function writeAccountJson(name: string, value: unknown): boolean {
  const key = accountKey(name);
  if (key === null) return false;
  try {
    localStorage.setItem(key, JSON.stringify(value));
    return true;
  } catch {
    return false;
  }
}
