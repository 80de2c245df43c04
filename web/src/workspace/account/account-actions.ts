// The account callbacks of the signed-in settings: REST calls, then the auth store.
import type { ApiClient } from "../../link/api-client";
import { createRateLimiters } from "../../link/rate-limiter";
import {
  authStore,
  clearAuth,
  closeSettings,
  setMemberStatus,
  setMemberUsername,
  updateCurrentUser,
} from "../../link/stores";
import { renameAuthor } from "../../link/stores/messages";
import type { WsClient } from "../../link/ws-client";
import { showToast } from "../../base/toast";
import { getPref } from "../../presentation/prefs";
import type { PresenceStatus } from "./account-pane";
import type { SettingsOverlayOptions } from "../settings/settings-overlay";
import { createPresenceSender } from "./presence";
import { errorText } from "../../base/error-text";
import { loadCredential, saveCredential, type Credential } from "../../accounts";

/** The saved sign-in of the service host; the native credential store by default. */
export interface SavedCredentials {
  load(host: string): Promise<Credential | null>;
  save(host: string, username: string, token: string, password?: string): Promise<boolean>;
}

const nativeCredentials: SavedCredentials = { load: loadCredential, save: saveCredential };

async function withToasts<T>(run: () => Promise<T>, success: string | null, failure: string): Promise<T> {
  try {
    const result = await run();
    if (success) showToast(success, "success");
    return result;
  } catch (error) {
    const message = errorText(error, failure);
    showToast(message, "error");
    throw error;
  }
}

/** `signal` ends with the page: a status still waiting for the limiter is then dropped. */
export function createAccountActions(
  api: ApiClient,
  ws: WsClient,
  signal?: AbortSignal,
  credentials: SavedCredentials = nativeCredentials,
): SettingsOverlayOptions {
  // A confirmed change rewrites the saved sign-in of this host, so the next start does not fail on it.
  // The host is the one asked, read before the call: the answer may come after a switch.
  const updateSaved = async (host: string, change: (saved: Credential) => Credential): Promise<void> => {
    try {
      const saved = host ? await credentials.load(host) : null;
      if (!saved) return;
      const next = change(saved);
      await credentials.save(host, next.username, next.token, next.password);
    } catch {
      // The change itself stands; the next start asks for the password again.
    }
  };
  // A status refused by the limiter goes out later, so others see the last one chosen.
  const presence = createPresenceSender(createRateLimiters().presence, (status) => {
    if (authStore.getState().isAuthenticated) ws.send({ type: "presence_update", payload: { status } });
  });
  signal?.addEventListener("abort", () => presence.destroy(), { once: true });
  // A status chosen in an earlier run (Do Not Disturb, Offline) is told at sign-in
  // and after every reconnect: the service starts each connection online.
  const sendStoredStatus = (): void => {
    const stored = getPref("userStatus");
    if (stored === "online") return;
    const own = authStore.getState().user?.id ?? 0;
    if (own !== 0) setMemberStatus(own, stored);
    presence.set(stored);
  };
  sendStoredStatus();
  const stopReady = ws.on("ready", sendStoredStatus);
  signal?.addEventListener("abort", stopReady, { once: true });
  return {
    onClose: () => closeSettings(),
    onLogout: () => clearAuth(),
    onChangePassword: (current, next) =>
      withToasts(
        async () => {
          const host = api.getConfig().host;
          await api.changePassword(current, next);
          // Only a remembered password is replaced; none is added.
          await updateSaved(host, (saved) => (saved.password === undefined ? saved : { ...saved, password: next }));
        },
        "Password changed successfully",
        "Failed to change password",
      ),
    onUpdateProfile: (username) =>
      withToasts(
        async () => {
          const host = api.getConfig().host;
          const answer = await api.updateProfile({ username });
          const name = answer?.username ?? username;
          updateCurrentUser({ username: name });
          // Everywhere it shows at once: the member list and the user's own messages.
          const own = authStore.getState().user?.id ?? 0;
          if (own !== 0) {
            setMemberUsername(own, name);
            renameAuthor(own, name);
          }
          await updateSaved(host, (saved) => ({ ...saved, username: name }));
        },
        "Profile updated",
        "Failed to update profile",
      ),
    async onDeleteAccount(password) {
      await api.deleteAccount(password);
      showToast("Account deleted successfully", "success");
      clearAuth();
    },
    onEnableTotp: (password) => withToasts(() => api.enableTotp(password), null, "Failed to enable 2FA"),
    onConfirmTotp: (password, code) =>
      withToasts(
        async () => {
          await api.confirmTotp(password, code);
          updateCurrentUser({ totp_enabled: true });
        },
        "Two-factor authentication enabled",
        "Failed to confirm 2FA",
      ),
    onDisableTotp: (password) =>
      withToasts(
        async () => {
          await api.disableTotp(password);
          updateCurrentUser({ totp_enabled: false });
        },
        "Two-factor authentication disabled",
        "Failed to disable 2FA",
      ),
    onStatusChange(status: PresenceStatus) {
      const own = authStore.getState().user?.id ?? 0;
      if (own !== 0) setMemberStatus(own, status);
      presence.set(status);
    },
  };
}
