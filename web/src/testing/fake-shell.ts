// Test double of the native shell: commands answered by handlers, events emitted by the test.
import type { CommandArgs, CommandName, CommandResult, NativeEvents } from "../shell/commands";
import type { ShellEvent, ShellInternals } from "../shell/core";

// A command written with a void answer answers null on the wire.
type Answer<R> = [R] extends [void] ? R | null : R;

/** Answers one command as the native side would; a throw stands for its error text. */
export type FakeCommand<K extends CommandName = CommandName> = (
  args: CommandArgs<K>,
) => Answer<CommandResult<K>> | Promise<Answer<CommandResult<K>>>;

export type FakeCommands = { [K in CommandName]?: FakeCommand<K> };

export interface FakeShell {
  /** Every call in order, plugin operations included. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Sets or replaces the handler of one command; a throwing handler rejects with its message. */
  handle<K extends CommandName>(cmd: K, handler: FakeCommand<K>): void;
  /** Delivers a native event to every page listener of that name. */
  emit<K extends keyof NativeEvents>(event: K, payload: NativeEvents[K]): void;
  listenerCount(event: string): number;
  /** Events that still have page listeners, with their counts. */
  openListeners(): Record<string, number>;
  uninstall(): void;
}

// Every fake shell of the running test, for the leak check after it.
const installed = new Set<FakeShell>();

/** The fake shells installed since the last call; uninstalls them. */
export function takeInstalledFakeShells(): FakeShell[] {
  const shells = [...installed];
  installed.clear();
  for (const shell of shells) shell.uninstall();
  return shells;
}

// Handlers by any command name: a test may call one the map does not list.
type AnyHandler = (args: Record<string, unknown>) => unknown;

export function installFakeShell(commands: FakeCommands = {}): FakeShell {
  const handlers = new Map<string, AnyHandler>(Object.entries(commands) as [string, AnyHandler][]);
  handlers.set("plugin:event|listen", () => nextNative++);
  handlers.set("plugin:event|unlisten", () => null);
  let nextNative = 1;
  let nextId = 1;
  const listeners = new Map<string, Map<number, (e: ShellEvent<unknown>) => void>>();
  const calls: FakeShell["calls"] = [];

  const internals: ShellInternals = {
    async invoke(cmd, args) {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: a });
      const h = handlers.get(cmd);
      if (!h) throw `Command ${cmd} not found`;
      try {
        return await h(a);
      } catch (e) {
        throw e instanceof Error ? e.message : e;
      }
    },
    addListener(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return id;
    },
    removeListener(event, id) {
      listeners.get(event)?.delete(id);
    },
  };
  window.__ZORVANE_INTERNALS__ = internals;

  let eventId = 1;
  const shell: FakeShell = {
    calls,
    handle: (cmd, handler) => void handlers.set(cmd, handler as AnyHandler),
    emit(event, payload) {
      for (const h of [...(listeners.get(event)?.values() ?? [])]) h({ event, id: eventId++, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    openListeners() {
      const open: Record<string, number> = {};
      for (const [event, handlers] of listeners) if (handlers.size > 0) open[event] = handlers.size;
      return open;
    },
    uninstall() {
      if (window.__ZORVANE_INTERNALS__ === internals) delete window.__ZORVANE_INTERNALS__;
    },
  };
  installed.add(shell);
  return shell;
}
