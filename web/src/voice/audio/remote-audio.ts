// Playback of what other users send. Each remote track, microphone or screen
// share, plays through the engine's own playout of its hidden elements, which
// is what the capture's echo canceller hears as the far end: sound played any
// other way (an audio context's mix) reaches the speakers unseen and comes back
// to the others as echo. Microphones follow the master and per-user volume and
// mute; screen shares the master volume and their per-user mute.
import { createLogger } from "../../base/logger";
import {
  getPref,
  PREF_DEFAULTS,
  setPref,
  USER_VOLUME_DEFAULT,
  userMutedPrefName,
  userVolumePrefName,
} from "../../presentation/prefs";
import {
  SCREEN_SHARE_AUDIO_SOURCE,
  userIdFromIdentity,
  type AudioRoom,
  type RemoteAudioParticipant,
  type RemoteAudioTrack,
} from "./audio-room";
import { clamp } from "../../base/numbers";
import { sendToDevice } from "./output";
import { quietly } from "./web-audio";

const log = createLogger("audioElements");

/**
 * The highest playback volume, in percent. The engine's playout of an element
 * stops at 1, and louder through an audio context would play unseen by the echo
 * canceller: the sliders stop here rather than promise what cannot be heard.
 */
export const MAX_PLAYBACK_VOLUME = 100;

interface PublicationInfo {
  readonly trackSid: string;
  readonly source: string;
}

/**
 * One remote track's one way out: its hidden element, played by the engine.
 */
interface Route {
  readonly el: HTMLAudioElement;
  readonly userId: number;
  readonly screenshare: boolean;
}

export class AudioElements {
  private room: AudioRoom | null = null;
  private readonly routes = new Map<string, Route>();
  private readonly screenshareAudioMutedByUser = new Map<number, boolean>();
  private audioPlaybackListener: (() => void) | null = null;
  private outputVolumeMultiplier: number;
  /** The chosen speakers; null until something plays, then the saved choice. */
  private outputDevice: string | null = null;

  constructor() {
    this.outputVolumeMultiplier = clamp(getPref("outputVolume"), 0, MAX_PLAYBACK_VOLUME) / 100;
  }

  get outputMultiplier(): number {
    return this.outputVolumeMultiplier;
  }

  setRoom(room: AudioRoom | null): void {
    this.audioPlaybackListener?.();
    this.audioPlaybackListener = null;
    this.room = room;
    if (room) {
      this.audioPlaybackListener = room.onAudioPlaybackChanged((canPlay) => {
        if (!canPlay) return;
        for (const route of this.routes.values()) quietly(() => route.el.play()?.catch(() => undefined));
        this.applyAllVolumes();
      });
    }
  }

  handleTrackSubscribedAudio(
    track: RemoteAudioTrack,
    publication: PublicationInfo,
    participant: RemoteAudioParticipant,
  ): void {
    const userId = userIdFromIdentity(participant.identity);
    const screenshare = publication.source === SCREEN_SHARE_AUDIO_SOURCE;
    this.dropRoute(publication.trackSid);
    for (const old of track.detach()) this.dropElement(old);
    const route: Route = { el: this.addElement(track), userId, screenshare };
    this.routes.set(publication.trackSid, route);
    this.applyLevel(route);
    log.info(
      screenshare ? "Screenshare audio track subscribed and attached" : "Remote audio track subscribed and attached",
      { userId, trackSid: publication.trackSid },
    );
  }

  handleTrackUnsubscribedAudio(
    track: RemoteAudioTrack,
    publication: PublicationInfo,
    participant: RemoteAudioParticipant,
  ): void {
    const userId = userIdFromIdentity(participant.identity);
    for (const el of track.detach()) this.dropElement(el);
    this.dropRoute(publication.trackSid);
    log.info(
      publication.source === SCREEN_SHARE_AUDIO_SOURCE
        ? "Screenshare audio track unsubscribed and detached"
        : "Remote audio track unsubscribed and detached",
      { userId, trackSid: publication.trackSid },
    );
  }

