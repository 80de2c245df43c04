// Test double of the native shell: commands answered by handlers, events emitted by the test.
import type { ShellEvent, ShellInternals } from "./core";

export type FakeCommand = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  /** Every call in order, plugin operations included. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Sets or replaces the handler of one command; a throwing handler rejects with its message. */
  handle(cmd: string, handler: FakeCommand): void;
  /** Delivers a native event to every page listener of that name. */
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  uninstall(): void;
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
  return {
    calls,
    handle: (cmd, handler) => void handlers.set(cmd, handler),
    emit(event, payload) {
      for (const h of [...(listeners.get(event)?.values() ?? [])]) h({ event, id: eventId++, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    uninstall() {
      delete window.__ZORVANE_INTERNALS__;
    },
  };
}
