// The page-wide popups close, listeners and all, through the functions the
// member list and its rows call when they go.
import { describe, expect, it } from "vitest";
import { setPref } from "../../presentation/prefs";
import { findLeaks } from "../../testing/leak-watch";
import { showUserPopup, closeUserPopup } from "../members/user-popup";
import { showUserVolumeMenu } from "../members/volume-menu";
import { closeModerationMenus, openModerationMenu } from "../moderation/moderation";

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
    [
      "the moderation menu",
      () => {
        setPref("developerMode", true);
        openModerationMenu({} as never, { id: 5, username: "bob", role: "member" }, 10, 10);
      },
      closeModerationMenus,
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

describe("one of a kind at a time", () => {
  const bob = { id: 5, username: "bob", role: "member", status: "online" } as never;
  const kinds: [string, string, (owner?: AbortSignal) => void][] = [
    ["user popup", '[data-testid="user-popup"]', (owner) => showUserPopup(bob, document.body, undefined, owner)],
    [
      "volume menu",
      '[data-testid="user-vol-menu"]',
      (owner) => showUserVolumeMenu(audio as never, 5, "bob", 1, 1, owner),
    ],
    [
      "moderation menu",
      ".context-menu--member-admin",
      (owner) => {
        setPref("developerMode", true);
        openModerationMenu({} as never, { id: 5, username: "bob", role: "member" }, 10, 10, owner);
      },
    ],
  ];
  const press = (target: Element) => target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  const escape = () => document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));

  it.each(kinds)(
    "a second %s replaces the first, and either opener's end closes only its own",
    async (_, selector, open) => {
      const first = new AbortController();
      const second = new AbortController();
      open(first.signal);
      open(second.signal);
      expect(document.querySelectorAll(selector)).toHaveLength(1);
      first.abort();
      expect(document.querySelectorAll(selector)).toHaveLength(1);
      second.abort();
      expect(document.querySelectorAll(selector)).toHaveLength(0);
      expect(findLeaks()).toEqual([]);
    },
  );

  it.each(kinds)("the %s closes on Escape and on a press outside, giving the focus back", async (_, selector, open) => {
    const opener = document.body.appendChild(document.createElement("button"));
    for (const close of [escape, () => press(opener)]) {
      opener.focus();
      open();
      await settle();
      const shown = document.querySelector<HTMLElement>(selector)!;
      press(shown);
      expect(shown.isConnected).toBe(true);
      close();
      expect([shown.isConnected, document.activeElement]).toEqual([false, opener]);
    }
    expect(findLeaks()).toEqual([]);
  });
});
