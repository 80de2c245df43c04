// Lazily loaded: the shell's window interface. Positions are the outer frame's
// corner and sizes the client area; "Physical" values are device pixels.
import type { ShellInternals } from "./core";

// Each lazily loaded shell chunk carries its own caller of the bridge: a module
// shared with the main script would make the bundler split off a fourth chunk.
function shellInvoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const internals = (window as { __ZORVANE_INTERNALS__?: ShellInternals }).__ZORVANE_INTERNALS__;
  if (!internals) return Promise.reject("native shell is not available");
  return internals.invoke(cmd, args) as Promise<T>;
}

export interface Position {
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}
export interface Monitor {
  name: string | null;
  position: Position; // physical
  size: Size; // physical
  scaleFactor: number;
}
export type Unit = "Physical" | "Logical";

const label = "main";
const op = <T>(name: string, value?: unknown): Promise<T> =>
  shellInvoke<T>(`plugin:window|${name}`, value === undefined ? { label } : { label, value });

export const mainWindow = {
  availableMonitors: () => op<Monitor[]>("available_monitors"),
  currentMonitor: () => op<Monitor | null>("current_monitor"),
  primaryMonitor: () => op<Monitor | null>("primary_monitor"),
  outerPosition: () => op<Position>("outer_position"),
  innerSize: () => op<Size>("inner_size"),
  scaleFactor: () => op<number>("scale_factor"),
  isMaximized: () => op<boolean>("is_maximized"),
  isMinimized: () => op<boolean>("is_minimized"),
  maximize: () => op<void>("maximize"),
  center: () => op<void>("center"),
  setPosition: (type: Unit, p: Position) => op<void>("set_position", { type, ...p }),
  setSize: (type: Unit, s: Size) => op<void>("set_size", { type, ...s }),
  requestUserAttention: (kind: "informational" | "critical" | null) => op<void>("request_user_attention", kind),
};

/** Native window events, payloads in physical pixels. */
export const WINDOW_MOVED = "window-moved"; // Position
export const WINDOW_RESIZED = "window-resized"; // Size
