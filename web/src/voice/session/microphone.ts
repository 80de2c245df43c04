// The own microphone in the room: published or listen-only, muted, deafened or
// held muted by a microphone test, and the per-channel bitrate it is sent at.
import { errorText } from "../../base/error-text";
import { createLogger } from "../../base/logger";
import { setListenOnly, setLocalDeafened, setLocalMuted, voiceStore } from "../../link/stores/voice";
import { getPref } from "../../presentation/prefs";
import {
  captureDevice,
  MICROPHONE_SOURCE,
  NO_INPUT_DEVICE,
  rebindChoice,
  type AudioElements,
  type AudioPipeline,
} from "../audio";
import type { LocalPublication, MediaRoom } from "./media-room";
import { errorName, micFailureText, VOICE_TEXTS } from "./texts";

const log = createLogger("livekitSession");

export interface MicrophoneDeps {
  room(): MediaRoom | null;
  pipeline: AudioPipeline;
  audioElements: AudioElements;
  reportError(text: string): void;
  /** The per-channel bitrate of this channel, 0 for none. */
  channelBitrate(channelId: number): number;
  sounds: Record<"micMute" | "micUnmute" | "deafen" | "undeafen", () => void>;
}

export const SAVED_INPUT_UNAVAILABLE = "Saved input device unavailable, using default";

export class Microphone {
  private micTestActive = false;
  /** The channel joined or being joined, for its bitrate. */
  private channelId: number | null = null;

  constructor(private readonly deps: MicrophoneDeps) {}

  /** Muted, deafened or held muted by a microphone test. */
  private get held(): boolean {
    const { localMuted, localDeafened } = voiceStore.getState();
    return localMuted || localDeafened || this.micTestActive;
  }

  /** The saved input when the system lists it (under this run's id); null (the default) otherwise. */
  private async inputDevice(room: MediaRoom): Promise<string | null> {
    if (!getPref("audioInputDevice")) return null;
    // An unreadable list leaves the choice to the capture, which falls back by itself.
    const inputs = await room.listDevices("audioinput").catch(() => null);
    const { deviceId, absent } = captureDevice("audioinput", inputs);
    if (absent) log.warn(SAVED_INPUT_UNAVAILABLE, { saved: getPref("audioInputDevice") });
    return deviceId;
  }

  /** Remote voices go to the saved speakers under this run's id. */
  private async rebindOutput(room: MediaRoom): Promise<void> {
    if (!getPref("audioOutputDevice")) return;
    const outputs = await room.listDevices("audiooutput").catch(() => null);
    if (!outputs || this.deps.room() !== room) return;
    const state = rebindChoice("audiooutput", outputs);
    if (state.kind === "present") this.deps.audioElements.setOutputDevice(state.device.deviceId);
    else if (state.kind === "absent") log.warn("Saved output device unavailable, using default");
  }

  /**
   * Publishes the microphone with everything on it before the first sample goes
   * out: captured muted, noise suppression and the gate's graph set (the
   * publication itself sets the channel's bitrate), then unmuted unless the user holds it muted.
   */
  private async publish(room: MediaRoom): Promise<void> {
    const device = await this.inputDevice(room);
    const captured = await room.publishMicrophone(device);
    if (device && captured !== device) log.warn(SAVED_INPUT_UNAVAILABLE, { saved: device, captured });
    if (this.deps.room() !== room) return;
    const pipeline = this.deps.pipeline;
    pipeline.setHardMuted(this.held);
    if (getPref("enhancedNoiseSuppression")) await pipeline.applyNoiseSuppressor();
    if (!pipeline.isActive) await pipeline.setupAudioPipeline();
    if (this.deps.room() === room) this.applyMicMuteState(this.held);
  }

  async restoreLocalVoiceState(kind: "join" | "reconnect", channelId: number): Promise<void> {
    this.channelId = channelId;
    const room = this.deps.room();
    if (!room) return;
    const { localMuted, localDeafened } = voiceStore.getState();
    const muted = localMuted || localDeafened;
    await this.rebindOutput(room);
    try {
      // Joining muted publishes nothing: the first unmute does.
      if (!muted) {
        await this.publish(room);
        log.info(
          kind === "join" ? "Published mic via LiveKit native capture" : "Auto-reconnect restored live microphone",
        );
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
    this.deps.audioElements.applyRemoteAudioSubscriptionState(localDeafened);
  }

  applyMicMuteState(muted: boolean): void {
    const room = this.deps.room();
    if (!room) return;
    const track = room.localParticipant.publication(MICROPHONE_SOURCE)?.track;
    if (track) {
      this.deps.pipeline.setHardMuted(muted);
      const change = muted ? track.mute() : track.unmute();
      change.catch((e: unknown) => {
        log.warn("Mic mute change failed", { error: errorText(e) });
        // An unmute whose capture failed leaves the publication muted: so does the button.
        if (muted || this.deps.room() !== room) return;
        this.deps.pipeline.setHardMuted(true);
        setLocalMuted(true);
        this.deps.reportError(NO_INPUT_DEVICE);
      });
      log.info(muted ? "Mic soft-muted" : "Mic soft-unmuted");
      return;
    }
    if (muted) {
      log.info("Mic muted before publish — no-op");
      return;
    }
    this.publish(room)
      .then(() => {
        if (this.deps.room() === room) log.info("Mic published (first unmute)");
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
    const wasMuted = voiceStore.getState().localMuted;
    try {
      setLocalMuted(false);
      if (room.localParticipant.publication(MICROPHONE_SOURCE)) this.applyMicMuteState(this.held);
      else await this.publish(room);
      setListenOnly(false);
      log.info("Microphone permission granted — exited listen-only mode");
    } catch (error) {
      setLocalMuted(wasMuted);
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

  /** Every publication of the microphone (the first, and each republish by the library) gets a new sender. */
  onLocalTrackPublished(publication: LocalPublication): void {
    if (publication.source !== MICROPHONE_SOURCE) return;
    const bitrate = this.channelId === null ? 0 : this.deps.channelBitrate(this.channelId);
    if (bitrate > 0) void this.applyAudioBitrate(bitrate);
    const { localMuted, localDeafened } = voiceStore.getState();
    if (!localMuted && !localDeafened) return;
    this.applyMicMuteState(true);
    log.info("LocalTrackPublished: re-applied mute to mic track");
  }
}
