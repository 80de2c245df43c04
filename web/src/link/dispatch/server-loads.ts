// What the frames leave out, loaded over REST as the active server or the set of
// servers changes; a newer request discards the older answer.
import { createLogger } from "../../base/logger";
import type { ApiClient } from "../api-client";
import * as stores from "../stores";
import { isAbort } from "./context";

const log = createLogger("dispatcher");

/** The one request of a load in flight: the next aborts the one before. */
function latestRequest(): { next(): AbortSignal; stop(): void } {
  let current: AbortController | null = null;
  return {
    next() {
      current?.abort();
      current = new AbortController();
      return current.signal;
    },
    stop() {
      current?.abort();
      current = null;
    },
  };
}

/** Roles of the active server. */
function loadRoles(api: ApiClient): () => void {
  const request = latestRequest();
  const unsubscribe = stores.serversStore.subscribeSelector(
    (s) => s.activeServerId,
    (serverId) => {
      request.stop();
      // No server shown: no server's roles either.
      if (serverId === null) return stores.resetServerRoles();
      const signal = request.next();
      stores.beginServerRolesLoad(serverId);
      api.listServerRoles(serverId, signal).then(
        (roles) => {
          if (!signal.aborted) stores.setServerRoles(serverId, roles.map(stores.mapRole));
        },
        (error: unknown) => {
          if (!isAbort(error, signal)) log.warn("listServerRoles failed", { server_id: serverId, error });
        },
      );
    },
  );
  return () => {
    request.stop();
    unsubscribe();
  };
}

/** Members of the active server; the first default server uses the ready payload's. */
function loadMembers(api: ApiClient): () => void {
  const request = latestRequest();
  let firstLoadDone = false;
  const unsubscribe = stores.serversStore.subscribeSelector(
    (s) => s.activeServerId,
    (serverId) => {
      request.stop();
      // The last server left: its members are no one's to show.
      if (serverId === null) return stores.setMembers([]);
      const firstLoad = !firstLoadDone;
      firstLoadDone = true;
      if (firstLoad && serverId === stores.DEFAULT_SERVER_ID && !stores.serversStore.getState().loading) return;
      const signal = request.next();
      api.listServerMembers(serverId, signal).then(
        (list) => {
          if (!signal.aborted) stores.setMembers(list);
        },
        (error: unknown) => {
          if (!isAbort(error, signal)) log.warn("listServerMembers failed", { server_id: serverId, error });
        },
      );
    },
  );
  return () => {
    request.stop();
    unsubscribe();
  };
}

/** Channels whenever the set of servers changes; a server that went takes its channels at once. */
function loadChannels(api: ApiClient): () => void {
  const request = latestRequest();
  let lastServerKey = "";
  const unsubscribe = stores.serversStore.subscribeSelector(
    (s) =>
      s.servers
        .map((x) => x.id)
        .sort((a, b) => a - b)
        .join(","),
    (key) => {
      if (key === lastServerKey) return;
      lastServerKey = key;
      stores.keepChannelsOf(new Set(stores.serversStore.getState().servers.map((x) => x.id)));
      if (key === "") return request.stop();
      const signal = request.next();
      api.listChannels(signal).then(
        (list) => {
          if (!signal.aborted) stores.setChannels(list);
        },
        (error: unknown) => {
          if (!isAbort(error, signal)) log.warn("listChannels failed", { error });
        },
      );
    },
  );
  return () => {
    request.stop();
    unsubscribe();
  };
}

/** Starts the loads; the result aborts what is in flight and stops watching. */
export function attachServerLoads(api: ApiClient): () => void {
  const stops = [loadRoles(api), loadMembers(api), loadChannels(api)];
  return () => {
    for (const stop of stops) stop();
  };
}
