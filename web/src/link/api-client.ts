// The page's client of the service's REST API. Every request goes through the
// shell's HTTP service with the service host pinned by certificate fingerprint.
import { createLogger } from "../base/logger";
import type { WireChannel, WireMember } from "./protocol";
import type { CertMismatchInfo } from "./ws-client";
import { CertificateMismatchError, httpFetch, type HttpRequest, type HttpResponse } from "./http";

const log = createLogger("api");

export interface ApiConfig {
  host: string;
  token?: string | null;
  /** Time limit of every call but uploads, in milliseconds. */
  timeoutMs?: number;
}

/** A stalled service must not hold sign-in or any other call for long; uploads take their time. */
export const REQUEST_TIMEOUT_MS = 15000;

export class ApiClientError extends Error {
  override readonly name = "ApiClientError";
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

type Json = Record<string, unknown>;
type Query = Record<string, string | number | undefined>;
type Method = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

export interface MessagesQuery {
  before?: number;
  after?: number;
  limit?: number;
}

export type ApiClient = ReturnType<typeof createApiClient>;

export function createApiClient(initial: ApiConfig, onUnauthorized: () => void) {
  let config: ApiConfig = { ...initial };
  const certListeners = new Set<(info: CertMismatchInfo) => void>();

  const apiBase = (): string => `https://${config.host}/api/v1`;
  const adminBase = (): string => `https://${config.host}/admin/api`;

  /** Sends through the shell; a certificate mismatch also reaches the certificate hook. */
  async function send(init: HttpRequest, limited = true): Promise<HttpResponse> {
    const timeoutMs = limited ? (config.timeoutMs ?? REQUEST_TIMEOUT_MS) : undefined;
    try {
      return await httpFetch({ ...init, pinned: true, timeoutMs });
    } catch (e) {
      if (e instanceof CertificateMismatchError) reportMismatch(e);
      throw e;
    }
  }

  function reportMismatch(e: CertificateMismatchError): void {
    const info: CertMismatchInfo = {
      host: e.host || config.host,
      fingerprint: e.fingerprint,
      storedFingerprint: e.storedFingerprint,
      status: "mismatch",
      message: e.message,
    };
    for (const listener of [...certListeners]) {
      try {
        listener(info);
      } catch (err) {
        log.error("Certificate listener error", err);
      }
    }
  }

  function authHeaders(token: string | null | undefined): Record<string, string> {
    return token ? { Authorization: `Bearer ${token}` } : {};
  }

  async function request<T>(
    label: "API" | "Admin API",
    base: string,
    method: Method,
    path: string,
    body?: unknown,
    signal?: AbortSignal,
  ): Promise<T> {
    const headers = { "Content-Type": "application/json", ...authHeaders(config.token) };
    log.debug(`${label} →`, { method, path });
    let response: HttpResponse;
    try {
      response = await send({
        url: base + path,
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        signal,
      });
    } catch (e) {
      log.error(`${label} fetch failed`, { method, path, error: e });
      throw e instanceof Error || e instanceof DOMException ? e : new Error(String(e));
    }
    log.debug(`${label} ←`, { method, path, status: response.status });
    if (response.status === 401) {
      onUnauthorized();
      throw errorFromBody(response);
    }
    if (!isSuccess(response.status)) {
      const error = errorFromBody(response);
      log.warn(`${label} error`, { method, path, status: response.status, code: error.code, message: error.message });
      throw error;
    }
    return resultOf<T>(response);
  }

  const api = <T>(method: Method, path: string, body?: unknown, signal?: AbortSignal): Promise<T> =>
    request<T>("API", apiBase(), method, path, body, signal);
  const admin = <T>(method: Method, path: string, body?: unknown, signal?: AbortSignal): Promise<T> =>
    request<T>("Admin API", adminBase(), method, path, body, signal);

  async function verifyTotp(code: string, partialToken: string, signal?: AbortSignal): Promise<{ token: string }> {
    const path = "/auth/verify-totp";
    let response: HttpResponse;
    try {
      response = await send({
        url: apiBase() + path,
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
      onUnauthorized();
      throw errorFromBody(response);
    }
    if (!isSuccess(response.status)) throw errorFromBody(response);
    return resultOf(response);
  }

  async function uploadFile(file: File, signal?: AbortSignal): Promise<{ id: number; url: string; filename: string }> {
    const form = await multipartForm("file", file);
    const response = await send(
      {
        url: apiBase() + "/uploads",
        method: "POST",
        headers: { ...authHeaders(config.token), "Content-Type": form.contentType },
        body: form.body,
        signal,
      },
      false,
    );
    if (!isSuccess(response.status)) throw errorFromBody(response);
    return resultOf(response);
  }

  async function getHealth(host?: string, timeoutMs = 3000): Promise<{ version: string; online_users: number }> {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    try {
      const response = await send({
        url: `https://${host || config.host}/api/v1/health`,
        method: "GET",
        signal: controller.signal,
      });
      if (!isSuccess(response.status))
        throw new ApiClientError(response.status, "HEALTH_CHECK_FAILED", "Health check failed");
      return resultOf(response);
    } finally {
      clearTimeout(timer);
    }
  }

  return {
    setConfig(partial: Partial<ApiConfig>): void {
      config = { ...config, ...partial };
    },
    getConfig(): ApiConfig {
      const copy: ApiConfig = { host: config.host };
      if (config.token) copy.token = "[redacted]";
      return copy;
    },
    /** The certificate-change hook; returns its unsubscribe function. */
    onCertMismatch(listener: (info: CertMismatchInfo) => void): () => void {
      certListeners.add(listener);
      return () => void certListeners.delete(listener);
    },

    login: (username: string, password: string, signal?: AbortSignal) =>
      api<{ token?: string; requires_2fa?: boolean; partial_token?: string }>(
        "POST",
        "/auth/login",
        { username, password },
        signal,
      ),
    register: (username: string, password: string, inviteCode: string, signal?: AbortSignal) =>
      api<{ token: string }>("POST", "/auth/register", { username, password, invite_code: inviteCode }, signal),
    verifyTotp,
    logout: (signal?: AbortSignal) => api<void>("POST", "/auth/logout", undefined, signal),
    deleteAccount: (password: string, signal?: AbortSignal) =>
      api<void>("DELETE", "/auth/account", { password }, signal),

    getMe: (signal?: AbortSignal) => api<Json>("GET", "/users/me", undefined, signal),
    updateProfile: (changes: { username?: string }, signal?: AbortSignal) =>
      api<{ username: string }>("PATCH", "/users/me", changes, signal),
    changePassword: (currentPassword: string, newPassword: string, signal?: AbortSignal) =>
      api<void>("PUT", "/users/me/password", { current_password: currentPassword, new_password: newPassword }, signal),
    enableTotp: (password: string, signal?: AbortSignal) =>
      api<{ qr_uri: string; backup_codes: string[] }>("POST", "/users/me/totp/enable", { password }, signal),
    confirmTotp: (password: string, code: string, signal?: AbortSignal) =>
      api<void>("POST", "/users/me/totp/confirm", { password, code }, signal),
    disableTotp: (password: string, signal?: AbortSignal) =>
      api<void>("DELETE", "/users/me/totp", { password }, signal),
    getSessions: (signal?: AbortSignal) => api<unknown[]>("GET", "/users/me/sessions", undefined, signal),
    revokeSession: (id: number | string, signal?: AbortSignal) =>
      api<void>("DELETE", `/users/me/sessions/${seg(id)}`, undefined, signal),

    listChannels: (signal?: AbortSignal) => api<WireChannel[]>("GET", "/channels", undefined, signal),
    getMessages: (channelId: number, query: MessagesQuery = {}, signal?: AbortSignal) =>
      api<{ messages: Json[]; has_more: boolean }>(
        "GET",
        `/channels/${seg(channelId)}/messages${queryText({ before: query.before, after: query.after, limit: query.limit })}`,
        undefined,
        signal,
      ),
    getPins: (channelId: number, signal?: AbortSignal) =>
      api<{ messages: Json[] }>("GET", `/channels/${seg(channelId)}/pins`, undefined, signal),
    pinMessage: (channelId: number, messageId: number, signal?: AbortSignal) =>
      api<void>("POST", `/channels/${seg(channelId)}/pins/${seg(messageId)}`, undefined, signal),
    unpinMessage: (channelId: number, messageId: number, signal?: AbortSignal) =>
      api<void>("DELETE", `/channels/${seg(channelId)}/pins/${seg(messageId)}`, undefined, signal),
    search: (q: string, options: { channelId?: number; limit?: number } = {}, signal?: AbortSignal) =>
      api<{ results: Json[] }>(
        "GET",
        `/search${queryText({ q, channel_id: options.channelId, limit: options.limit })}`,
        undefined,
        signal,
      ),
    uploadFile,

    getInvites: (serverId?: number, signal?: AbortSignal) =>
      api<Json[]>("GET", serverId && serverId > 0 ? `/invites?server_id=${serverId}` : "/invites", undefined, signal),
    createInvite: (values: { server_id?: number }, signal?: AbortSignal) =>
      api<Json>("POST", "/invites", values, signal),
    revokeInvite: (code: string, signal?: AbortSignal) =>
      api<void>("DELETE", `/invites/${seg(code)}`, undefined, signal),
    redeemInvite: (code: string, signal?: AbortSignal) =>
      api<{ server?: Json; server_id?: number }>("POST", `/invites/${seg(code)}/redeem`, undefined, signal),

    getDmChannels: (signal?: AbortSignal) => api<Json[]>("GET", "/dms", undefined, signal),
    createDm: (recipientId: number, signal?: AbortSignal) =>
      api<{ channel_id: number; recipient: Json }>("POST", "/dms", { recipient_id: recipientId }, signal),
    closeDm: (channelId: number, signal?: AbortSignal) =>
      api<void>("DELETE", `/dms/${seg(channelId)}`, undefined, signal),

    getEmoji: (signal?: AbortSignal) => api<unknown[]>("GET", "/emoji", undefined, signal),
    deleteEmoji: (id: number | string, signal?: AbortSignal) =>
      api<void>("DELETE", `/emoji/${seg(id)}`, undefined, signal),
    getSounds: (signal?: AbortSignal) => api<unknown[]>("GET", "/sounds", undefined, signal),
    deleteSound: (id: number | string, signal?: AbortSignal) =>
      api<void>("DELETE", `/sounds/${seg(id)}`, undefined, signal),
    getVoiceCredentials: (signal?: AbortSignal) => api<Json>("GET", "/voice/credentials", undefined, signal),

    listServers: (signal?: AbortSignal) => api<Json[]>("GET", "/servers", undefined, signal),
    getServer: (id: number, signal?: AbortSignal) => api<Json>("GET", `/servers/${seg(id)}`, undefined, signal),
    createServer: (values: { name: string; description?: string; is_public?: boolean }, signal?: AbortSignal) =>
      api<Json>("POST", "/servers", values, signal),
    updateServer: (
      id: number,
      changes: { name?: string; description?: string; is_public?: boolean },
      signal?: AbortSignal,
    ) => api<Json>("PATCH", `/servers/${seg(id)}`, changes, signal),
    deleteServer: (id: number, signal?: AbortSignal) => api<void>("DELETE", `/servers/${seg(id)}`, undefined, signal),
    leaveServer: (id: number, signal?: AbortSignal) =>
      api<void>("DELETE", `/servers/${seg(id)}/members/me`, undefined, signal),
    browsePublicServers: (q?: string, limit?: number, signal?: AbortSignal) =>
      api<Json[]>("GET", `/servers/browse${queryText({ q: q || undefined, limit })}`, undefined, signal),
    joinPublicServer: (id: number, signal?: AbortSignal) =>
      api<Json>("POST", `/servers/${seg(id)}/join`, undefined, signal),
    listServerRoles: (serverId: number, signal?: AbortSignal) =>
      api<Json[]>("GET", `/servers/${seg(serverId)}/roles`, undefined, signal),
    createServerRole: (
      serverId: number,
      values: { name: string; position?: number; permissions?: number },
      signal?: AbortSignal,
    ) => api<Json>("POST", `/servers/${seg(serverId)}/roles`, values, signal),
    updateServerRole: (
      serverId: number,
      roleId: number,
      changes: { name?: string; color?: string | null; position?: number; permissions?: number },
      signal?: AbortSignal,
    ) => api<Json>("PATCH", `/servers/${seg(serverId)}/roles/${seg(roleId)}`, changes, signal),
    deleteServerRole: (serverId: number, roleId: number, signal?: AbortSignal) =>
      api<void>("DELETE", `/servers/${seg(serverId)}/roles/${seg(roleId)}`, undefined, signal),
    changeServerMemberRole: (serverId: number, userId: number, roleId: number | null, signal?: AbortSignal) =>
      api<void>("PATCH", `/servers/${seg(serverId)}/members/${seg(userId)}`, { role_id: roleId }, signal),
    createServerChannel: (
      serverId: number,
      values: { name: string; type: string; category?: string | null },
      signal?: AbortSignal,
    ) => api<Json | undefined>("POST", `/servers/${seg(serverId)}/channels`, values, signal),
    updateServerChannel: (
      serverId: number,
      channelId: number,
      changes: { name?: string; audio_bitrate?: number; position?: number },
      signal?: AbortSignal,
    ) => api<Json | undefined>("PATCH", `/servers/${seg(serverId)}/channels/${seg(channelId)}`, changes, signal),
    deleteServerChannel: (serverId: number, channelId: number, signal?: AbortSignal) =>
      api<void>("DELETE", `/servers/${seg(serverId)}/channels/${seg(channelId)}`, undefined, signal),
    transferServerOwnership: (serverId: number, userId: number, signal?: AbortSignal) =>
      api<Json>("POST", `/servers/${seg(serverId)}/transfer-ownership`, { new_owner_user_id: userId }, signal),
    listServerMembers: (serverId: number, signal?: AbortSignal) =>
      api<WireMember[]>("GET", `/servers/${seg(serverId)}/members`, undefined, signal),
    getHealth,

    adminKickMember: (userId: number, signal?: AbortSignal) =>
      admin<void>("DELETE", `/users/${seg(userId)}/sessions`, undefined, signal),
    adminBanMember: (userId: number, reason?: string, signal?: AbortSignal) =>
      admin<void>("PATCH", `/users/${seg(userId)}`, { banned: true, ban_reason: reason || "" }, signal),
    adminUnbanMember: (userId: number, signal?: AbortSignal) =>
      admin<void>("PATCH", `/users/${seg(userId)}`, { banned: false }, signal),
    adminChangeRole: (userId: number, roleId: number | null, signal?: AbortSignal) =>
      admin<void>("PATCH", `/users/${seg(userId)}`, { role_id: roleId }, signal),
    adminCreateChannel: (values: Json, signal?: AbortSignal) => admin<Json>("POST", "/channels", values, signal),
    adminUpdateChannel: (id: number, changes: Json, signal?: AbortSignal) =>
      admin<Json>("PATCH", `/channels/${seg(id)}`, changes, signal),
    adminDeleteChannel: (id: number, signal?: AbortSignal) =>
      admin<void>("DELETE", `/channels/${seg(id)}`, undefined, signal),
  };
}

function isSuccess(status: number): boolean {
  return status >= 200 && status <= 299;
}

/** A success without content (204, or an empty body) has no result. */
function resultOf<T>(response: HttpResponse): T {
  if (response.status === 204) return undefined as T;
  const text = response.text();
  if (text.trim() === "") return undefined as T;
  return JSON.parse(text) as T;
}

function errorFromBody(response: HttpResponse): ApiClientError {
  const fallback = response.statusText || String(response.status);
  try {
    const body = JSON.parse(response.text()) as { error?: unknown; message?: unknown } | null;
    const code = typeof body?.error === "string" && body.error ? body.error : "UNKNOWN";
    const message = typeof body?.message === "string" && body.message ? body.message : fallback;
    return new ApiClientError(response.status, code, message);
  } catch {
    return new ApiClientError(response.status, "UNKNOWN", fallback);
  }
}

/** One path segment; ids and invite codes from elsewhere never change the path. */
function seg(value: string | number): string {
  return encodeURIComponent(String(value));
}

function queryText(query: Query): string {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query))
    if (value !== undefined && value !== null) params.set(key, String(value));
  const text = params.toString();
  return text ? `?${text}` : "";
}

interface MultipartForm {
  contentType: string;
  body: Uint8Array;
}

async function multipartForm(field: string, file: File): Promise<MultipartForm> {
  const boundary = `----zorvane${Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) => b.toString(16).padStart(2, "0")).join("")}`;
  // Quotes and line breaks in a file name would break the part's header.
  const filename = file.name.replace(/"/g, "%22").replace(/\r|\n/g, " ");
  const head = new TextEncoder().encode(
    `--${boundary}\r\nContent-Disposition: form-data; name="${field}"; filename="${filename}"\r\n` +
      `Content-Type: ${file.type || "application/octet-stream"}\r\n\r\n`,
  );
  const content = new Uint8Array(await readBytes(file));
  const tail = new TextEncoder().encode(`\r\n--${boundary}--\r\n`);
  const body = new Uint8Array(head.length + content.length + tail.length);
  body.set(head, 0);
  body.set(content, head.length);
  body.set(tail, head.length + content.length);
  return { contentType: `multipart/form-data; boundary=${boundary}`, body };
}

function readBytes(file: Blob): Promise<ArrayBuffer> {
  if (typeof file.arrayBuffer === "function") return file.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
  });
}
