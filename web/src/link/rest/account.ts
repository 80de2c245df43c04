// Routes of signing in and of the user's own account.
import { createLogger } from "../../base/logger";
import type { HttpResponse } from "../http";
import { anyList, anyObject, loginAnswer, profileAnswer, tokenAnswer, totpEnrolmentAnswer } from "../wire/answers";
import { noContent } from "../wire/decode";
import { errorFromBody, isSuccess, resultOf, seg, type Rest } from "./transport";

const log = createLogger("api");

export function accountRoutes(rest: Rest) {
  const { api } = rest;

  /** The second step of a sign-in, under the partial token the first step gave. */
  async function verifyTotp(code: string, partialToken: string, signal?: AbortSignal): Promise<{ token: string }> {
    const path = "/auth/verify-totp";
    let response: HttpResponse;
    try {
      response = await rest.send({
        url: rest.apiBase() + path,
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${partialToken}` },
        body: JSON.stringify({ code }),
        signal,
      });
    } catch (e) {
      log.error("API fetch failed", { method: "POST", path, error: e });
      throw e;
    }
    if (response.status === 401) {
      rest.onUnauthorized();
      throw errorFromBody(response);
    }
    if (!isSuccess(response.status)) throw errorFromBody(response);
    return resultOf(tokenAnswer, response, "API POST /auth/verify-totp");
  }

  return {
    login: (username: string, password: string, signal?: AbortSignal) =>
      api(loginAnswer, "POST", "/auth/login", { username, password }, signal),
    register: (username: string, password: string, inviteCode: string, signal?: AbortSignal) =>
      api(tokenAnswer, "POST", "/auth/register", { username, password, invite_code: inviteCode }, signal),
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
