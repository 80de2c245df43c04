// The video grid and stage in the chat area's grid slot, the member list they
// hide while shown, and what the users under voice channels offer.
import type { CleanupScope } from "../../base/cleanup";
import { membersStore } from "../../link/stores/members";
import { setMemberListVisible, uiStore } from "../../link/stores/ui";
import { voiceStore } from "../../link/stores/voice";
import type { UserAudioControls, VideoKind, VideoTracks } from "../../voice";
import { showUserPopup } from "../members/user-popup";
import { showUserVolumeMenu } from "../members/volume-menu";
import type { ModerationApi } from "../moderation/moderation";
import type { VoiceUserActions } from "../sidebar/channel-list";
import { createStreamPreviews } from "../sidebar/stream-preview";
import { createVideoGrid } from "../video/grid";
import { createVideoStage, type VideoStage } from "../video/stage";
import type { ChatSlots } from "./chat-area";

export interface MainPageVideo {
  tracks: VideoTracks;
  audio?: UserAudioControls;
  joinVoice?: (channelId: number) => void;
}

export interface VideoWiring {
  /** Leaves the grid for the chat; nothing without video. */
  showChat(): void;
  /** The actions of the voice users in the channel list. */
  voiceUsers: VoiceUserActions;
  /** Mounts the grid and follows the member list; call once mounted. */
  start(): void;
}

export function createVideoWiring(o: {
  scope: CleanupScope;
  slots: ChatSlots;
  video?: MainPageVideo;
  joinVoice?: (channelId: number) => void;
  sendDm: (userId: number) => void;
  /** Where the volume menu's moderation goes. */
  moderation?: ModerationApi;
}): VideoWiring {
  const { scope, slots, video } = o;
  const audio = video?.audio;
  const grid = video ? createVideoGrid({ audio }) : null;
  const previews = createStreamPreviews(scope);
  let stage: VideoStage | null = null;
  // The grid hides the member list while shown and gives it back after,
  // unless the user changed it in between.
  let hiddenByVideo = false;
  let ignoreNextChange = false;
  if (video && grid) {
    stage = createVideoStage({
      slots,
      grid,
      tracks: video.tracks,
      onModeChange(mode) {
        if (mode === "video") {
          if (uiStore.getState().memberListVisible) {
            hiddenByVideo = true;
            ignoreNextChange = true;
            setMemberListVisible(false);
          }
          grid.invalidateLayout();
        } else if (hiddenByVideo) {
          hiddenByVideo = false;
          ignoreNextChange = true;
          setMemberListVisible(true);
        }
      },
    });
  }
  const onMemberListChange = (): void => {
    if (ignoreNextChange) ignoreNextChange = false;
    else if (hiddenByVideo) hiddenByVideo = false;
    if (stage?.isVideoMode()) grid?.invalidateLayout();
  };
  const watchStream = (userId: number, kind: VideoKind): void => {
    if (!stage) return;
    stage.showVideoGrid();
    stage.setFocus(userId, kind);
  };

  const voiceUsers: VoiceUserActions = {
    watch: video ? watchStream : undefined,
    openProfile(userId, anchor) {
      const member = membersStore.getState().members.get(userId);
      if (member) showUserPopup(member, anchor, o.sendDm, o.scope.signal);
    },
    openVolumeMenu: audio
      ? (userId, username, x, y, signal) => showUserVolumeMenu(audio, userId, username, x, y, signal, o.moderation)
      : undefined,
    attachPreview: video
      ? (entry, user, channelId, signal) => {
          const here = voiceStore.getState().currentChannelId === channelId;
          const join = video.joinVoice ?? o.joinVoice;
          if (!here && !join) return;
          const kind: VideoKind = user.screenshare ? "screenshare" : "camera";
          previews.attach(entry, {
            tracks: video.tracks,
            userId: user.userId,
            username: user.username,
            isScreenshare: user.screenshare,
            hasCamera: user.camera,
            signal,
            onJoinAndWatch() {
              if (voiceStore.getState().currentChannelId !== channelId) join?.(channelId);
              watchStream(user.userId, kind);
            },
            onOpen: () => watchStream(user.userId, kind),
          });
        }
      : undefined,
    closePreviewsOnScroll: video ? previews.closeOnScroll : undefined,
    isLocallyMuted: audio ? (userId) => audio.getUserMuted(userId) : undefined,
  };

  return {
    voiceUsers,
    showChat: () => stage?.showChat(),
    start() {
      if (grid && stage) {
        scope.addChild(grid);
        scope.addChild(stage);
        grid.mount(slots.videoGridSlot);
        stage.checkVideoMode();
      }
      scope.onStoreChange(uiStore, (s) => s.memberListVisible, onMemberListChange);
    },
  };
}
