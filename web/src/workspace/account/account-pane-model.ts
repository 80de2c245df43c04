// What the Account tab accepts, apart from any element: limits, the status
// choices and the checks the forms run before calling out.
import { statusColor } from "../../presentation/presence";
import { translate, type TranslationKey } from "../../presentation/i18n";
import { setPref } from "../../presentation/prefs";

export const USERNAME_MIN = 2;
export const USERNAME_MAX = 32;
export const NEW_PASSWORD_MIN = 8;
export const PASSWORD_SUCCESS_MS = 3000;

export type PresenceStatus = "online" | "idle" | "dnd" | "offline";

export interface AccountCallbacks {
  onUpdateProfile(username: string): Promise<unknown>;
  onChangePassword(current: string, next: string): Promise<unknown>;
  onEnableTotp(password: string): Promise<{ qr_uri: string; backup_codes: string[] }>;
  onConfirmTotp(password: string, code: string): Promise<unknown>;
  onDisableTotp(password: string): Promise<unknown>;
  onDeleteAccount(password: string): Promise<unknown>;
  onStatusChange(status: PresenceStatus): void;
}

export const STATUS_OPTIONS: readonly {
  value: PresenceStatus;
  label: TranslationKey;
  desc: TranslationKey | null;
}[] = [
  { value: "online", label: "settings.account.status.online", desc: null },
  {
    value: "idle",
    label: "settings.account.status.idle",
    desc: "settings.account.status.idle.desc",
  },
  { value: "dnd", label: "settings.account.status.dnd", desc: "settings.account.status.dnd.desc" },
  {
    value: "offline",
    label: "settings.account.status.offline",
    desc: "settings.account.status.offline.desc",
  },
];

export function isPresenceStatus(value: unknown): value is PresenceStatus {
  return STATUS_OPTIONS.some((o) => o.value === value);
}

/**
 * A status chosen, in the pane's picker or the tray's Status menu: stored for the
 * account signed in, then set on its own member and sent through the limiter.
 */
export function chooseStatus(callbacks: Pick<AccountCallbacks, "onStatusChange">, status: PresenceStatus): void {
  setPref("userStatus", status);
  callbacks.onStatusChange(status);
}

/** The one presence table's colour, as the user bar and the member list show it. */
export function statusColour(value: string): string {
  return statusColor(STATUS_OPTIONS.some((o) => o.value === value) ? value : "online");
}

/** The error text for a username the service would refuse, or null. */
export function usernameError(name: string): string | null {
  if (name.length < USERNAME_MIN || name.length > USERNAME_MAX)
    return translate("settings.account.username.length_error", { max: USERNAME_MAX });
  return null;
}

/** The error text for a new password and its confirmation, or null. */
export function newPasswordError(next: string, confirm: string): string | null {
  if (next.length < NEW_PASSWORD_MIN) return translate("settings.account.password.too_short");
  if (next !== confirm) return translate("settings.account.password.mismatch");
  return null;
}

/** The two-factor section's phase: what its body shows. */
export type TotpPhase =
  | { kind: "disabled" }
  | { kind: "confirming"; password: string; answer: { qr_uri: string; backup_codes: string[] } }
  | { kind: "enabled" };
