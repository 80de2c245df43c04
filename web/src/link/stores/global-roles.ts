// The service-wide role names.
import { createStore } from "../../base/store";

export interface GlobalRole {
  id: number;
  name: string;
}

export const globalRolesStore = createStore<{ roles: GlobalRole[] }>({ roles: [] });

export function setGlobalRoles(roles: GlobalRole[]): void {
  globalRolesStore.setState(() => ({ roles: [...roles] }));
}

export function findGlobalRoleId(name: string): number | undefined {
  const wanted = name.toLowerCase();
  return globalRolesStore.getState().roles.find((r) => r.name.toLowerCase() === wanted)?.id;
}
