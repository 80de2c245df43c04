// The roles of the active server only.
import { createStore } from "../../base/store";

import type { WireRole } from "../protocol";

export interface Role {
  id: number;
  serverId: number;
  name: string;
  color: string | null;
  permissions: number;
  position: number;
  isDefault: boolean;
}

export interface ServerRolesState {
  roles: Role[];
  serverId: number | null;
  loading: boolean;
}

export const serverRolesStore = createStore<ServerRolesState>({ roles: [], serverId: null, loading: false });

export function mapRole(wire: WireRole): Role {
  return {
    id: wire.id,
    serverId: wire.server_id,
    name: wire.name,
    color: wire.color,
    permissions: wire.permissions,
    position: wire.position,
    isDefault: wire.is_default,
  };
}

export function beginServerRolesLoad(serverId: number): void {
  serverRolesStore.setState(() => ({ roles: [], serverId, loading: true }));
}

/** Highest position first, then by name: the order the list shows, whichever way a role came in. */
const byRank = (a: Role, b: Role): number => b.position - a.position || a.name.localeCompare(b.name);

export function setServerRoles(serverId: number, roles: Role[]): void {
  serverRolesStore.setState((s) =>
    s.serverId === serverId ? { ...s, roles: [...roles].sort(byRank), loading: false } : s,
  );
}

export function upsertServerRole(role: Role): void {
  serverRolesStore.setState((s) => {
    if (s.serverId !== role.serverId) return s;
    const roles = [...s.roles.filter((r) => r.id !== role.id), role].sort(byRank);
    return { ...s, roles };
  });
}

export function removeServerRole(serverId: number, roleId: number): void {
  serverRolesStore.setState((s) =>
    s.serverId === serverId && s.roles.some((r) => r.id === roleId)
      ? { ...s, roles: s.roles.filter((r) => r.id !== roleId) }
      : s,
  );
}

export function resetServerRoles(): void {
  serverRolesStore.setState(() => ({ roles: [], serverId: null, loading: false }));
}
