// The signed-in user and the service's greeting.
import { createStore } from "../../base/store";
import type { WireUser } from "../protocol";

/** The `auth_ok` user, stored as received. */
export type User = WireUser;

export interface AuthState {
  token: string | null;
  user: User | null;
  serverName: string | null;
  motd: string | null;
  isAuthenticated: boolean;
}

const initialAuth = (): AuthState => ({
  token: null,
  user: null,
  serverName: null,
  motd: null,
  isAuthenticated: false,
});
export const authStore = createStore<AuthState>(initialAuth());

export function setAuthenticated(token: string, user: User, serverName: string | null, motd: string | null): void {
  authStore.setState(() => ({ token, user, serverName, motd, isAuthenticated: true }));
}

export function resetAuth(): void {
  authStore.setState(() => initialAuth());
}

export function updateCurrentUser(fields: Partial<User>): void {
  authStore.setState((s) => (s.user ? { ...s, user: { ...s.user, ...fields } } : s));
}

export function selectCurrentUser(): User | null {
  return authStore.getState().user;
}

export function ownUserId(): number {
  return authStore.getState().user?.id ?? 0;
}
