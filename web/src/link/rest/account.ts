// Routes of signing in and of the user's own account.
import { anyList, anyObject, loginAnswer, profileAnswer, tokenAnswer, totpEnrolmentAnswer } from "../wire/answers";
import { noContent } from "../wire/decode";
import { errorFromBody, isSuccess, resultOf, seg, type Rest } from "./transport";

/** What a registration sends: each of the form's values under its wire name, in this order. */
const REGISTRATION_WIRE_NAMES = { username: "username", password: "password", invite: "invite_code" } as const;

export type Registration = Readonly<Record<keyof typeof REGISTRATION_WIRE_NAMES, string>>;

/** The registration's body; values the table does not name (the form's host) stay off the wire. */
function registrationBody(values: Registration): Record<string, string> {
  const body: Record<string, string> = {};
  for (const [field, wire] of Object.entries(REGISTRATION_WIRE_NAMES)) body[wire] = values[field as keyof Registration];
  return body;
}

export function accountRoutes(rest: Rest) {
  const { api } = rest;

  /** The second step of a sign-in, under the partial token the first step gave. */
  async function verifyTotp(code: string, partialToken: string, signal?: AbortSignal): Promise<{ token: string }> {
    const path = "/auth/verify-totp";
    // Asked signed out: a refused code signs nobody out, and an answer after another sign-in began goes nowhere.
    const response = await rest.exchange(
      {
        url: rest.apiBase() + path,
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${partialToken}` },
        body: JSON.stringify({ code }),
        signal,
      },
      { label: "API", method: "POST", path },
    );
    if (!isSuccess(response.status)) throw errorFromBody(response);
    return resultOf(tokenAnswer, response, "API POST /auth/verify-totp");
  }

  return {
    login: (username: string, password: string, signal?: AbortSignal) =>
      api(loginAnswer, "POST", "/auth/login", { username, password }, signal),
    register: (values: Registration, signal?: AbortSignal) =>
      api(tokenAnswer, "POST", "/auth/register", registrationBody(values), signal),
    verifyTotp,
    logout: (signal?: AbortSignal) => api(noContent, "POST", "/auth/logout", undefined, signal),
    deleteAccount: (password: string, signal?: AbortSignal) =>
      api(noContent, "DELETE", "/auth/account", { password }, signal),

    getMe: (signal?: AbortSignal) => api(anyObject, "GET", "/users/me", undefined, signal),
    updateProfile: (changes: { username?: string }, signal?: AbortSignal) =>
      api(profileAnswer, "PATCH", "/users/me", changes, signal),
    changePassword: (currentPassword: string, newPassword: string, signal?: AbortSignal) =>
      api(
        noContent,
        "PUT",
        "/users/me/password",
        { current_password: currentPassword, new_password: newPassword },
        signal,
      ),
    enableTotp: (password: string, signal?: AbortSignal) =>
      api(totpEnrolmentAnswer, "POST", "/users/me/totp/enable", { password }, signal),
    confirmTotp: (password: string, code: string, signal?: AbortSignal) =>
      api(noContent, "POST", "/users/me/totp/confirm", { password, code }, signal),
    disableTotp: (password: string, signal?: AbortSignal) =>
      api(noContent, "DELETE", "/users/me/totp", { password }, signal),
    getSessions: (signal?: AbortSignal) => api(anyList, "GET", "/users/me/sessions", undefined, signal),
    revokeSession: (id: number | string, signal?: AbortSignal) =>
      api(noContent, "DELETE", `/users/me/sessions/${seg(id)}`, undefined, signal),
  };
}
