// The per-user volume menu of a voice user: playback volume, reset, local mute,
// and the way into moderation for those who may moderate on this server.
import { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import { ownUserId } from "../../link/stores/auth";
import { membersStore } from "../../link/stores/members";
import { notifyLocalMuteChanged } from "../../link/stores/voice";
import { translate } from "../../presentation/i18n";
import { openPopover } from "../../presentation/overlay";
import { MAX_PLAYBACK_VOLUME, type UserAudioControls } from "../../voice";
import { openModerationMenu, type ModerationApi } from "../moderation/moderation";
import { getEffectivePermissions, hasPermission, Permission } from "../moderation/permissions";

const MENU_CLASS = "user-vol-menu";
const MARGIN = 8;

function mayModerate(): boolean {
  const bits = getEffectivePermissions();
  return [Permission.MANAGE_ROLES, Permission.KICK_MEMBERS, Permission.BAN_MEMBERS].some((f) => hasPermission(bits, f));
}

export function showUserVolumeMenu(
  audio: UserAudioControls,
  userId: number,
  username: string,
  x: number,
  y: number,
  signal?: AbortSignal,
  /** The API moderation goes to; without it the menu offers none. */
  moderation?: ModerationApi,
): void {
  const menu = createEl("div", { class: `context-menu ${MENU_CLASS}`, role: "menu", "data-testid": "user-vol-menu" });
  const scope = new CleanupScope();
  const close = (): void => scope.destroy();

  const name = createEl("div", { class: "context-menu-item context-menu-label" }, username);
  name.style.fontWeight = "bold";
  name.style.pointerEvents = "none";
  const volume = audio.getUserVolume(userId);
  const heading = createEl(
    "div",
    { class: "context-menu-item context-menu-label" },
    translate("channel_sidebar.menu.user_volume", { percent: volume }),
  );
  heading.style.pointerEvents = "none";
  const sliderRow = createEl("div", { class: "context-menu-item user-vol-slider-row" });
  const slider = createEl("input", {
    class: "settings-slider",
    type: "range",
    min: 0,
    max: MAX_PLAYBACK_VOLUME,
    "aria-label": translate("channel_sidebar.menu.user_volume", { percent: volume }),
    "data-testid": "user-vol-slider",
  });
  slider.value = String(volume);
  const value = createEl("span", { class: "user-vol-value" }, `${volume}%`);
  sliderRow.append(slider, value);
  const setVolume = (v: number): void => {
    audio.setUserVolume(userId, v);
    slider.value = String(v);
    setText(value, `${v}%`);
    setText(heading, translate("channel_sidebar.menu.user_volume", { percent: v }));
  };
  scope.onEvent(slider, "input", () => setVolume(Number(slider.value)));
  const reset = createEl(
    "div",
    { class: "context-menu-item", role: "menuitem", "data-testid": "user-vol-reset" },
    translate("channel_sidebar.menu.reset_volume"),
  );
  scope.onEvent(reset, "click", () => setVolume(100));
  const muteLabel = (): string =>
    translate(audio.getUserMuted(userId) ? "channel_sidebar.menu.unmute_user" : "channel_sidebar.menu.mute_user");
  const mute = createEl(
    "div",
    { class: "context-menu-item", role: "menuitem", "data-testid": "user-vol-mute" },
    muteLabel(),
  );
  scope.onEvent(mute, "click", () => {
    audio.setUserMuted(userId, !audio.getUserMuted(userId));
    setText(mute, muteLabel());
    notifyLocalMuteChanged();
  });
  menu.append(name, createEl("div", { class: "context-menu-sep" }), heading, sliderRow, reset, mute);

  if (moderation && userId !== ownUserId() && mayModerate()) {
    const moderate = createEl(
      "div",
      { class: "context-menu-item", role: "menuitem", "data-testid": "user-vol-moderate" },
      translate("channel_sidebar.menu.moderate_user"),
    );
    scope.onEvent(moderate, "click", () => {
      const box = moderate.getBoundingClientRect();
      close();
      const role = membersStore.getState().members.get(userId)?.role ?? "member";
      // The volume menu's opener owns the moderation menu that replaces it.
      openModerationMenu(moderation, { id: userId, username, role }, box.left, box.top, signal);
    });
    menu.append(createEl("div", { class: "context-menu-sep" }), moderate);
  }

  menu.style.left = `${x}px`;
  menu.style.top = `${y}px`;
  openPopover(scope, { element: menu, parent: document.body, onClose: close, alone: MENU_CLASS });
  scope.onFrame(() => {
    const box = menu.getBoundingClientRect();
    const left = Math.max(MARGIN, Math.min(x, window.innerWidth - box.width - MARGIN));
    const top = Math.max(MARGIN, Math.min(y, window.innerHeight - box.height - MARGIN));
    menu.style.left = `${left}px`;
    menu.style.top = `${top}px`;
  });
  scope.endWith(signal);
}
