// Lazily loaded: the shell's application information.
import type { ArgsParameter, CommandName, CommandResult } from "./commands";
import type { ShellInternals } from "./core";

// Each lazily loaded shell chunk carries its own caller of the bridge: a module
// shared with the main script would make the bundler split off a fourth chunk.
function shellInvoke<K extends CommandName>(cmd: K, ...[args]: ArgsParameter<K>): Promise<CommandResult<K>> {
  const internals = (window as { __ZORVANE_INTERNALS__?: ShellInternals }).__ZORVANE_INTERNALS__;
  if (!internals) return Promise.reject("native shell is not available");
  return internals.invoke(cmd, args ?? {}) as Promise<CommandResult<K>>;
}

export const getVersion = (): Promise<string> => shellInvoke("plugin:app|version");
export const getName = (): Promise<string> => shellInvoke("plugin:app|name");
