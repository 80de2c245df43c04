// Lazily loaded: the shell's notification interface.
import type { ShellInternals } from "./core";

// Each lazily loaded shell chunk carries its own caller of the bridge: a module
// shared with the main script would make the bundler split off a fourth chunk.
function shellInvoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const internals = (window as { __ZORVANE_INTERNALS__?: ShellInternals }).__ZORVANE_INTERNALS__;
  if (!internals) return Promise.reject("native shell is not available");
  return internals.invoke(cmd, args) as Promise<T>;
}

export type Permission = "granted" | "denied" | "default";

export const isPermissionGranted = (): Promise<boolean> => shellInvoke<boolean>("plugin:notification|is_permission_granted");
export const requestPermission = (): Promise<Permission> => shellInvoke<Permission>("plugin:notification|request_permission");
export const sendNotification = (options: { title: string; body?: string }): Promise<void> =>
  shellInvoke("plugin:notification|notify", { options });
