// Lazily loaded: the shell's application information.
import type { ShellInternals } from "./core";

// Each lazily loaded shell chunk carries its own caller of the bridge: a module
// shared with the main script would make the bundler split off a fourth chunk.
function shellInvoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const internals = (window as { __ZORVANE_INTERNALS__?: ShellInternals }).__ZORVANE_INTERNALS__;
  if (!internals) return Promise.reject("native shell is not available");
  return internals.invoke(cmd, args) as Promise<T>;
}

export const getVersion = (): Promise<string> => shellInvoke<string>("plugin:app|version");
export const getName = (): Promise<string> => shellInvoke<string>("plugin:app|name");
