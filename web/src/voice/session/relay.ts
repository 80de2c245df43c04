// Where the room is dialled: the media server's own URL on loopback, the
// native voice relay for the service's relative path, or the URL as given.
import { createLogger } from "../../base/logger";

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

export class VoiceRelay {
  serverHost: string | null = null;
  /** The relay's loopback port, once started. */
  port: number | null = null;

  constructor(private readonly startRelay: (remoteHost: string) => Promise<unknown>) {}

  async resolve(url: string, directUrl?: string | null): Promise<string> {
    if (!this.serverHost) {
      log.info("LiveKit URL resolved as passthrough", { url });
      return url;
    }
    if (LOOPBACK_HOSTS.has(hostPart(this.serverHost)) && directUrl) {
      log.info("LiveKit URL resolved via direct (local)", { url: directUrl });
      return directUrl;
    }
    if (url.startsWith("/")) {
      const port = await this.ensure();
      const resolved = `ws://127.0.0.1:${port}${url}`;
      log.info("LiveKit URL resolved via TLS proxy", { url: resolved });
      return resolved;
    }
    return url;
  }

  // Asked on every join: the native side answers a running relay's port again and
  // starts a new one when the old one ended, so a dead port is never dialled.
  private async ensure(): Promise<number> {
    if (!this.serverHost) throw new Error("no server host for LiveKit proxy");
    const remoteHost = this.serverHost.includes(":") ? this.serverHost : `${this.serverHost}:443`;
    const answer = await this.startRelay(remoteHost);
    const port = Number(answer);
    if (!Number.isInteger(port) || port < 1 || port > 65535) throw new Error(`bad voice relay port: ${String(answer)}`);
    this.port = port;
    log.info("LiveKit TLS proxy started on localhost", { port });
    return port;
  }
}
