// Lazily loaded: the shell's window interface. Positions are the outer frame's
// corner and sizes the client area; "Physical" values are device pixels.
import type { ArgsParameter, CommandName, CommandResult } from "./commands";
import type { ShellInternals } from "./core";

// Each lazily loaded shell chunk carries its own caller of the bridge: a module
// shared with the main script would make the bundler split off a fourth chunk.
function shellInvoke<K extends CommandName>(cmd: K, ...[args]: ArgsParameter<K>): Promise<CommandResult<K>> {
  const internals = (window as { __ZORVANE_INTERNALS__?: ShellInternals }).__ZORVANE_INTERNALS__;
  if (!internals) return Promise.reject("native shell is not available");
  return internals.invoke(cmd, args ?? {}) as Promise<CommandResult<K>>;
}

import type { Position, Size, Unit } from "./shapes";

export type { Monitor, Position, Size, Unit } from "./shapes";

const label = "main";

export const mainWindow = {
  availableMonitors: () => shellInvoke("plugin:window|available_monitors", { label }),
  currentMonitor: () => shellInvoke("plugin:window|current_monitor", { label }),
  primaryMonitor: () => shellInvoke("plugin:window|primary_monitor", { label }),
  outerPosition: () => shellInvoke("plugin:window|outer_position", { label }),
  innerSize: () => shellInvoke("plugin:window|inner_size", { label }),
  scaleFactor: () => shellInvoke("plugin:window|scale_factor", { label }),
  isMaximized: () => shellInvoke("plugin:window|is_maximized", { label }),
  isMinimized: () => shellInvoke("plugin:window|is_minimized", { label }),
  maximize: () => shellInvoke("plugin:window|maximize", { label }),
  center: () => shellInvoke("plugin:window|center", { label }),
  setPosition: (type: Unit, p: Position) => shellInvoke("plugin:window|set_position", { label, value: { type, ...p } }),
  setSize: (type: Unit, s: Size) => shellInvoke("plugin:window|set_size", { label, value: { type, ...s } }),
  requestUserAttention: (kind: "informational" | "critical" | null) =>
    shellInvoke("plugin:window|request_user_attention", { label, value: kind }),
};

/** Native window events, payloads in physical pixels. */
export const WINDOW_MOVED = "window-moved"; // Position
export const WINDOW_RESIZED = "window-resized"; // Size
