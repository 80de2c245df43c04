// Playback of what other users send. Each remote track, microphone or screen
// share, has exactly one way out: its gain in one shared audio context, whose mix
// plays through one element on the chosen output device. Microphones follow the
// master and per-user volume and mute; screen shares the master volume and their
// per-user mute.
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
import { clamp, SAMPLE_RATE } from "./gate";
import { createAudioOutput, type AudioOutput } from "./output";
import { quietly } from "./web-audio";

const log = createLogger("audioElements");

const GLIDE_SECONDS = 0.01;

export interface AudioElementsDeps {
  createContext?: () => AudioContext;
  mediaStream?: (tracks: MediaStreamTrack[]) => MediaStream;
}

interface PublicationInfo {
  readonly trackSid: string;
  readonly source: string;
}

/** One remote track's one way to the speakers: its element (kept silent) feeds a gain of the mix. */
interface Route {
  readonly el: HTMLAudioElement;
  readonly userId: number;
  readonly screenshare: boolean;
  readonly stage: { source: AudioNode; gain: GainNode } | null;
}

/** The shared context whose mix goes out through the output element. */
interface Mix {
  ctx: AudioContext;
  output: AudioOutput;
}

export class AudioElements {
  private room: AudioRoom | null = null;
  private readonly routes = new Map<string, Route>();
  private readonly screenshareAudioMutedByUser = new Map<number, boolean>();
  private audioPlaybackListener: (() => void) | null = null;
  private mix: Mix | null = null;
  private outputVolumeMultiplier: number;
  private readonly createContext: () => AudioContext;
  private readonly mediaStream: (tracks: MediaStreamTrack[]) => MediaStream;

  constructor(deps: AudioElementsDeps = {}) {
    this.createContext = deps.createContext ?? (() => new AudioContext({ sampleRate: SAMPLE_RATE }));
    this.mediaStream = deps.mediaStream ?? ((tracks) => new MediaStream(tracks));
    this.outputVolumeMultiplier = clamp(getPref("outputVolume"), 0, 200) / 100;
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
        this.mix?.output.resume();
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
    const el = document.createElement("audio");
    el.autoplay = true;
    el.style.display = "none";
    track.attach(el);
    document.body.appendChild(el);
    const stage = this.connect(track, el);
    const route: Route = { el, userId, screenshare, stage };
    this.routes.set(publication.trackSid, route);
    this.applyLevel(route, false);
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
    for (const route of this.routes.values()) this.applyLevel(route, true);
  }

  getEffectiveVolume(userId: number): number {
    if (userId > 0 && this.getUserMuted(userId)) return 0;
    const v = userId > 0 ? this.getUserVolume(userId) : USER_VOLUME_DEFAULT;
    return Math.max(0, (v / 100) * this.outputVolumeMultiplier);
  }

  setUserVolume(userId: number, percent: number): void {
    const p = clamp(Number.isFinite(percent) ? percent : USER_VOLUME_DEFAULT, 0, 200);
    setPref(userVolumePrefName(userId), p);
    this.applyUser(userId);
  }

  getUserVolume(userId: number): number {
    return clamp(getPref(userVolumePrefName(userId)), 0, 200);
  }

  setUserMuted(userId: number, muted: boolean): void {
    setPref(userMutedPrefName(userId), muted);
    this.applyUser(userId);
  }

  getUserMuted(userId: number): boolean {
    return getPref(userMutedPrefName(userId));
  }

  setOutputVolume(percent: number): void {
    const p = clamp(Number.isFinite(percent) ? percent : PREF_DEFAULTS.outputVolume, 0, 200);
    setPref("outputVolume", p);
    this.outputVolumeMultiplier = p / 100;
    this.applyAllVolumes();
  }

  /** Mutes one user's screen-share audio here only; also for their later screen shares, until the next clean-up. */
  muteScreenshareAudio(userId: number, muted: boolean): void {
    this.screenshareAudioMutedByUser.set(userId, muted);
    for (const route of this.routes.values())
      if (route.screenshare && route.userId === userId) this.applyLevel(route, true);
  }

  /** Every remote voice and screen share goes to this device; empty is the system default. */
  setOutputDevice(deviceId: string): void {
    this.mix?.output.setDevice(deviceId);
  }

  cleanupAllAudioElements(): void {
    for (const sid of [...this.routes.keys()]) this.dropRoute(sid);
    this.screenshareAudioMutedByUser.clear();
    const mix = this.mix;
    this.mix = null;
    if (mix) {
      mix.output.close();
      quietly(() => mix.ctx.close());
    }
  }

  /** The level a route plays at: microphones follow the user's volume and mute, screen shares the master only. */
  private target(route: Route): number {
    if (!route.screenshare) return this.getEffectiveVolume(route.userId);
    return (this.screenshareAudioMutedByUser.get(route.userId) ?? false) ? 0 : this.outputVolumeMultiplier;
  }

  private applyUser(userId: number): void {
    for (const route of this.routes.values())
      if (!route.screenshare && route.userId === userId) this.applyLevel(route, true);
  }

  private applyLevel(route: Route, glide: boolean): void {
    const target = this.target(route);
    const ctx = this.mix?.ctx;
    if (route.stage && ctx) {
      const param = route.stage.gain.gain;
      if (glide) {
        param.cancelScheduledValues(ctx.currentTime);
        param.setTargetAtTime(target, ctx.currentTime, GLIDE_SECONDS);
      } else param.value = target;
      return;
    }
    // Without the mix the element plays by itself; its own volume stops at 1.
    route.el.muted = target === 0;
    route.el.volume = clamp(target, 0, 1);
  }

  private ensureMix(): Mix | null {
    if (this.mix) return this.mix;
    try {
      const ctx = this.createContext();
      const output = createAudioOutput(ctx);
      output.resume();
      this.mix = { ctx, output };
      return this.mix;
    } catch (e) {
      log.warn("Failed to create the remote audio context", e);
      return null;
    }
  }

  // The element stays attached and silent: the engine delivers a remote track's
  // sound to Web Audio only while an element plays it.
  private connect(track: RemoteAudioTrack, el: HTMLAudioElement): Route["stage"] {
    const mix = this.ensureMix();
    if (!mix) return null;
    try {
      const source = mix.ctx.createMediaStreamSource(this.mediaStream([track.mediaStreamTrack]));
      const gain = mix.ctx.createGain();
      source.connect(gain);
      gain.connect(mix.output.input);
      el.volume = 0;
      el.muted = true;
      return { source, gain };
    } catch (e) {
      log.warn("Failed to route remote audio through its gain, falling back to el.volume", e);
      return null;
    }
  }

  private dropElement(el: HTMLMediaElement): void {
    for (const [sid, route] of this.routes) if (route.el === el) this.dropRoute(sid);
    el.remove();
  }

  private dropRoute(trackSid: string): void {
    const route = this.routes.get(trackSid);
    if (!route) return;
    this.routes.delete(trackSid);
    if (route.stage) {
      const { source, gain } = route.stage;
      quietly(() => source.disconnect());
      quietly(() => gain.disconnect());
    }
    route.el.remove();
  }
}
