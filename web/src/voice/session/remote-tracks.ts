// Remote tracks as they arrive and leave: audio to the remote audio routes
// (never while deafened), video to the page's callbacks, and the click that
// lets audio play where the engine blocked it.
import { errorText } from "../../base/error-text";
import { createLogger } from "../../base/logger";
import { voiceStore } from "../../link/stores/voice";
import { userIdFromIdentity, type AudioElements } from "../audio";
import {
  SCREEN_SHARE_SOURCE,
  type MediaRoom,
  type RemoteParticipant,
  type RemotePublication,
  type RemoteTrack,
} from "./media-room";

const log = createLogger("livekitSession");

export type RemoteVideoCallback = (userId: number, stream: MediaStream, isScreenshare: boolean) => void;
export type RemoteVideoRemovedCallback = (userId: number, isScreenshare: boolean) => void;

export class RemoteTracks {
  onRemoteVideoCallback: RemoteVideoCallback | null = null;
  onRemoteVideoRemovedCallback: RemoteVideoRemovedCallback | null = null;
  private autoplayUnlockHandler: (() => void) | null = null;

  constructor(
    private readonly audioElements: AudioElements,
    private readonly mediaStream: (tracks: MediaStreamTrack[]) => MediaStream,
  ) {}

  trackSubscribed(track: RemoteTrack, publication: RemotePublication, participant: RemoteParticipant): void {
    if (track.kind === "audio") {
      if (voiceStore.getState().localDeafened) {
        publication.setSubscribed(false);
        log.info("Remote audio track auto-unsubscribed (locally deafened)");
        return;
      }
      this.audioElements.handleTrackSubscribedAudio(track, publication, participant);
      return;
    }
    if (track.kind !== "video") return;
    const userId = userIdFromIdentity(participant.identity);
    if (userId > 0 && this.onRemoteVideoCallback) {
      this.onRemoteVideoCallback(
        userId,
        this.mediaStream([track.mediaStreamTrack]),
        publication.source === SCREEN_SHARE_SOURCE,
      );
    }
  }

  trackUnsubscribed(track: RemoteTrack, publication: RemotePublication, participant: RemoteParticipant): void {
    if (track.kind === "audio") {
      this.audioElements.handleTrackUnsubscribedAudio(track, publication, participant);
      return;
    }
    if (track.kind !== "video") return;
    track.detach();
    const userId = userIdFromIdentity(participant.identity);
    if (userId > 0) this.onRemoteVideoRemovedCallback?.(userId, publication.source === SCREEN_SHARE_SOURCE);
  }

  playbackChanged(room: MediaRoom, canPlay: boolean): void {
    if (canPlay) {
      log.info("Audio playback is now allowed");
      this.removeUnlockHandler();
      return;
    }
    log.warn("Audio playback blocked by browser — registering click-to-unlock");
    this.removeUnlockHandler();
    const handler = (): void => {
      this.removeUnlockHandler();
      room.startAudio().then(
        () => log.info("Audio playback unlocked via user gesture"),
        (e: unknown) => log.warn("Audio unlock failed", { error: errorText(e) }),
      );
    };
    this.autoplayUnlockHandler = handler;
    document.addEventListener("click", handler, { once: true });
  }

  removeUnlockHandler(): void {
    if (this.autoplayUnlockHandler) document.removeEventListener("click", this.autoplayUnlockHandler);
    this.autoplayUnlockHandler = null;
  }
}
