// What the Keybinds and Voice & Audio panes drive: the page's push-to-talk and
// its global hotkeys, handed in by the composition root.
import type { GlobalHotkeys, PushToTalk } from "../../controls";

export interface KeyControls {
  ptt: PushToTalk;
  hotkeys: GlobalHotkeys;
}

/**
 * The key the user presses for push-to-talk, 0 when the capture fails. The global
 * hotkeys are suspended meanwhile: a combination pressed to set the key must not
 * also toggle mute or the camera.
 */
export async function listenForPttKey(controls: KeyControls): Promise<number> {
  await controls.hotkeys.suspend(true);
  let code = 0;
  try {
    code = await controls.ptt.listenForKey();
  } catch {
    code = 0;
  }
  await controls.hotkeys.suspend(false);
  return code;
}
