// The page's client of the service's REST API. Every request goes through the
// shell's HTTP service with the service host pinned by certificate fingerprint
// (rest/transport.ts); the routes live by area in rest/.
import type { CertMismatchInfo } from "./ws-client";
import { accountRoutes } from "./rest/account";
import { adminRoutes } from "./rest/admin";
import { chatRoutes } from "./rest/chat";
import { serverRoutes } from "./rest/servers";
import { createRest, type ApiConfig } from "./rest/transport";

export { ApiClientError, REQUEST_TIMEOUT_MS, type ApiConfig } from "./rest/transport";
export type { MessagesQuery } from "./rest/chat";
export type { Registration } from "./rest/account";

export type ApiClient = ReturnType<typeof createApiClient>;

export function createApiClient(initial: ApiConfig, onUnauthorized: () => void) {
  let config: ApiConfig = { ...initial };
  const certListeners = new Set<(info: CertMismatchInfo) => void>();
  const rest = createRest(() => config, onUnauthorized, certListeners);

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
    ...accountRoutes(rest),
    ...chatRoutes(rest),
    ...serverRoutes(rest),
    ...adminRoutes(rest),
  };
}
