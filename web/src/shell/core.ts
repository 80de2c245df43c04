// The page's own copy of the shell's script interface. It talks to the internal
// bridge that the native shell injects into the main frame of app://main.
import type { ArgsParameter, CommandName, CommandResult, NativeEvents } from "./commands";
import { errorText } from "../base/error-text";

export type UnlistenFn = () => void;

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: ShellEvent<T>) => void;

/** What the native shell injects as `window.__ZORVANE_INTERNALS__`. */
export interface ShellInternals {
  invoke(cmd: string, args: unknown): Promise<unknown>;
  /** Registers a page-side handler for a native event; returns its id. */
  addListener(event: string, handler: (event: ShellEvent<unknown>) => void): number;
  removeListener(event: string, id: number): void;
}

declare global {
  interface Window {
    __ZORVANE_INTERNALS__?: ShellInternals;
  }
}

function internals(): ShellInternals {
  const found = window.__ZORVANE_INTERNALS__;
  if (!found) throw new Error("native shell is not available");
  return found;
}

export function isShellAvailable(): boolean {
  return typeof window !== "undefined" && window.__ZORVANE_INTERNALS__ !== undefined;
}

/** Calls a native command; rejects with the native error text as it came. */
export function invoke<K extends CommandName>(cmd: K, ...[args]: ArgsParameter<K>): Promise<CommandResult<K>> {
  try {
    return internals().invoke(cmd, args ?? {}) as Promise<CommandResult<K>>;
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

/** Listens to a native event; the promise gives the function that stops listening. */
export async function listen<K extends keyof NativeEvents>(
  event: K,
  handler: EventHandler<NativeEvents[K]>,
): Promise<UnlistenFn> {
  const shell = internals();
  // The native side tracks listeners too (events plugin), so the grant check applies.
  const nativeId = (await shell.invoke("plugin:event|listen", { event })) as CommandResult<"plugin:event|listen">;
  const id = shell.addListener(event, handler as (e: ShellEvent<unknown>) => void);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    shell.removeListener(event, id);
    void shell.invoke("plugin:event|unlisten", { event, eventId: nativeId }).catch(() => undefined);
  };
}
