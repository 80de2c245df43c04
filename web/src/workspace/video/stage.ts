// Switches the chat area between the chat and the video grid, and keeps the
// grid's tiles in step with the subscribed tracks and the own camera and screen.
import { CleanupScope } from "../../base/cleanup";
import { createLogger } from "../../base/logger";
import { ownUserId } from "../../link/stores/auth";
import { membersStore } from "../../link/stores/members";
import { voiceStore } from "../../link/stores/voice";
import { translate } from "../../presentation/i18n";
import { videoTrackKey, type VideoKind, type VideoTracks } from "../../voice";
import type { VideoGrid } from "./grid";

const log = createLogger("video-stage");

export interface StageSlots {
  messagesSlot: HTMLElement;
  typingSlot: HTMLElement;
  inputSlot: HTMLElement;
  videoGridSlot: HTMLElement;
}

export interface VideoStage {
  checkVideoMode(): void;
  showChat(): void;
  showVideoGrid(): void;
  isVideoMode(): boolean;
  /** Focuses the tile of (user, kind), now or as soon as its track arrives. */
  setFocus(userId: number, kind: VideoKind): void;
  getFocusedTileId(): string | null;
  destroy(): void;
}

const ownKey = (kind: VideoKind): string => `own:${kind}`;

/** The label of a remote tile: the voice user's name, else "User {id}". */
export function remoteTileLabel(userId: number, kind: VideoKind, username: string): string {
  const name = username || translate("video_grid.user_fallback", { id: userId });
  return kind === "screenshare" ? translate("video_grid.screen_label", { name }) : name;
}

export function createVideoStage(o: {
  slots: StageSlots;
  grid: VideoGrid;
  tracks: VideoTracks;
  onModeChange: (mode: "video" | "chat") => void;
}): VideoStage {
  const { slots, grid, tracks } = o;
  const scope = new CleanupScope();
  let videoMode = false;
  let focus: string | null = null;

  const currentUsers = () => {
    const channelId = voiceStore.getState().currentChannelId;
    return channelId === null ? null : voiceStore.getState().voiceUsers.get(channelId);
  };

  function showVideoGrid(): void {
    if (videoMode) return;
    videoMode = true;
    for (const slot of [slots.messagesSlot, slots.typingSlot, slots.inputSlot]) slot.style.display = "none";
    slots.videoGridSlot.style.display = "";
    o.onModeChange("video");
  }

  function showChat(): void {
    if (!videoMode) return;
    videoMode = false;
    focus = null;
    grid.setFocusedTile(null);
    for (const slot of [slots.messagesSlot, slots.typingSlot, slots.inputSlot]) slot.style.display = "";
    slots.videoGridSlot.style.display = "none";
    o.onModeChange("chat");
  }

  function syncOwn(kind: VideoKind, on: boolean): void {
    const key = ownKey(kind);
    if (!on) return grid.removeStream(key);
    if (grid.has(key)) return;
    const me = ownUserId();
    const name = membersStore.getState().members.get(me)?.username ?? "";
    const label =
      kind === "camera"
        ? name
          ? translate("video_grid.you_label", { name })
          : translate("video_grid.you")
        : name
          ? translate("video_grid.screen_label", { name })
          : translate("video_grid.your_screen");
    grid.addStream(
      key,
      label,
      { trackId: "local", attach: (video) => tracks.attachLocal(kind, video) },
      { isSelf: true, audioUserId: me, isScreenshare: kind === "screenshare" },
    );
  }

  // Remote tiles follow the subscribed tracks, keyed by (user, kind).
  function syncRemote(): void {
    const users = currentUsers();
    const wanted = new Set<string>();
    if (users) {
      for (const track of tracks.list()) {
        const key = videoTrackKey(track.userId, track.kind);
        wanted.add(key);
        grid.addStream(
          key,
          remoteTileLabel(track.userId, track.kind, users.get(track.userId)?.username ?? ""),
          { trackId: track.trackId, attach: (video) => tracks.attach(track.userId, track.kind, video) },
          { isSelf: false, audioUserId: track.userId, isScreenshare: track.kind === "screenshare" },
        );
      }
    }
    for (const key of grid.keys()) if (!key.startsWith("own:") && !wanted.has(key)) grid.removeStream(key);
  }

  function checkVideoMode(): void {
    const users = currentUsers();
    const { localCamera, localScreenshare } = voiceStore.getState();
    const inChannel = users !== null && users !== undefined && users.size > 0;
    syncOwn("camera", inChannel && localCamera);
    syncOwn("screenshare", inChannel && localScreenshare);
    syncRemote();
    if (focus !== null && grid.has(focus) && grid.getFocusedTileId() !== focus) grid.setFocusedTile(focus);
    if (!inChannel) return showChat();
    let anyVideo = grid.hasStreams();
    for (const u of users.values()) if (u.camera || u.screenshare) anyVideo = true;
    if (!anyVideo) showChat();
  }

  const safeCheck = (): void => {
    try {
      checkVideoMode();
    } catch (e) {
      log.error("Video mode check failed", e);
    }
  };
  scope.addCleanup(tracks.subscribe(safeCheck));
  const signature = (): string => {
    const s = voiceStore.getState();
    let sig = `${s.localCamera ? "c" : ""}${s.localScreenshare ? "s" : ""}`;
    for (const u of currentUsers()?.values() ?? []) {
      if (u.camera) sig += `:c${u.userId}`;
      if (u.screenshare) sig += `:s${u.userId}`;
      if (!u.camera && !u.screenshare) sig += `:${u.userId}`;
    }
    return `${s.currentChannelId}|${sig}`;
  };
  scope.onStoreChange(voiceStore, signature, safeCheck);

  return {
    checkVideoMode,
    showChat,
    showVideoGrid,
    isVideoMode: () => videoMode,
    setFocus(userId, kind) {
      focus = userId === ownUserId() ? ownKey(kind) : videoTrackKey(userId, kind);
      grid.setFocusedTile(grid.has(focus) ? focus : null);
    },
    getFocusedTileId: () => focus,
    destroy() {
      showChat();
      scope.destroy();
      focus = null;
    },
  };
}
