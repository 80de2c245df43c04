// What the Keybinds and Voice & Audio panes drive: the page's push-to-talk and
// its global hotkeys, handed in by the composition root.
import type { GlobalHotkeys } from "../../controls/keybinds";
import type { PushToTalk } from "../../controls/ptt";

export interface KeyControls {
  ptt: PushToTalk;
  hotkeys: GlobalHotkeys;
}
