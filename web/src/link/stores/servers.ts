// The servers the user belongs to and the one shown.
import { createStore } from "../../base/store";

export const DEFAULT_SERVER_ID = 1;

import type { WireServer } from "../protocol";

export interface Server {
  id: number;
  name: string;
  slug: string;
  ownerUserId: number;
  icon: string | null;
  description: string | null;
  isPublic: boolean;
  createdAt: string;
}

export interface ServersState {
  servers: Server[];
  activeServerId: number | null;
  loading: boolean;
}

export const serversStore = createStore<ServersState>({ servers: [], activeServerId: null, loading: false });

export function mapServer(wire: WireServer): Server {
  return {
    id: wire.id,
    name: wire.name,
    slug: wire.slug,
    ownerUserId: wire.owner_user_id,
    icon: wire.icon,
    description: wire.description,
    isPublic: wire.is_public === 1 || wire.is_public === true,
    createdAt: wire.created_at,
  };
}

const byId = (a: { id: number }, b: { id: number }): number => a.id - b.id;

/** The server to fall back to: the default one when listed, else the first. */
function fallbackServer(servers: readonly Server[]): number | null {
  if (servers.some((s) => s.id === DEFAULT_SERVER_ID)) return DEFAULT_SERVER_ID;
  return servers[0]?.id ?? null;
}

export function setServersLoading(loading: boolean): void {
  serversStore.setState((s) => (s.loading === loading ? s : { ...s, loading }));
}

export function setServers(list: Server[]): void {
  const servers = [...list].sort(byId);
  serversStore.setState((s) => ({
    servers,
    activeServerId:
      s.activeServerId !== null && servers.some((x) => x.id === s.activeServerId)
        ? s.activeServerId
        : fallbackServer(servers),
    loading: false,
  }));
}

export function upsertServer(server: Server): void {
  serversStore.setState((s) => ({
    ...s,
    servers: [...s.servers.filter((x) => x.id !== server.id), server].sort(byId),
  }));
}

export function removeServer(id: number): void {
  serversStore.setState((s) => {
    if (!s.servers.some((x) => x.id === id)) return s;
    const servers = s.servers.filter((x) => x.id !== id);
    return { ...s, servers, activeServerId: s.activeServerId === id ? fallbackServer(servers) : s.activeServerId };
  });
}

export function setActiveServer(id: number): void {
  serversStore.setState((s) =>
    s.activeServerId === id || !s.servers.some((x) => x.id === id) ? s : { ...s, activeServerId: id },
  );
}

/** The list came, and the user is in no server: the workspace is empty, not loading. */
export const hasNoServers = (s: ServersState): boolean => s.servers.length === 0 && !s.loading;

/** The shown server and its owner: what the views that mark or permit by ownership follow. */
export function shownServerOwner(s: ServersState): [number | null, number | null] {
  const owner = s.servers.find((x) => x.id === s.activeServerId)?.ownerUserId ?? null;
  return [s.activeServerId, owner];
}

export function resetServers(): void {
  serversStore.setState(() => ({ servers: [], activeServerId: null, loading: false }));
}
