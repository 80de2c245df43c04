// Push-to-talk and the keybinds, whole: both modules are public.
export * from "./keybinds";
export * from "./ptt";
