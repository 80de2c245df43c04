// Push-to-talk on the page: the key and mode preferences, the names of key
// codes, and the native watcher whose "ptt-state" events drive the voice
// session's microphone gate while the user is in a voice channel. How the
// sound fades when the key is let go is the gate's "key-released" close
// (voice/audio/gate.ts), apart from the mute's and the detector's.
import { createLogger } from "../base/logger";
import { invoke, listen, type UnlistenFn } from "../shell/core";
import { getPref, setPref } from "../presentation/prefs";
import { errorText } from "../base/error-text";

const log = createLogger("ptt");

/** Shown when the native side cannot watch keys; push-to-talk is then switched off. */
export const PTT_UNAVAILABLE = "Push-to-talk is not available here";

/** Display names of Windows virtual-key codes. */
export const VK_NAMES: Readonly<Record<number, string>> = Object.freeze({
  1: "Mouse Left",
  2: "Mouse Right",
  4: "Mouse Middle",
  5: "Mouse 4",
  6: "Mouse 5",
  8: "Backspace",
  9: "Tab",
  12: "Num 5",
  13: "Enter",
  27: "Escape",
  32: "Space",
  33: "Page Up",
  34: "Page Down",
  35: "End",
  36: "Home",
  37: "Arrow Left",
  38: "Arrow Up",
  39: "Arrow Right",
  40: "Arrow Down",
  45: "Insert",
  46: "Delete",
  ...Object.fromEntries(Array.from({ length: 10 }, (_, n) => [96 + n, `Num ${n}`])),
  106: "Num *",
  107: "Num +",
  109: "Num -",
  110: "Num .",
  111: "Num /",
  ...Object.fromEntries(Array.from({ length: 16 }, (_, i) => [112 + i, `F${i + 1}`])),
  144: "Num Lock",
  160: "Left Shift",
  161: "Right Shift",
  162: "Left Ctrl",
  163: "Right Ctrl",
  164: "Left Alt",
  165: "Right Alt",
  186: ";",
  187: "=",
  188: ",",
  189: "-",
  190: ".",
  191: "/",
  192: "`",
  219: "[",
  220: "\\",
  221: "]",
  222: "'",
});

export function vkName(code: number): string {
  const name = VK_NAMES[code];
  if (name !== undefined) return name;
  if ((code >= 48 && code <= 57) || (code >= 65 && code <= 90)) return String.fromCharCode(code);
  return `Key 0x${code.toString(16).toUpperCase()}`;
}

export const isPttMode = (): boolean => getPref("pttMode");
export const getPttVk = (): number => getPref("pttVk");

/** What push-to-talk needs of the voice session. */
export interface PttVoice {
  setPttMode(enabled: boolean): void;
  setPttActive(held: boolean): void;
}

export interface PushToTalkDeps {
  voice: PttVoice;
  /** Whether the user is in a voice channel now. */
  inVoiceChannel(): boolean;
  /** Tells the user that push-to-talk was switched off, and why. */
  onUnavailable(text: string): void;
}

export interface PushToTalk {
  init(): Promise<void>;
  stop(): Promise<void>;
  setKey(code: number): Promise<void>;
  setModeEnabled(enabled: boolean): Promise<void>;
  /** The code of the next key pressed anywhere, 0 when none within 10 s. */
  listenForKey(): Promise<number>;
  readonly running: boolean;
  /** Push-to-talk is chosen and was not found unavailable in this run. */
  readonly inEffect: boolean;
  /** Whether the key is down now, as far as the running watcher has said. */
  readonly keyHeld: boolean;
}

export function createPushToTalk(deps: PushToTalkDeps): PushToTalk {
  let running = false;
  // A failed start turns the mode off until the user chooses it again or the next run; the choice stays stored.
  let offThisRun = false;
  let unlisten: UnlistenFn | null = null;
  // A start awaits native calls: a second start meanwhile must not add a second listener.
  let starting: Promise<void> | null = null;
  // The key as the watcher last reported it (the watcher reports changes from "up" on).
  let keyDown = false;

  async function start(): Promise<void> {
    const vk = getPttVk();
    if (vk === 0 || !isPttMode() || running) return;
    deps.voice.setPttMode(true);
    let started = false;
    try {
      await invoke("ptt_set_key", { vkCode: vk });
      await invoke("ptt_start");
      started = true;
      keyDown = false;
      unlisten = await listen("ptt-state", (e) => {
        const held = e.payload === true;
        keyDown = held;
        if (!deps.inVoiceChannel()) return;
        deps.voice.setPttActive(held);
        log.debug(held ? "PTT pressed" : "PTT released");
      });
      running = true;
      offThisRun = false;
      log.info("PTT started", { vk, name: vkName(vk) });
    } catch (e) {
      log.debug("PTT not available", { error: e });
      // A gate that no key can open would silence the user: voice activity takes over again.
      if (started) await invoke("ptt_stop").catch(() => undefined);
      offThisRun = true;
      deps.voice.setPttMode(false);
      deps.onUnavailable(`${PTT_UNAVAILABLE}: ${errorText(e)}`);
    }
  }

  function init(): Promise<void> {
    if (!starting) starting = start().finally(() => (starting = null));
    return starting;
  }

  async function stop(): Promise<void> {
    await starting;
    if (!running) return;
    deps.voice.setPttMode(false);
    unlisten?.();
    unlisten = null;
    try {
      await invoke("ptt_stop");
    } catch {
      return;
    }
    running = false;
    log.info("PTT stopped");
  }

  return {
    init,
    stop,
    async setKey(code) {
      try {
        setPref("pttVk", code);
        await invoke("ptt_set_key", { vkCode: code });
      } catch {
        // The preference holds the key; the next start hands it to the watcher.
      }
      if (code === 0) await stop();
      else if (!running && isPttMode()) await init();
      log.info("PTT key updated", { vk: code, name: code === 0 ? "disabled" : vkName(code) });
    },
    async setModeEnabled(enabled) {
      setPref("pttMode", enabled);
      offThisRun = false;
      if (enabled) await init();
      else await stop();
    },
    async listenForKey() {
      const code = await invoke("ptt_listen_for_key");
      return typeof code === "number" ? code : 0;
    },
    get running() {
      return running;
    },
    get inEffect() {
      return isPttMode() && !offThisRun;
    },
    get keyHeld() {
      return running && keyDown;
    },
  };
}
