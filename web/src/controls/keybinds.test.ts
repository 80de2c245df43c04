import { describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../testing/fake-shell";
import {
  buildHotkeyBinds,
  captureKeybind,
  createGlobalHotkeys,
  findKeybindConflict,
  formatKeybind,
  getKeybind,
  KEYBIND_CHANGE_EVENT,
  KEYBIND_STORAGE_PREFIX,
  resetKeybind,
  setKeybind,
  UNSET_KEYBIND,
} from "./keybinds";

const store = (action: string, value: unknown): void =>
  localStorage.setItem(KEYBIND_STORAGE_PREFIX + action, typeof value === "string" ? value : JSON.stringify(value));
const key = (type: "keydown" | "keyup", init: KeyboardEventInit): KeyboardEvent => {
  const e = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
  document.body.dispatchEvent(e);
  return e;
};

describe("keybinds", () => {
  it("reads stored entries, the older form and bad ones", () => {
    store("quickSwitcher", { key: "k", ctrl: true });
    store("search", { code: "KeyJ", ctrl: "true", shift: true });
    store("mute", "{not json");
    store("deafen", { key: "f5", alt: true });
    store("camera", { key: " " });
    expect(getKeybind("quickSwitcher")).toEqual({ code: "KeyK", ctrl: true, shift: false, alt: false });
    expect(getKeybind("search")).toEqual({ code: "KeyJ", ctrl: false, shift: true, alt: false });
    expect(getKeybind("mute")).toEqual({ code: "KeyM", ctrl: true, shift: true, alt: false });
    expect(getKeybind("deafen")).toEqual({ code: "F5", ctrl: false, shift: false, alt: true });
    expect(getKeybind("camera").code).toBe("Space");
    expect(formatKeybind(getKeybind("quickSwitcher"))).toBe("Ctrl + K");
  });

  it("formats combinations and key names", () => {
    const cases: [Partial<typeof UNSET_KEYBIND>, string | null][] = [
      [{ code: "KeyM", ctrl: true, shift: true }, "Ctrl + Shift + M"],
      [{ code: "ControlLeft", ctrl: true }, "L Ctrl"],
      [{ code: "AltRight", alt: true, ctrl: true }, "Ctrl + R Alt"],
      [{ code: "Digit1", alt: true }, "Alt + 1"],
      [{ code: "Numpad7" }, "Num 7"],
      [{ code: "ArrowUp" }, "↑"],
      [{ code: "F13" }, "F13"],
      [{ code: "Backquote" }, "`"],
      [{ code: "" }, null],
    ];
    for (const [k, text] of cases) expect(formatKeybind({ ...UNSET_KEYBIND, ...k })).toBe(text);
  });

  it("stores, resets and announces changes; finds conflicts", () => {
    const changes: unknown[] = [];
    const onChange = (e: Event): void => void changes.push((e as CustomEvent).detail);
    window.addEventListener(KEYBIND_CHANGE_EVENT, onChange);
    setKeybind("search", { code: "KeyK", ctrl: true, shift: false, alt: false });
    expect(findKeybindConflict({ code: "KeyK", ctrl: true, shift: false, alt: false }, "upload")).toBe("quickSwitcher");
    expect(findKeybindConflict({ code: "KeyK", ctrl: true, shift: true, alt: false }, "upload")).toBeNull();
    // Enter and keypad Enter are one key to the native watcher.
    setKeybind("mute", { code: "Enter", ctrl: false, shift: false, alt: false });
    expect(findKeybindConflict({ code: "NumpadEnter", ctrl: false, shift: false, alt: false }, "camera")).toBe("mute");
    resetKeybind("search");
    expect(localStorage.getItem(KEYBIND_STORAGE_PREFIX + "search")).toBeNull();
    expect(changes).toEqual([{ action: "search" }, { action: "mute" }, { action: "search" }]);
    window.removeEventListener(KEYBIND_CHANGE_EVENT, onChange);
  });

  it("builds the native bindings without unset or unmapped keys", () => {
    setKeybind("mute", { code: "MetaLeft", ctrl: false, shift: false, alt: false });
    setKeybind("deafen", UNSET_KEYBIND);
    expect(buildHotkeyBinds()).toEqual([{ action: "camera", vk: 86, ctrl: true, shift: true, alt: false }]);
  });

  describe("capture", () => {
    it("takes a combination and withholds it from the page", async () => {
      const other = vi.fn();
      document.addEventListener("keydown", other);
      const captured = captureKeybind();
      const e = key("keydown", { key: "K", code: "KeyK", ctrlKey: true, shiftKey: true });
      expect(await captured).toEqual({ code: "KeyK", ctrl: true, shift: true, alt: false });
      expect(e.defaultPrevented).toBe(true);
      expect(other).not.toHaveBeenCalled();
      document.removeEventListener("keydown", other);
    });

    it("answers null for Escape and after 10 s, and takes a lone modifier on its release", async () => {
      const escaped = captureKeybind();
      key("keydown", { key: "Escape", code: "Escape" });
      expect(await escaped).toBeNull();

      const lone = captureKeybind();
      key("keydown", { key: "Control", code: "ControlLeft", ctrlKey: true });
      key("keydown", { key: "Shift", code: "ShiftLeft", ctrlKey: true, shiftKey: true });
      key("keyup", { key: "Shift", code: "ShiftLeft", ctrlKey: true });
      key("keyup", { key: "Control", code: "ControlLeft" });
      const k = await lone;
      expect(k).toEqual({ code: "ControlLeft", ctrl: true, shift: false, alt: false });
      expect(formatKeybind(k!)).toBe("L Ctrl");

      vi.useFakeTimers();
      const timedOut = captureKeybind();
      await vi.advanceTimersByTimeAsync(9_999);
      let done = false;
      void timedOut.then(() => (done = true));
      await Promise.resolve();
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await timedOut).toBeNull();
    });
  });

  describe("global hotkeys", () => {
    const setup = (answer: unknown = true) => {
      const shell = installFakeShell({
        hotkeys_set: () => null,
        hotkeys_start: () => answer as never,
        hotkeys_stop: () => null,
      });
      const handlers = { mute: vi.fn(), deafen: vi.fn(), camera: vi.fn() };
      const binds = () => shell.calls.filter((c) => c.cmd === "hotkeys_set").map((c) => c.args.binds);
      return { shell, handlers, binds, hotkeys: createGlobalHotkeys() };
    };

    it("pushes the bindings, routes events, re-syncs on change and suspends", async () => {
      const { shell, handlers, binds, hotkeys } = setup();
      await hotkeys.start(handlers);
      expect(hotkeys.active).toBe(true);
      expect(binds()[0]).toHaveLength(3);
      shell.emit("global-hotkey", "deafen");
      shell.emit("global-hotkey", "bogus");
      expect(handlers.deafen).toHaveBeenCalledTimes(1);

      setKeybind("mute", { code: "ContextMenu", ctrl: false, shift: false, alt: false });
      await vi.waitFor(() => expect(binds()).toHaveLength(2));
      expect(binds()[1]).toHaveLength(2);
      // Without a native code, mute stays with the window.
      await vi.waitFor(() => expect(hotkeys.coversAction("mute")).toBe(false));
      expect(hotkeys.coversAction("camera")).toBe(true);

      await hotkeys.suspend(true);
      expect(binds()[2]).toEqual([]);
      shell.emit("global-hotkey", "camera");
      expect(handlers.camera).not.toHaveBeenCalled();
      // Nor may the window act on a key pressed to set push-to-talk.
      expect(["mute", "deafen", "camera"].map((a) => hotkeys.coversAction(a as "mute"))).toEqual([true, true, true]);
      await hotkeys.suspend(false);
      expect(binds()[3]).toHaveLength(2);

      await hotkeys.stop();
      expect(hotkeys.active).toBe(false);
      expect(shell.calls.at(-1)!.cmd).toBe("hotkeys_stop");
      expect(shell.listenerCount("global-hotkey")).toBe(0);
    });

    it("falls back to the window when the native side does not answer true", async () => {
      for (const answer of [false, null, "true"]) {
        const { shell, handlers, hotkeys } = setup(answer);
        await hotkeys.start(handlers);
        expect(hotkeys.active).toBe(false);
        expect(hotkeys.coversAction("mute")).toBe(false);
        expect(shell.listenerCount("global-hotkey")).toBe(0);
        // While a key capture runs the window leaves the voice keys alone here too.
        await hotkeys.suspend(true);
        expect(hotkeys.coversAction("mute")).toBe(true);
        await hotkeys.suspend(false);
        expect(hotkeys.coversAction("mute")).toBe(false);
      }
    });
  });
});
