// What the Keybinds and Voice & Audio panes drive: the page's push-to-talk and
// its global hotkeys, handed in by the composition root.
import type { GlobalHotkeys, PushToTalk } from "../../controls";

export interface KeyControls {
  ptt: PushToTalk;
  hotkeys: GlobalHotkeys;
}

/**
 * The key the user presses for push-to-talk, 0 when the capture fails or is
 * cancelled (Escape: the native capture answers 0, so the old key stays). The
 * global hotkeys are suspended meanwhile: a combination pressed to set the key
 * must not also toggle mute or the camera. The page's keys wait too: the capture
 * takes Escape before the layer it was started from (Settings) could close on it.
 */
export async function listenForPttKey(controls: KeyControls): Promise<number> {
  const withhold = (e: KeyboardEvent): void => {
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  document.addEventListener("keydown", withhold, { capture: true });
  try {
    await controls.hotkeys.suspend(true);
    let code = 0;
    try {
      code = await controls.ptt.listenForKey();
    } catch {
      code = 0;
    }
    await controls.hotkeys.suspend(false);
    return code;
  } finally {
    document.removeEventListener("keydown", withhold, { capture: true });
  }
}
