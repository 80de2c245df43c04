// The account pane of the settings opened from the connect page: nobody is
// signed in, so there is nothing to act on.
import { translate } from "../presentation/i18n";
import { closeSettings } from "../link/stores";

/** What the account pane of the signed-out settings is given: nothing to act on. */
export interface SignedOutAccountCallbacks {
  onClose(): void;
  onLogout(): void;
  onStatusChange(status: string): void;
  onUpdateProfile(username: string): Promise<void>;
  onChangePassword(current: string, next: string): Promise<void>;
  onEnableTotp(password: string): Promise<{ qr_uri: string; backup_codes: string[] }>;
  onConfirmTotp(password: string, code: string): Promise<void>;
  onDisableTotp(password: string): Promise<void>;
  onDeleteAccount(password: string): Promise<void>;
}

const notAuthenticated = (): Promise<never> => Promise.reject(new Error(translate("connect.error.not_authenticated")));

export const signedOutAccountCallbacks: SignedOutAccountCallbacks = {
  onClose: () => closeSettings(),
  onLogout: () => undefined,
  onStatusChange: () => undefined,
  // Signed out there is nothing to change: a refusal, never a silent success.
  onUpdateProfile: notAuthenticated,
  onChangePassword: notAuthenticated,
  onEnableTotp: notAuthenticated,
  onConfirmTotp: notAuthenticated,
  onDisableTotp: notAuthenticated,
  onDeleteAccount: notAuthenticated,
};
