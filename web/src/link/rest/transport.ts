// The requests every REST route is made of: through the shell's HTTP service with
// the service host pinned by certificate fingerprint, JSON both ways, and the
// service's error answers turned into errors.
import * as v from "valibot";
import { createLogger } from "../../base/logger";
import { failedFields } from "../wire/decode";
import type { CertMismatchInfo } from "../ws-client";
import { CertificateMismatchError, httpFetch, type HttpRequest, type HttpResponse } from "../http";
import { currentSession } from "../session-scope";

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

/** A request body. */
export type Json = Record<string, unknown>;
type Query = Record<string, string | number | undefined>;
export type Method = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

/** What the routes are built on. */
export interface Rest {
  config(): ApiConfig;
  /** Sends through the shell; `limited` applies the call time limit. */
  send(init: HttpRequest, limited?: boolean): Promise<HttpResponse>;
  /** A request whose answer is decoded by `answer` before the caller sees it. */
  api<S extends v.GenericSchema>(
    answer: S,
    method: Method,
    path: string,
    body?: unknown,
    signal?: AbortSignal,
  ): Promise<v.InferOutput<S>>;
  admin<S extends v.GenericSchema>(
    answer: S,
    method: Method,
    path: string,
    body?: unknown,
    signal?: AbortSignal,
  ): Promise<v.InferOutput<S>>;
  apiBase(): string;
  onUnauthorized(): void;
}

export function createRest(
  config: () => ApiConfig,
  onUnauthorized: () => void,
  certListeners: ReadonlySet<(info: CertMismatchInfo) => void>,
): Rest {
  const apiBase = (): string => `https://${config().host}/api/v1`;
  const adminBase = (): string => `https://${config().host}/admin/api`;

  /** A certificate mismatch also reaches the certificate hook. */
  async function send(init: HttpRequest, limited = true): Promise<HttpResponse> {
    const timeoutMs = limited ? (config().timeoutMs ?? REQUEST_TIMEOUT_MS) : undefined;
    try {
      return await httpFetch({ ...init, pinned: true, timeoutMs });
    } catch (e) {
      if (e instanceof CertificateMismatchError) reportMismatch(e);
      throw e;
    }
  }

  function reportMismatch(e: CertificateMismatchError): void {
    const info: CertMismatchInfo = {
      host: e.host || config().host,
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

  async function request<S extends v.GenericSchema>(
    answer: S,
    label: "API" | "Admin API",
    base: string,
    method: Method,
    path: string,
    body?: unknown,
    signal?: AbortSignal,
  ): Promise<v.InferOutput<S>> {
    const headers = { "Content-Type": "application/json", ...authHeaders(config().token) };
    log.debug(`${label} →`, { method, path });
    // The answer of a session that ended meanwhile goes nowhere: not to the next
    // account's stores, pages or sign-out.
    const session = currentSession();
    const stale = (): boolean => session !== null && !session.isCurrent();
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
      if (stale()) return dropped(label, method, path);
      log.error(`${label} fetch failed`, { method, path, error: e });
      throw e instanceof Error || e instanceof DOMException ? e : new Error(String(e));
    }
    if (stale()) return dropped(label, method, path);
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
    // The query may hold what the user typed: the log names the path only.
    return resultOf(answer, response, `${label} ${method} ${path.split("?")[0]}`);
  }

  return {
    config,
    send,
    api: (answer, method, path, body, signal) => request(answer, "API", apiBase(), method, path, body, signal),
    admin: (answer, method, path, body, signal) =>
      request(answer, "Admin API", adminBase(), method, path, body, signal),
    apiBase,
    onUnauthorized,
  };
}

/** Never settles: whoever awaits it belonged to a session that is gone. */
function dropped(label: string, method: Method, path: string): Promise<never> {
  log.debug(`${label} answer after its session ended, dropped`, { method, path });
  return new Promise<never>(() => undefined);
}

export function authHeaders(token: string | null | undefined): Record<string, string> {
  return token ? { Authorization: `Bearer ${token}` } : {};
}

export function isSuccess(status: number): boolean {
  return status >= 200 && status <= 299;
}

/**
 * The answer decoded by its schema; a success without content (204, or an empty
 * body) is decoded as nothing. `what` names the request in the log.
 */
export function resultOf<S extends v.GenericSchema>(answer: S, response: HttpResponse, what: string): v.InferOutput<S> {
  const text = response.status === 204 ? "" : response.text();
  const body: unknown = text.trim() === "" ? undefined : JSON.parse(text);
  return decodeAnswer(answer, body, response.status, what);
}

export function errorFromBody(response: HttpResponse): ApiClientError {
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
export function seg(value: string | number): string {
  return encodeURIComponent(String(value));
}

export function queryText(query: Query): string {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query))
    if (value !== undefined && value !== null) params.set(key, String(value));
  const text = params.toString();
  return text ? `?${text}` : "";
}

/** What an answer that does not decode fails with: its records cannot be trusted to hold what they name. */
export const INVALID_ANSWER = "INVALID_ANSWER";

function decodeAnswer<S extends v.GenericSchema>(
  answer: S,
  body: unknown,
  status: number,
  what: string,
): v.InferOutput<S> {
  const result = v.safeParse(answer, body);
  if (result.success) return result.output;
  log.warn("Answer does not decode", { request: what, fields: failedFields(result.issues) });
  throw new ApiClientError(status, INVALID_ANSWER, "The service sent an answer this client cannot read");
}
