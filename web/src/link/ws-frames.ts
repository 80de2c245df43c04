// What the relay hands the page, read: a received text into a frame, its cert
// event into a mismatch, its connect failure into a certificate store fault.
import { createLogger } from "../base/logger";
import { storedFingerprintOf } from "./mismatch-text";
import { frameSeq, isValidEnvelope, type Envelope } from "./protocol";
import type { CertMismatchInfo, WsError } from "./ws-types";

const log = createLogger("ws");

/** The relay's connect failure when the certificate store cannot be read; the file follows. */
export const CERT_STORE_FAILURE_PREFIX = "failed to open certs store: ";

/** The certificate store fault in a failed connect's text, or null for any other failure. */
export function certStoreErrorOf(text: string): WsError | null {
  if (!text.startsWith(CERT_STORE_FAILURE_PREFIX)) return null;
  const error: WsError = { kind: "cert-store", message: text };
  const path = /\/[^\s:]+/.exec(text.slice(CERT_STORE_FAILURE_PREFIX.length))?.[0];
  if (path !== undefined) error.path = path;
  return error;
}

/**
 * A received text: null when it is no JSON within `cap` characters; else its
 * sequence number, and the frame unless it is a pong or not a valid envelope.
 */
export function readFrame(payload: unknown, cap: number): { seq: number; frame: Envelope | null } | null {
  if (typeof payload !== "string") {
    log.warn("Failed to parse WS message", { kind: typeof payload });
    return null;
  }
  if (payload.length > cap) {
    log.warn("Message exceeds size limit, dropping", { size: payload.length });
    return null;
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(payload);
  } catch {
    // The text itself may carry secrets: log only its size.
    log.warn("Failed to parse WS message", { size: payload.length });
    return null;
  }
  const seq = parsed !== null && typeof parsed === "object" ? frameSeq(parsed as { seq?: unknown }) : 0;
  const type = (parsed as { type?: unknown } | null)?.type;
  if (type === "pong") return { seq, frame: null };
  if (!isValidEnvelope(parsed)) {
    log.warn("Invalid WS message: missing type or payload", { type: typeof type === "string" ? type : undefined });
    return { seq, frame: null };
  }
  log.debug("WS ←", { type: parsed.type, id: parsed.id });
  return { seq, frame: parsed };
}

/** The relay's cert event, when it reports a changed certificate. */
export function mismatchOf(payload: unknown): CertMismatchInfo | null {
  const info = (payload ?? {}) as Partial<CertMismatchInfo>;
  log.info("TOFU cert event", { host: info.host, status: info.status });
  if (info.status !== "mismatch") return null;
  const message = typeof info.message === "string" ? info.message : "";
  const mismatch: CertMismatchInfo = {
    host: String(info.host ?? ""),
    fingerprint: String(info.fingerprint ?? ""),
    status: "mismatch",
    message,
  };
  const stored = storedFingerprintOf(message);
  if (stored !== undefined) mismatch.storedFingerprint = stored;
  log.error("Certificate fingerprint mismatch!", {
    host: mismatch.host,
    fingerprint: mismatch.fingerprint,
    storedFingerprint: mismatch.storedFingerprint,
  });
  return mismatch;
}
