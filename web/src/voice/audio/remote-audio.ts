// Playback of what other users send: one hidden audio element per remote
// microphone track, with the master volume and per-user volume and mute, and
// screen-share audio through a gain stage of one shared audio context.
import { createLogger } from "../../base/logger";
import {
  getPref,
  PREF_DEFAULTS,
  setPref,
  USER_MUTED_DEFAULT,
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
import { quietly } from "./web-audio";

const log = createLogger("audioElements");

const SCREENSHARE_GLIDE_SECONDS = 0.01;

/** Output selection, where the engine offers it (not every engine has it on audio contexts). */
interface SinkSelectable {
  setSinkId?: (deviceId: string) => Promise<void>;
}

export interface AudioElementsDeps {
  createContext?: () => AudioContext;
}

interface PublicationInfo {
  readonly trackSid: string;
  readonly source: string;
}

interface GainStage {
  source: MediaElementAudioSourceNode;
  gain: GainNode;
}

export class AudioElements {
  private room: AudioRoom | null = null;
  private readonly remoteMicAudioElements = new Map<string, HTMLAudioElement>();
  private readonly screenshareAudioElements = new Map<number, Set<HTMLAudioElement>>();
  private readonly screenshareAudioMutedByUser = new Map<number, boolean>();
  private audioPlaybackListener: (() => void) | null = null;
  private screenshareAudioCtx: AudioContext | null = null;
  private readonly screenshareGainNodes = new Map<HTMLMediaElement, GainStage>();
  private outputVolumeMultiplier: number;
  private readonly createContext: () => AudioContext;

  constructor(deps: AudioElementsDeps = {}) {
    this.createContext = deps.createContext ?? (() => new AudioContext({ sampleRate: SAMPLE_RATE }));
    this.outputVolumeMultiplier = clamp(getPref("outputVolume", PREF_DEFAULTS.outputVolume), 0, 200) / 100;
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
        if (canPlay) this.applyAllVolumes();
      });
    }
  }

  handleTrackSubscribedAudio(
    track: RemoteAudioTrack,
    publication: PublicationInfo,
    participant: RemoteAudioParticipant,
  ): void {
    const userId = userIdFromIdentity(participant.identity);
    const el = this.attachHidden(track);
    if (publication.source === SCREEN_SHARE_AUDIO_SOURCE) {
      this.wrapScreenshareAudio(el, userId);
      let set = this.screenshareAudioElements.get(userId);
      if (!set) this.screenshareAudioElements.set(userId, (set = new Set()));
      set.add(el);
      this.sendToSavedOutput(el, "Failed to set output device on screenshare audio");
      log.info("Screenshare audio track subscribed and attached", { userId, trackSid: publication.trackSid });
      return;
    }
    const previous = this.remoteMicAudioElements.get(publication.trackSid);
    if (previous && previous !== el) previous.remove();
    this.remoteMicAudioElements.set(publication.trackSid, el);
    setParticipantVolume(participant, this.getEffectiveVolume(userId));
    this.sendToSavedOutput(el, "Failed to set output device on remote audio");
    log.info("Remote audio track subscribed and attached", { userId, trackSid: publication.trackSid });
  }

  handleTrackUnsubscribedAudio(
    track: RemoteAudioTrack,
    publication: PublicationInfo,
    participant: RemoteAudioParticipant,
  ): void {
    const userId = userIdFromIdentity(participant.identity);
    const detached = track.detach();
    if (publication.source === SCREEN_SHARE_AUDIO_SOURCE) {
      for (const el of detached) {
        this.dropGainStage(el);
        el.remove();
        for (const [owner, set] of this.screenshareAudioElements) {
          if (set.delete(el) && set.size === 0) this.screenshareAudioElements.delete(owner);
        }
      }
      log.info("Screenshare audio track unsubscribed and detached", { userId, trackSid: publication.trackSid });
      return;
    }
    for (const el of detached) el.remove();
    this.remoteMicAudioElements.get(publication.trackSid)?.remove();
    this.remoteMicAudioElements.delete(publication.trackSid);
    log.info("Remote audio track unsubscribed and detached", { userId, trackSid: publication.trackSid });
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
    if (this.room) {
      for (const participant of this.room.remoteParticipants()) {
        setParticipantVolume(participant, this.getEffectiveVolume(userIdFromIdentity(participant.identity)));
      }
    }
    for (const [userId, set] of this.screenshareAudioElements) {
      for (const el of set) this.applyScreenshareLevel(el, userId);
    }
  }

  getEffectiveVolume(userId: number): number {
    if (userId > 0 && this.getUserMuted(userId)) return 0;
    const v = userId > 0 ? this.getUserVolume(userId) : USER_VOLUME_DEFAULT;
    return Math.max(0, (v / 100) * this.outputVolumeMultiplier);
  }

  setUserVolume(userId: number, percent: number): void {
    const p = clamp(Number.isFinite(percent) ? percent : USER_VOLUME_DEFAULT, 0, 200);
    setPref(userVolumePrefName(userId), p);
    const volume = this.getUserMuted(userId) ? 0 : (p / 100) * this.outputVolumeMultiplier;
    this.forUser(userId, (participant) => setParticipantVolume(participant, volume));
  }

  getUserVolume(userId: number): number {
    return clamp(getPref(userVolumePrefName(userId), USER_VOLUME_DEFAULT), 0, 200);
  }

  setUserMuted(userId: number, muted: boolean): void {
    setPref(userMutedPrefName(userId), muted);
    const volume = this.getEffectiveVolume(userId);
    this.forUser(userId, (participant) => setParticipantVolume(participant, volume));
  }

  getUserMuted(userId: number): boolean {
    return getPref(userMutedPrefName(userId), USER_MUTED_DEFAULT);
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
    for (const el of this.screenshareAudioElements.get(userId) ?? []) this.applyScreenshareLevel(el, userId);
  }

  setScreenshareOutputSink(deviceId: string): void {
    const ctx = this.screenshareAudioCtx as (AudioContext & SinkSelectable) | null;
    if (!ctx || !deviceId || typeof ctx.setSinkId !== "function") return;
    ctx.setSinkId(deviceId).catch((e: unknown) => log.warn("Failed to set sinkId on screenshare AudioContext", e));
  }

  cleanupAllAudioElements(): void {
    for (const el of this.remoteMicAudioElements.values()) el.remove();
    for (const set of this.screenshareAudioElements.values()) {
      for (const el of set) {
        this.dropGainStage(el);
        el.remove();
      }
    }
    this.remoteMicAudioElements.clear();
    this.screenshareAudioElements.clear();
    this.screenshareAudioMutedByUser.clear();
    for (const el of [...this.screenshareGainNodes.keys()]) this.dropGainStage(el);
    const ctx = this.screenshareAudioCtx;
    this.screenshareAudioCtx = null;
    if (ctx) quietly(() => ctx.close());
  }

  private attachHidden(track: RemoteAudioTrack): HTMLAudioElement {
    for (const old of track.detach()) {
      this.dropGainStage(old);
      old.remove();
    }
    const el = document.createElement("audio");
    el.autoplay = true;
    el.style.display = "none";
    track.attach(el);
    document.body.appendChild(el);
    return el;
  }

  private forUser(userId: number, apply: (participant: RemoteAudioParticipant) => void): void {
    if (!this.room) return;
    for (const participant of this.room.remoteParticipants()) {
      if (userIdFromIdentity(participant.identity) === userId) apply(participant);
    }
  }

  private sendToSavedOutput(el: HTMLMediaElement & SinkSelectable, failure: string): void {
    const device = getPref("audioOutputDevice", PREF_DEFAULTS.audioOutputDevice);
    if (!device || typeof el.setSinkId !== "function") return;
    el.setSinkId(device).catch((e: unknown) => log.warn(failure, e));
  }

  private screenshareMuted(userId: number): boolean {
    return this.screenshareAudioMutedByUser.get(userId) ?? false;
  }

  /** The level of screen-share audio follows the master volume (up to 2×) and the per-user screen-share mute only. */
  private screenshareTarget(userId: number): number {
    return this.screenshareMuted(userId) ? 0 : this.outputVolumeMultiplier;
  }

  private ensureScreenshareContext(): AudioContext | null {
    if (this.screenshareAudioCtx) return this.screenshareAudioCtx;
    try {
      const ctx = this.createContext() as AudioContext & SinkSelectable;
      quietly(() => ctx.resume());
      const device = getPref("audioOutputDevice", PREF_DEFAULTS.audioOutputDevice);
      if (device && typeof ctx.setSinkId === "function") {
        ctx.setSinkId(device).catch((e: unknown) => log.warn("Failed to set sinkId on screenshare AudioContext", e));
      }
      this.screenshareAudioCtx = ctx;
      return ctx;
    } catch (e) {
      log.warn("Failed to create screenshare AudioContext", e);
      return null;
    }
  }

  private wrapScreenshareAudio(el: HTMLAudioElement, userId: number): void {
    const ctx = this.ensureScreenshareContext();
    if (ctx) {
      try {
        const source = ctx.createMediaElementSource(el);
        const gain = ctx.createGain();
        gain.gain.value = this.screenshareTarget(userId);
        source.connect(gain);
        gain.connect(ctx.destination);
        this.screenshareGainNodes.set(el, { source, gain });
        el.volume = 1;
        el.muted = false;
        return;
      } catch (e) {
        log.warn("Failed to wrap screenshare audio in GainNode, falling back to el.volume", e);
      }
    }
    this.applyElementLevel(el, userId);
  }

  private applyScreenshareLevel(el: HTMLMediaElement, userId: number): void {
    const stage = this.screenshareGainNodes.get(el);
    const ctx = this.screenshareAudioCtx;
    if (stage && ctx) {
      const param = stage.gain.gain;
      param.cancelScheduledValues(ctx.currentTime);
      param.setTargetAtTime(this.screenshareTarget(userId), ctx.currentTime, SCREENSHARE_GLIDE_SECONDS);
    } else {
      this.applyElementLevel(el, userId);
    }
  }

  // An element's own volume stops at 1.
  private applyElementLevel(el: HTMLMediaElement, userId: number): void {
    const muted = this.screenshareMuted(userId);
    el.muted = muted;
    el.volume = muted ? 0 : Math.min(1, this.outputVolumeMultiplier);
  }

  private dropGainStage(el: HTMLMediaElement): void {
    const stage = this.screenshareGainNodes.get(el);
    if (!stage) return;
    this.screenshareGainNodes.delete(el);
    quietly(() => stage.source.disconnect());
    quietly(() => stage.gain.disconnect());
  }
}

/** Volumes above 1 work while the room mixes through Web Audio; where refused, 1 is used. */
function setParticipantVolume(participant: RemoteAudioParticipant, volume: number): void {
  try {
    participant.setVolume(volume);
  } catch {
    try {
      participant.setVolume(Math.min(1, volume));
    } catch (e) {
      log.warn("Failed to set participant volume", e);
    }
  }
}
