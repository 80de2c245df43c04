// Test double of the native shell: commands answered by handlers, events emitted by the test.
import type { ShellEvent, ShellInternals } from "../shell/core";

export type FakeCommand = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  /** Every call in order, plugin operations included. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Sets or replaces the handler of one command; a throwing handler rejects with its message. */
  handle(cmd: string, handler: FakeCommand): void;
  /** Delivers a native event to every page listener of that name. */
  emit(event: string, payload: unknown): void;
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

export function installFakeShell(commands: Record<string, FakeCommand> = {}): FakeShell {
  const handlers = new Map<string, FakeCommand>(Object.entries(commands));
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
    handle: (cmd, handler) => void handlers.set(cmd, handler),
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