  /** Deafened: no remote audio is received at all; undeafened: all of it again. */
  applyRemoteAudioSubscriptionState(deafened: boolean): void {
    if (!this.room) return;
    for (const participant of this.room.remoteParticipants()) {
      for (const publication of participant.audioTrackPublications.values()) {
        try {
          publication.setSubscribed(!deafened);
        } catch (e) {
          log.warn("Failed to change remote audio subscription", e);
        }
      }
    }
  }

  applyAllVolumes(): void {
    for (const route of this.routes.values()) this.applyLevel(route);
  }

  getEffectiveVolume(userId: number): number {
    if (userId > 0 && this.getUserMuted(userId)) return 0;
    const v = userId > 0 ? this.getUserVolume(userId) : USER_VOLUME_DEFAULT;
    return Math.max(0, (v / 100) * this.outputVolumeMultiplier);
  }

  setUserVolume(userId: number, percent: number): void {
    const p = clamp(Number.isFinite(percent) ? percent : USER_VOLUME_DEFAULT, 0, MAX_PLAYBACK_VOLUME);
    setPref(userVolumePrefName(userId), p);
    this.applyUser(userId);
  }

  getUserVolume(userId: number): number {
    return clamp(getPref(userVolumePrefName(userId)), 0, MAX_PLAYBACK_VOLUME);
  }

  setUserMuted(userId: number, muted: boolean): void {
    setPref(userMutedPrefName(userId), muted);
    this.applyUser(userId);
  }

  getUserMuted(userId: number): boolean {
    return getPref(userMutedPrefName(userId));
  }

  setOutputVolume(percent: number): void {
    const p = clamp(Number.isFinite(percent) ? percent : PREF_DEFAULTS.outputVolume, 0, MAX_PLAYBACK_VOLUME);
    setPref("outputVolume", p);
    this.outputVolumeMultiplier = p / 100;
    this.applyAllVolumes();
  }

  /** Mutes one user's screen-share audio here only; also for their later screen shares, until the next clean-up. */
  muteScreenshareAudio(userId: number, muted: boolean): void {
    this.screenshareAudioMutedByUser.set(userId, muted);
    for (const route of this.routes.values()) if (route.screenshare && route.userId === userId) this.applyLevel(route);
  }

  /** Every remote voice and screen share goes to this device; empty is the system default. */
  setOutputDevice(deviceId: string): void {
    if (this.outputDevice === null) return; // nothing plays yet: the saved choice is read when something does
    this.outputDevice = deviceId;
    for (const route of this.routes.values()) sendToDevice(route.el, deviceId);
  }

  cleanupAllAudioElements(): void {
    for (const sid of [...this.routes.keys()]) this.dropRoute(sid);
    this.screenshareAudioMutedByUser.clear();
    this.outputDevice = null;
  }

  /** The level a route plays at: microphones follow the user's volume and mute, screen shares the master only. */
  private target(route: Route): number {
    if (!route.screenshare) return this.getEffectiveVolume(route.userId);
    return (this.screenshareAudioMutedByUser.get(route.userId) ?? false) ? 0 : this.outputVolumeMultiplier;
  }

  private applyUser(userId: number): void {
    for (const route of this.routes.values()) if (!route.screenshare && route.userId === userId) this.applyLevel(route);
  }

  private applyLevel(route: Route): void {
    const level = this.target(route);
    route.el.muted = level === 0;
    route.el.volume = clamp(level, 0, 1);
  }

  private addElement(track: RemoteAudioTrack): HTMLAudioElement {
    const el = document.createElement("audio");
    el.autoplay = true;
    el.style.display = "none";
    track.attach(el);
    document.body.appendChild(el);
    this.outputDevice ??= getPref("audioOutputDevice");
    if (this.outputDevice) sendToDevice(el, this.outputDevice);
    return el;
  }

  private dropElement(el: HTMLMediaElement): void {
    for (const [sid, route] of this.routes) if (route.el === el) this.dropRoute(sid);
    el.remove();
  }

  private dropRoute(trackSid: string): void {
    const route = this.routes.get(trackSid);
    if (!route) return;
    this.routes.delete(trackSid);
    // An element out of the document plays on while it has something to play.
    route.el.srcObject = null;
    route.el.remove();
  }
}
