// The own microphone in the room: published or listen-only, muted, deafened or
// held muted by a microphone test, and the per-channel bitrate it is sent at.
import { errorText } from "../../base/error-text";
import { createLogger } from "../../base/logger";
import { setListenOnly, setLocalDeafened, setLocalMuted, voiceStore } from "../../link/stores/voice";
import { getPref } from "../../presentation/prefs";
import { MICROPHONE_SOURCE, type AudioElements, type AudioPipeline } from "../audio";
import type { LocalPublication, MediaRoom } from "./media-room";
import { errorName, micFailureText, VOICE_TEXTS } from "./texts";

const log = createLogger("livekitSession");

export interface MicrophoneDeps {
  room(): MediaRoom | null;
  pipeline: AudioPipeline;
  audioElements: AudioElements;
  reportError(text: string): void;
  sounds: Record<"micMute" | "micUnmute" | "deafen" | "undeafen", () => void>;
}

export class Microphone {
  private micTestActive = false;

  constructor(private readonly deps: MicrophoneDeps) {}

  async switchToSavedDevices(room: MediaRoom): Promise<void> {
    const input = getPref("audioInputDevice");
    if (input) {
      await room
        .switchActiveDevice("audioinput", input)
        .catch((e: unknown) => log.warn("Saved input device unavailable, using default", { error: errorText(e) }));
    }
  }

  async restoreLocalVoiceState(kind: "join" | "reconnect"): Promise<void> {
    const room = this.deps.room();
    if (!room) return;
    const { localMuted, localDeafened } = voiceStore.getState();
    const muted = localMuted || localDeafened;
    try {
      await room.localParticipant.setMicrophoneEnabled(!muted);
      if (!muted) {
        log.info(
          kind === "join" ? "Published mic via LiveKit native capture" : "Auto-reconnect restored live microphone",
        );
        if (getPref("enhancedNoiseSuppression")) await this.deps.pipeline.applyNoiseSuppressor();
      }
      setListenOnly(false);
    } catch (error) {
      setListenOnly(true);
      if (kind === "reconnect") log.warn("Microphone unavailable after reconnect — listen-only", { error });
      else {
        log.warn("Microphone unavailable at join — listen-only", { error: errorText(error), name: errorName(error) });
        this.deps.reportError(micFailureText(error));
      }
    }
    if (muted) this.applyMicMuteState(true);
    this.deps.audioElements.applyRemoteAudioSubscriptionState(localDeafened);
  }

  applyMicMuteState(muted: boolean): void {
    const room = this.deps.room();
    if (!room) return;
    const track = room.localParticipant.publication(MICROPHONE_SOURCE)?.track;
    if (track) {
      this.deps.pipeline.setHardMuted(muted);
      const change = muted ? track.mute() : track.unmute();
      change.catch((e: unknown) => log.warn("Mic mute change failed", { error: errorText(e) }));
      log.info(muted ? "Mic soft-muted" : "Mic soft-unmuted");
      return;
    }
    if (muted) {
      log.info("Mic muted before publish — no-op");
      return;
    }
    room.localParticipant
      .setMicrophoneEnabled(true)
      .then(async () => {
        if (this.deps.room() !== room) return;
        await this.deps.pipeline.setupAudioPipeline();
        log.info("Mic published (first unmute)");
      })
      .catch((e: unknown) => {
        log.warn("Mic publish on first unmute failed — listen-only", { error: errorText(e) });
        if (this.deps.room() === room) setListenOnly(true);
      });
  }

  reapplyMuteGain(): void {
    const { localMuted, localDeafened } = voiceStore.getState();
    if (localMuted || localDeafened) this.applyMicMuteState(true);
  }

  setMuted(muted: boolean): void {
    const was = voiceStore.getState().localMuted;
    setLocalMuted(muted);
    if (was !== muted) (muted ? this.deps.sounds.micMute : this.deps.sounds.micUnmute)();
    this.applyMicMuteState(muted);
  }

  setDeafened(deafened: boolean): void {
    const was = voiceStore.getState().localDeafened;
    setLocalDeafened(deafened);
    if (was !== deafened) (deafened ? this.deps.sounds.deafen : this.deps.sounds.undeafen)();
    this.deps.audioElements.applyRemoteAudioSubscriptionState(deafened);
    this.applyMicMuteState(deafened || voiceStore.getState().localMuted);
  }

  setMicTestActive(active: boolean): void {
    const changed = this.micTestActive !== active;
    this.micTestActive = active;
    if (!changed || !this.deps.room()) return;
    const { localMuted, localDeafened } = voiceStore.getState();
    this.applyMicMuteState(active || localMuted || localDeafened);
  }

  async retryMicPermission(): Promise<void> {
    const room = this.deps.room();
    if (!room) return;
    try {
      await room.localParticipant.setMicrophoneEnabled(true);
      setListenOnly(false);
      setLocalMuted(false);
      log.info("Microphone permission granted — exited listen-only mode");
      await this.deps.pipeline.setupAudioPipeline();
      if (getPref("enhancedNoiseSuppression")) await this.deps.pipeline.applyNoiseSuppressor();
    } catch (error) {
      log.warn("Microphone retry failed", { error: errorText(error) });
      this.deps.reportError(VOICE_TEXTS.micStillUnavailable);
    }
  }

  async applyAudioBitrate(bitrate: number): Promise<void> {
    try {
      const sender = this.deps.room()?.microphoneSender();
      if (!sender) throw new Error("the microphone has no sender");
      const parameters = sender.getParameters();
      if (!parameters.encodings || parameters.encodings.length === 0) parameters.encodings = [{}];
      for (const encoding of parameters.encodings) encoding.maxBitrate = bitrate;
      await sender.setParameters(parameters);
      log.info("Applied per-channel audio bitrate", { bitrate });
    } catch (e) {
      log.warn("Failed to apply per-channel audio bitrate", { bitrate, error: errorText(e) });
    }
  }

  onLocalTrackPublished(publication: LocalPublication): void {
    if (publication.source !== MICROPHONE_SOURCE) return;
    const { localMuted, localDeafened } = voiceStore.getState();
    if (!localMuted && !localDeafened) return;
    this.applyMicMuteState(true);
    log.info("LocalTrackPublished: re-applied mute to mic track");
  }
}
