// Lazily loaded: the shell's notification interface.
import type { ArgsParameter, CommandName, CommandResult } from "./commands";
import type { ShellInternals } from "./core";

// Each lazily loaded shell chunk carries its own caller of the bridge: a module
// shared with the main script would make the bundler split off a fourth chunk.
function shellInvoke<K extends CommandName>(cmd: K, ...[args]: ArgsParameter<K>): Promise<CommandResult<K>> {
  const internals = (window as { __ZORVANE_INTERNALS__?: ShellInternals }).__ZORVANE_INTERNALS__;
  if (!internals) return Promise.reject("native shell is not available");
  return internals.invoke(cmd, args ?? {}) as Promise<CommandResult<K>>;
}

export type Permission = "granted" | "denied" | "default";

export const isPermissionGranted = (): Promise<boolean> => shellInvoke("plugin:notification|is_permission_granted");
export const requestPermission = (): Promise<Permission> => shellInvoke("plugin:notification|request_permission");
export const sendNotification = async (options: { title: string; body?: string }): Promise<void> => {
  await shellInvoke("plugin:notification|notify", { options });
};
