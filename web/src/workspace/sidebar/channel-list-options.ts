// What the channel list is handed: the channel actions and what the voice users under its channels offer.
import type { Channel } from "../../link/stores/channels";
import type { VoiceUser } from "../../link/stores/voice";
import type { PositionChange } from "./reorder";

export interface ChannelListOptions {
  onVoiceJoin?: (channelId: number) => void;
  /** A text channel was opened from the list, the one already shown too: its chat replaces the video grid. */
  onOpenText?: (channelId: number) => void;
  /** In a category, or null for a channel without one. */
  onCreateChannel?: (category: string | null) => void;
  onEditChannel?: (channel: Channel) => void;
  onDeleteChannel?: (channel: Channel) => void;
  /** Resolves, once the service answered every move, with the moves it refused; those are rolled back. */
  onReorderChannel?: (changes: PositionChange[]) => Promise<readonly PositionChange[]>;
  /** What the users shown under voice channels offer; each action only when given. */
  voiceUsers?: VoiceUserActions;
}

export interface VoiceUserActions {
  /** Left click on a user with camera or screen share on. */
  watch?: (userId: number, kind: "camera" | "screenshare") => void;
  /** Left click on anyone else. */
  openProfile?: (userId: number, anchor: HTMLElement) => void;
  /** Right click on anybody but oneself. */
  openVolumeMenu?: (userId: number, username: string, x: number, y: number, signal: AbortSignal) => void;
  /** Hover preview of another user's stream; `signal` ends with the row. */
  attachPreview?: (entry: HTMLElement, user: VoiceUser, channelId: number, signal: AbortSignal) => void;
  /** Scrolling the list closes the previews. */
  closePreviewsOnScroll?: (list: HTMLElement, signal: AbortSignal) => void;
  isLocallyMuted?: (userId: number) => boolean;
}
