// Page wrapper of the shell's HTTP service. Requests go through native code (not
// the view's own networking) so that the service host is trusted by its pinned
// certificate fingerprint. The native side alone decides which host that is (the
// service host, however a URL spells it): nothing the page sends pins a host.
//
// Wire format, read by the native plugin:
//
//   "plugin:http|fetch" {
//     requestId: number        page-chosen, unique for this page; names the request for cancel
//     url: string              absolute https:// URL (checked against the grant's scope)
//     method: string           "GET", "POST", ...
//     headers: {[name]: value} sent as given
//     body: string | null      request body: UTF-8 text, or Base64 when bodyIsBase64
//     bodyIsBase64: boolean
//     maxBodyBytes?: number    the body is read up to that many bytes
//     timeoutMs?: number       the whole request's time limit; the service's own limit when absent
//                              (the page sends its own limit plus a margin: the page's decides)
//   }
//   → { status: number, statusText: string, headers: {[lower-case name]: value}, body: string (Base64) }
//   ✗ error text; a request to the service host whose certificate differs from the stored one
//     (the service host's is accepted only by its SHA-256 fingerprint in the certificate store,
//     recorded on first use; every other host's by the system's roots, at public addresses
//     only) fails before
//     anything is sent with "certificate mismatch: " followed by the certificate store's mismatch
//     text ("Certificate fingerprint changed for {host}.\nStored:  {stored}\nCurrent: {current}\n...").
//
//   "plugin:http|fetch_cancel" { requestId } → null; the pending fetch then fails (its answer is ignored).
//
//   "plugin:http|download" { as fetch, and path: string (one the save dialog returned) }
//   → { status, statusText, headers, size }: the body went to the file natively, never
//     through the page, and replaced it only for a 2xx answer.
import type { HttpFetchAnswer } from "../shell/commands";
import { invoke } from "../shell/core";
import { toBase64 } from "../shell/plugins";
import { translate } from "../presentation/i18n";
import { currentFingerprintOf, mismatchHostOf, storedFingerprintOf } from "./mismatch-text";

export const CERT_MISMATCH_PREFIX = "certificate mismatch";
/** How the native side says its own limit ended a request. */
const NATIVE_TIMEOUT_PREFIX = "request timed out after ";

/**
 * The page's limit decides; the native side is given one this much later, so
 * that it never races the page's and only ends a request no page is left to cancel.
 */
export const NATIVE_LIMIT_MARGIN_MS = 5000;

/** A request given up on: the same error, in the user's language, whichever limit ended it. */
function noAnswer(): DOMException {
  return new DOMException(translate("common.no_answer"), "TimeoutError");
}

export interface HttpRequest {
  url: string;
  method?: string;
  headers?: Record<string, string>;
  /** Text is sent as UTF-8; bytes travel as Base64. */
  body?: string | Uint8Array;
  /** The body is read up to this many bytes; the rest is never transferred. */
  maxBodyBytes?: number;
  signal?: AbortSignal;
  /** Gives up after this long (milliseconds): the request is cancelled and fails with a TimeoutError. */
  timeoutMs?: number;
}

export interface HttpResponse {
  status: number;
  statusText: string;
  headers: Record<string, string>;
  bytes: Uint8Array;
  text(): string;
}

/** A request to the service host met a certificate other than the one recorded for it. */
export class CertificateMismatchError extends Error {
  override readonly name = "CertificateMismatchError";
  constructor(
    message: string,
    readonly host: string,
    readonly fingerprint: string,
    readonly storedFingerprint: string | undefined,
  ) {
    super(message);
  }
}

let nextRequestId = 1;

export async function httpFetch(request: HttpRequest): Promise<HttpResponse> {
  const { signal } = request;
  if (signal?.aborted) throw abortReason(signal);
  const requestId = nextRequestId++;
  const body = request.body;
  const isBytes = body instanceof Uint8Array;
  const call = invoke("plugin:http|fetch", {
    requestId,
    url: request.url,
    method: request.method ?? "GET",
    headers: request.headers ?? {},
    body: body === undefined ? null : isBytes ? toBase64(body) : body,
    bodyIsBase64: isBytes,
    ...(request.maxBodyBytes !== undefined ? { maxBodyBytes: request.maxBodyBytes } : {}),
    ...(request.timeoutMs !== undefined ? { timeoutMs: request.timeoutMs + NATIVE_LIMIT_MARGIN_MS } : {}),
  });

  let wire: HttpFetchAnswer;
  try {
    wire = await (signal || request.timeoutMs !== undefined
      ? settleFirst(call, requestId, signal, request.timeoutMs)
      : call);
  } catch (e) {
    throw toTransportError(e);
  }
  const bytes = wire.body ? fromBase64(wire.body) : new Uint8Array(0);
  return {
    status: wire.status,
    statusText: wire.statusText || STATUS_TEXT[wire.status] || "",
    headers: wire.headers ?? {},
    bytes,
    text: () => new TextDecoder().decode(bytes),
  };
}

/** Saves a GET's body to `path` natively; the status, and the bytes written (0 unless a success). */
export async function httpDownload(
  request: Pick<HttpRequest, "url">,
  path: string,
): Promise<{ status: number; size: number }> {
  try {
    const answer = await invoke("plugin:http|download", {
      requestId: nextRequestId++,
      url: request.url,
      method: "GET",
      headers: {},
      body: null,
      bodyIsBase64: false,
      path,
    });
    return { status: answer.status, size: answer.size };
  } catch (e) {
    throw toTransportError(e);
  }
}

/** The answer, unless the signal aborts or the time runs out first: then the request is cancelled. */
function settleFirst<T>(call: Promise<T>, requestId: number, signal?: AbortSignal, timeoutMs?: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const finish = (): void => {
      signal?.removeEventListener("abort", onAbort);
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    const giveUp = (reason: unknown): void => {
      finish();
      void invoke("plugin:http|fetch_cancel", { requestId }).catch(() => undefined);
      reject(reason);
    };
    const onAbort = (): void => giveUp(abortReason(signal!));
    signal?.addEventListener("abort", onAbort, { once: true });
    if (timeoutMs !== undefined) timer = setTimeout(() => giveUp(noAnswer()), timeoutMs);
    call.then(
      (value) => {
        finish();
        resolve(value);
      },
      (error: unknown) => {
        finish();
        reject(error);
      },
    );
  });
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

/** Native failures arrive as texts; callers get Error values, the mismatch as its own kind. */
function toTransportError(e: unknown): unknown {
  if (e instanceof Error || e instanceof DOMException) return e;
  const text = String(e);
  if (text.startsWith(NATIVE_TIMEOUT_PREFIX)) return noAnswer();
  return text.startsWith(CERT_MISMATCH_PREFIX) ? parseMismatch(text) : new Error(text);
}

export function parseMismatch(text: string): CertificateMismatchError {
  return new CertificateMismatchError(
    text,
    mismatchHostOf(text) ?? "",
    currentFingerprintOf(text) ?? "",
    storedFingerprintOf(text),
  );
}

export function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// HTTP/2 answers carry no reason phrase; error messages still want one.
const STATUS_TEXT: Record<number, string> = {
  200: "OK",
  201: "Created",
  204: "No Content",
  400: "Bad Request",
  401: "Unauthorized",
  403: "Forbidden",
  404: "Not Found",
  409: "Conflict",
  413: "Payload Too Large",
  422: "Unprocessable Entity",
  429: "Too Many Requests",
  500: "Internal Server Error",
  502: "Bad Gateway",
  503: "Service Unavailable",
  504: "Gateway Timeout",
};
