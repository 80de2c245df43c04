import { describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../testing/fake-shell";
import { getPref, setPref } from "../presentation/prefs";
import { createPushToTalk, PTT_UNAVAILABLE, vkName } from "./ptt";

function setup(opts: { inChannel?: boolean } = {}) {
  const shell = installFakeShell({ ptt_set_key: () => null, ptt_start: () => null, ptt_stop: () => null });
  const voice = { setPttMode: vi.fn(), setPttActive: vi.fn() };
  const onUnavailable = vi.fn();
  let inChannel = opts.inChannel ?? true;
  const ptt = createPushToTalk({ voice, inVoiceChannel: () => inChannel, onUnavailable });
  const nativeCalls = () => shell.calls.map((c) => c.cmd).filter((c) => c.startsWith("ptt_"));
  return { shell, voice, onUnavailable, ptt, nativeCalls, leave: () => (inChannel = false) };
}

describe("push-to-talk", () => {
  it("names key codes", () => {
    const cases: [number, string][] = [
      [0, "Key 0x0"],
      [20, "Key 0x14"],
      [65, "A"],
      [55, "7"],
      [186, ";"],
      [192, "`"],
      [101, "Num 5"],
      [127, "F16"],
      [128, "Key 0x80"],
      [5, "Mouse 4"],
      [163, "Right Ctrl"],
    ];
    for (const [code, name] of cases) expect(vkName(code), String(code)).toBe(name);
  });

  it("does nothing with the mode on but no key", async () => {
    const { ptt, voice, nativeCalls } = setup();
    setPref("pttMode", true);
    await ptt.init();
    expect(voice.setPttMode).not.toHaveBeenCalled();
    expect(nativeCalls()).toEqual([]);
    expect(ptt.running).toBe(false);
  });

  it("drives the gate from key events only while in a voice channel", async () => {
    const { ptt, voice, shell, nativeCalls, leave } = setup();
    setPref("pttVk", 86);
    setPref("pttMode", true);
    await ptt.init();
    expect(voice.setPttMode).toHaveBeenCalledWith(true);
    expect(nativeCalls()).toEqual(["ptt_set_key", "ptt_start"]);
    expect(shell.calls.find((c) => c.cmd === "ptt_set_key")!.args).toEqual({ vkCode: 86 });
    shell.emit("ptt-state", true);
    shell.emit("ptt-state", false);
    expect(voice.setPttActive.mock.calls).toEqual([[true], [false]]);
    leave();
    shell.emit("ptt-state", true);
    expect(voice.setPttActive).toHaveBeenCalledTimes(2);
    // Outside a channel the key is still followed, for the next call's graph to start from.
    expect(ptt.keyHeld).toBe(true);
    await ptt.stop();
    expect(shell.listenerCount("ptt-state")).toBe(0);
    expect(ptt.keyHeld).toBe(false);
  });

  it("keeps one listener and one watcher across on, off, on", async () => {
    const { ptt, voice, shell, nativeCalls } = setup();
    setPref("pttVk", 86);
    await Promise.all([ptt.setModeEnabled(true), ptt.init()]);
    await ptt.setModeEnabled(false);
    await ptt.setModeEnabled(true);
    expect(shell.listenerCount("ptt-state")).toBe(1);
    expect(nativeCalls().filter((c) => c === "ptt_start")).toHaveLength(2);
    expect(nativeCalls().filter((c) => c === "ptt_stop")).toHaveLength(1);
    shell.emit("ptt-state", true);
    expect(voice.setPttActive).toHaveBeenCalledTimes(1);
    await ptt.stop();
  });

  it("stops on key 0 but keeps the mode, and starts again with a new key", async () => {
    const { ptt, voice, shell, nativeCalls } = setup();
    setPref("pttVk", 86);
    setPref("pttMode", true);
    await ptt.init();
    await ptt.setKey(0);
    expect(ptt.running).toBe(false);
    expect(getPref("pttMode")).toBe(true);
    expect(getPref("pttVk")).toBe(0);
    expect(voice.setPttMode).toHaveBeenLastCalledWith(false);
    expect(shell.listenerCount("ptt-state")).toBe(0);
    await ptt.setKey(70);
    expect(ptt.running).toBe(true);
    expect(nativeCalls().slice(-2)).toEqual(["ptt_set_key", "ptt_start"]);
    await ptt.stop();
  });

  it("switches the mode off for this run, with a visible error, when the native side cannot watch keys", async () => {
    const { ptt, voice, shell, onUnavailable } = setup();
    shell.handle("ptt_start", () => {
      throw new Error("push-to-talk needs an X11 session: no X display (DISPLAY is not set)");
    });
    setPref("pttVk", 86);
    await ptt.setModeEnabled(true);
    expect(ptt.running).toBe(false);
    expect([ptt.inEffect, getPref("pttMode")]).toEqual([false, true]); // the choice stays stored
    expect(voice.setPttMode.mock.calls).toEqual([[true], [false]]);
    expect(onUnavailable).toHaveBeenCalledWith(
      `${PTT_UNAVAILABLE}: push-to-talk needs an X11 session: no X display (DISPLAY is not set)`,
    );
  });

  it("stops the watcher when listening fails after a successful start", async () => {
    const { ptt, shell, nativeCalls } = setup();
    shell.handle("plugin:event|listen", () => {
      throw new Error("no events");
    });
    setPref("pttVk", 86);
    await ptt.setModeEnabled(true);
    expect(nativeCalls()).toEqual(["ptt_set_key", "ptt_start", "ptt_stop"]);
    expect([ptt.inEffect, getPref("pttMode")]).toEqual([false, true]);
  });
});
