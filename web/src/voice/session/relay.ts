// Where the room is dialled: the media server's own URL on loopback, the
// native voice relay for the service's relative path, or the URL as given. An
// address the page dials itself must resolve (natively) to public addresses only.
import { errorText } from "../../base/error-text";
import { createLogger, maskInLogs } from "../../base/logger";

const log = createLogger("livekitSession");

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "::1"]);

/** The host part of "host[:port]": an IPv6 address without its brackets. */
export function hostPart(serviceHost: string): string {
  if (serviceHost.startsWith("[")) {
    const end = serviceHost.indexOf("]");
    return end > 0 ? serviceHost.slice(1, end) : serviceHost;
  }
  const colons = serviceHost.split(":").length - 1;
  if (colons > 1) return serviceHost;
  return colons === 1 ? serviceHost.slice(0, serviceHost.indexOf(":")) : serviceHost;
}

/** What the native relay's start answers: its loopback port and the secret path every request must begin with. */
export interface RelayAnswer {
  port: number;
  pathPrefix: string;
}

/**
 * Whether a URL names this machine (or does not parse): such an address is dialled
 * only through the relay's own port, so that the service cannot point the session
 * at another local service.
 */
export function isLoopbackUrl(url: string): boolean {
  let host: string;
  try {
    host = new URL(url).hostname.toLowerCase();
  } catch {
    return true;
  }
  if (host === "localhost" || host.endsWith(".localhost") || host === "localhost.") return true;
  // The URL parser writes every IPv4 form as four decimal numbers.
  if (/^(127|0)\.\d+\.\d+\.\d+$/.test(host)) return true;
  if (!host.startsWith("[")) return false;
  const v6 = host.slice(1, -1);
  return v6 === "::1" || v6 === "::" || /^::ffff:(7f[0-9a-f]{2}|0{1,4}):/.test(v6) || /^::ffff:0:0$/.test(v6);
}

function relayAnswer(answer: unknown): RelayAnswer {
  const { port, pathPrefix } = (answer ?? {}) as Partial<RelayAnswer>;
  if (typeof port !== "number" || !Number.isInteger(port) || port < 1 || port > 65535)
    throw new Error(`bad voice relay port: ${JSON.stringify(answer)}`);
  if (typeof pathPrefix !== "string" || !/^\/[A-Za-z0-9_-]{16,}$/.test(pathPrefix))
    throw new Error("bad voice relay path");
  return { port, pathPrefix };
}

export class VoiceRelay {
  serverHost: string | null = null;
  /** The relay's loopback port, once started. */
  port: number | null = null;

  // A stop the page asked for, which every later start waits for: the native side may
  // take two calls in either order, and a start must not be ended by an earlier stop.
  private stopping: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly startRelay: (remoteHost: string) => Promise<unknown>,
    private readonly stopRelay: () => Promise<unknown>,
    /** Resolves when every address of host (at port) is public; rejects with the reason otherwise. */
    private readonly checkAddress: (host: string, port: string) => Promise<unknown> = () =>
      Promise.reject(new Error("no address check")),
  ) {}

  /** The call is over: the relay and its path secret end, and the next call's start makes a new one. */
  release(after: Promise<unknown> = Promise.resolve()): void {
    this.port = null;
    this.stopping = Promise.all([this.stopping, after])
      .then(() => this.stopRelay())
      .catch((e: unknown) => log.warn("Failed to stop LiveKit proxy", { error: String(e) }));
  }

  async resolve(url: string, directUrl?: string | null): Promise<string> {
    if (!this.serverHost) {
      log.info("LiveKit URL resolved as passthrough", { url });
      return this.dialable(url);
    }
    if (LOOPBACK_HOSTS.has(hostPart(this.serverHost)) && directUrl) {
      const refused = await this.refusal(directUrl);
      if (refused === null) {
        log.info("LiveKit URL resolved via direct (local)", { url: directUrl });
        return directUrl;
      }
      log.info("LiveKit direct URL not dialled", { url: directUrl, reason: refused });
    }
    if (url.startsWith("/")) {
      const relay = await this.ensure();
      const resolved = `ws://127.0.0.1:${relay.port}${relay.pathPrefix}${url}`;
      log.info("LiveKit URL resolved via TLS proxy", { port: relay.port, path: url });
      return resolved;
    }
    return this.dialable(url);
  }

  /** The URL, once its host resolved to public addresses only: this machine and the user's network are reached through the relay alone. */
  private async dialable(url: string): Promise<string> {
    const refused = await this.refusal(url);
    if (refused !== null) throw new Error(refused);
    return url;
  }

  /** Why the page must not dial the URL itself, or null. */
  private async refusal(url: string): Promise<string | null> {
    if (isLoopbackUrl(url)) return "voice URL on this machine refused: only the voice relay is dialled there";
    const parsed = new URL(url);
    const secure = parsed.protocol === "wss:" || parsed.protocol === "https:";
    if (!secure && parsed.protocol !== "ws:" && parsed.protocol !== "http:")
      return `voice URL refused: ${parsed.protocol} is not a voice address`;
    const host = parsed.hostname.replace(/^\[(.*)\]$/, "$1");
    const port = parsed.port || (secure ? "443" : "80");
    try {
      await this.checkAddress(host, port);
      return null;
    } catch (e) {
      return `voice URL refused: ${errorText(e)}`;
    }
  }

  // Asked on every join: the native side answers a running relay's port again and
  // starts a new one when the old one ended, so a dead port is never dialled.
  private async ensure(): Promise<RelayAnswer> {
    if (!this.serverHost) throw new Error("no server host for LiveKit proxy");
    const remoteHost = this.serverHost.includes(":") ? this.serverHost : `${this.serverHost}:443`;
    await this.stopping;
    const relay = relayAnswer(await this.startRelay(remoteHost));
    // The path secret is the relay's key: no log line shows it, whoever logs the URL.
    maskInLogs(relay.pathPrefix.slice(1));
    this.port = relay.port;
    log.info("LiveKit TLS proxy started on localhost", { port: relay.port });
    return relay;
  }
}
