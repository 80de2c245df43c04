// The page-wide popups close, listeners and all, through the functions the
// main page calls when it goes.
import { describe, expect, it } from "vitest";
import { setPref } from "../../presentation/prefs";
import { findLeaks } from "../../testing/leak-watch";
import { showUserPopup, closeUserPopup } from "../members/user-popup";
import { closeUserVolumeMenu, showUserVolumeMenu } from "../members/volume-menu";
import { closeModerationMenus, initModeration, openModerationMenu, resetModeration } from "../moderation/moderation";
import { closeContextMenu, showContextMenu } from "./context-menu";

const settle = (): Promise<void> => new Promise((r) => setTimeout(r, 0));
const audio = {
  getUserVolume: () => 100,
  setUserVolume: () => undefined,
  getUserMuted: () => false,
  setUserMuted: () => undefined,
  muteScreenshareAudio: () => undefined,
};

describe("page-wide popups", () => {
  it.each([
    [
      "the user popup",
      () => showUserPopup({ id: 5, username: "bob", role: "member", status: "online" } as never, document.body),
      closeUserPopup,
    ],
    ["the volume menu", () => showUserVolumeMenu(audio as never, 5, "bob", 10, 10), closeUserVolumeMenu],
    [
      "the moderation menu",
      () => {
        setPref("developerMode", true);
        initModeration({ api: {} as never });
        openModerationMenu({ id: 5, username: "bob", role: "member" }, 10, 10);
      },
      () => {
        closeModerationMenus();
        resetModeration();
      },
    ],
    [
      "a context menu",
      () => showContextMenu({ x: 1, y: 1, items: [{ label: "a", onClick: () => undefined }] }),
      closeContextMenu,
    ],
  ])("%s goes with its close function, leaving no document listener", async (_, open, close) => {
    const before = document.body.childElementCount;
    open();
    await settle();
    expect(document.body.childElementCount).toBeGreaterThan(before);
    close();
    expect(document.body.childElementCount).toBe(before);
    expect(findLeaks()).toEqual([]);
  });
});
