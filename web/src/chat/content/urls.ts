// URL rules shared by the message text, the link embeds and the attachments:
// which links are web links, which are on the service host, which hosts the
// client never asks (the user's own machine and networks), and how attachment
// paths become URLs.

import { onAccountChange } from "../../link/session-scope";

let attachmentHost: string | null = null;
// The host is the signed-in account's: a sign-out forgets it.
onAccountChange(() => setAttachmentHost(null));

/** The service host (host[:port]) that attachment paths live on. */
export function setAttachmentHost(host: string | null): void {
  attachmentHost = host ? normalHost(host.toLowerCase()) : null;
}

export function getAttachmentHost(): string | null {
  return attachmentHost;
}

// As the URL parser writes a host: the default port dropped, IPv6 in brackets.
function normalHost(host: string): string {
  try {
    return new URL(`https://${host}/`).host;
  } catch {
    return host;
  }
}

function parse(text: string, base?: string): URL | null {
  try {
    return new URL(text, base);
  } catch {
    return null;
  }
}

/** An http or https URL, read relative to the page's origin. */
export function isHttpUrl(text: string): boolean {
  const url = parse(text, typeof location !== "undefined" ? location.origin : undefined);
  return url !== null && (url.protocol === "http:" || url.protocol === "https:");
}

/** An https URL on the service host (port included). */
export function isServerUrl(text: string): boolean {
  if (!attachmentHost) return false;
  const url = parse(text);
  return url !== null && url.protocol === "https:" && url.host === attachmentHost;
}

/**
 * Absolute URLs stay as they are; a path with one leading "/" is put on the
 * service host. Anything else ("@other.host/x", "//other.host/x", "x") is not a
 * path of the service and is returned unchanged, so it never becomes a request.
 */
export function resolveAttachmentUrl(url: string): string {
  if (url.startsWith("http://") || url.startsWith("https://")) return url;
  if (!attachmentHost || !url.startsWith("/") || url.startsWith("//") || url.includes("\\")) return url;
  const resolved = parse(url, `https://${attachmentHost}/`);
  return resolved && resolved.host === attachmentHost ? resolved.href : url;
}

function blockedIpv4(host: string): boolean | null {
  const parts = host.split(".");
  if (parts.length !== 4 || !parts.every((p) => /^\d{1,3}$/.test(p))) return null;
  const [a, b, c] = parts.map(Number);
  if ([a, b, c, Number(parts[3])].some((n) => n > 255)) return null;
  return (
    a === 0 ||
    a === 10 ||
    a === 127 ||
    a >= 224 ||
    (a === 169 && b === 254) ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 192 && b === 168) ||
    (a === 192 && b === 0) ||
    (a === 100 && b >= 64 && b <= 127) ||
    (a === 198 && (b === 18 || b === 19)) ||
    (a === 198 && b === 51 && c === 100) ||
    (a === 203 && b === 0 && c === 113)
  );
}

function blockedIpv6(host: string): boolean {
  // "::"-prefixed forms (unspecified, loopback, IPv4-compatible), IPv4 inside
  // IPv6 (mapped, NAT64, 6to4), unique-local, link- and site-local, multicast,
  // documentation.
  return (
    host.startsWith("::") ||
    host.startsWith("fc") ||
    host.startsWith("fd") ||
    host.startsWith("ff") ||
    /^fe[89a-f]/.test(host) ||
    host.startsWith("2001:db8") ||
    host.startsWith("64:ff9b:") ||
    host.startsWith("2002:")
  );
}

/**
 * Whether the client must not fetch this URL itself: it does not parse, is not
 * http(s), or its
 * host is the user's machine or a private, reserved or special-purpose address.
 * The service host is never blocked. Numeric hosts are read as the URL parser
 * reads them ("http://2130706433/" and "http://127.1/" are 127.0.0.1). The native
 * HTTP service checks the resolved addresses again.
 */
export function isBlockedUrl(text: string): boolean {
  const url = parse(text);
  if (!url || (url.protocol !== "http:" && url.protocol !== "https:")) return true;
  if (isServerUrl(text)) return false;
  let host = url.hostname.toLowerCase();
  if (host.startsWith("[") && host.endsWith("]")) return blockedIpv6(host.slice(1, -1));
  if (host.endsWith(".")) host = host.slice(0, -1);
  if (host === "localhost" || host.endsWith(".localhost")) return true;
  return blockedIpv4(host) ?? false;
}
