// One tile of the video grid: the video, the name under it and, for other users,
// a volume slider and mute button over their audio.
import type { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { MAX_PLAYBACK_VOLUME, type Detach, type UserAudioControls } from "../../voice";

export interface TileConfig {
  isSelf: boolean;
  audioUserId: number;
  isScreenshare: boolean;
}

export interface Tile {
  /** Its listeners and attached track, gone with the tile. */
  scope: CleanupScope;
  element: HTMLElement;
  video: HTMLVideoElement;
  label: HTMLElement;
  config: TileConfig;
  trackId: string;
  detach: Detach | null;
}

function volumeOverlay(owner: CleanupScope, config: TileConfig, audio: UserAudioControls): HTMLElement {
  const overlay = createEl("div", { class: "video-tile-overlay" });
  const slider = createEl("input", {
    class: "tile-volume-slider",
    type: "range",
    min: 0,
    max: MAX_PLAYBACK_VOLUME,
    "aria-label": translate("video_grid.volume"),
  });
  const button = createEl("button", { class: "tile-mute-btn", type: "button" });
  const userId = config.audioUserId;
  let volume = config.isScreenshare ? 100 : audio.getUserVolume(userId);
  let restore = volume;
  slider.value = String(volume);

  const apply = (v: number): void => {
    volume = v;
    slider.value = String(v);
    if (config.isScreenshare) audio.muteScreenshareAudio(userId, v === 0);
    else audio.setUserVolume(userId, v);
    paint();
  };
  const paint = (): void => {
    const muted = volume === 0;
    overlay.classList.toggle("muted", muted);
    const label = translate(muted ? "video_grid.unmute" : "video_grid.mute");
    button.setAttribute("aria-label", label);
    button.title = label;
    button.replaceChildren(createIcon(muted ? "volume-x" : "volume-2", 16));
  };
  owner.onEvent(slider, "input", () => {
    restore = Number(slider.value);
    apply(restore);
  });
  owner.onEvent(button, "click", (e) => {
    e.stopPropagation();
    if (volume > 0) {
      restore = volume;
      apply(0);
    } else apply(restore > 0 ? restore : 100);
  });
  paint();
  overlay.append(slider, button);
  return overlay;
}

/** Builds a tile owned by `own`: its destroy detaches the track. */
export function createTile(
  own: CleanupScope,
  key: string,
  label: string,
  config: TileConfig,
  audio: UserAudioControls | undefined,
): Tile {
  const element = createEl("div", { class: "video-cell", "data-user-id": config.audioUserId, "data-tile": key });
  const video = createEl("video", { class: "video-element" });
  video.muted = true;
  video.autoplay = true;
  video.playsInline = true;
  video.setAttribute("playsinline", "");
  const labelEl = createEl("div", { class: "video-username" }, label);
  element.append(video, labelEl);
  if (!config.isSelf && audio) element.appendChild(volumeOverlay(own, config, audio));
  const tile: Tile = { scope: own, element, video, label: labelEl, config, trackId: "", detach: null };
  own.addCleanup(() => {
    tile.detach?.();
    tile.detach = null;
  });
  return tile;
}
