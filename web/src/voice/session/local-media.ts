// The own camera and screen share: captured by this page, published to the
// room, and stopped with nothing half-started left behind.
import { errorText } from "../../base/error-text";
import { createLogger } from "../../base/logger";
import { setLocalCamera, setLocalScreenshare } from "../../link/stores/voice";
import { getPref } from "../../presentation/prefs";
import { captureDevice, SCREEN_SHARE_AUDIO_SOURCE } from "../audio";
import {
  CAMERA_SOURCE,
  SCREEN_SHARE_SOURCE,
  type LocalMediaTrack,
  type MediaBackend,
  type MediaRoom,
} from "./media-room";
import { STREAM_QUALITY, streamQuality } from "./stream-quality";
import { errorName, VOICE_TEXTS } from "./texts";

const log = createLogger("livekitSession");

export interface LocalMediaDeps {
  backend: MediaBackend;
  room(): MediaRoom | null;
  hasWs(): boolean;
  send(type: string, payload: Record<string, unknown>): void;
  reportError(text: string): void;
  /** Rebuilds the capture graph (with the mute) after a publication. */
  afterPublish(): Promise<void>;
  mediaStream(tracks: MediaStreamTrack[]): MediaStream;
}

export class LocalMedia {
  private manualCameraTrack: LocalMediaTrack | null = null;
  private manualScreenTracks: LocalMediaTrack[] = [];

  constructor(private readonly deps: LocalMediaDeps) {}

  /** Leaving: every captured track stops. */
  stopAll(): void {
    for (const track of this.takeManualTracks()) track.stop();
  }

  /**
   * The connection was lost: the tracks published there stop, and the controls
   * and the service are told. Answers what was on, for the reconnect to start again.
   */
  dropForReconnect(): { camera: boolean; screen: boolean } {
    const camera = this.manualCameraTrack !== null;
    const screen = this.manualScreenTracks.length > 0;
    this.stopAll();
    if (camera) {
      setLocalCamera(false);
      if (this.deps.hasWs()) this.deps.send("voice_camera", { enabled: false });
    }
    if (screen) {
      setLocalScreenshare(false);
      if (this.deps.hasWs()) this.deps.send("voice_screenshare", { enabled: false });
    }
    if (camera || screen) log.info("Connection lost: camera and screen share stopped", { camera, screen });
    return { camera, screen };
  }

  private takeManualTracks(): LocalMediaTrack[] {
    const tracks = [...(this.manualCameraTrack ? [this.manualCameraTrack] : []), ...this.manualScreenTracks];
    this.manualCameraTrack = null;
    this.manualScreenTracks = [];
    return tracks;
  }

  private async unpublishAndStop(room: MediaRoom | null, tracks: LocalMediaTrack[]): Promise<void> {
    for (const track of tracks) {
      if (room) await room.localParticipant.unpublishTrack(track).catch(() => undefined);
      track.stop();
    }
  }

  private async stopManualCameraTrack(): Promise<void> {
    const track = this.manualCameraTrack;
    if (!track) return;
    this.manualCameraTrack = null;
    await this.unpublishAndStop(this.deps.room(), [track]);
  }

  private async stopManualScreenTracks(): Promise<void> {
    const tracks = this.manualScreenTracks;
    if (tracks.length === 0) return;
    this.manualScreenTracks = [];
    await this.unpublishAndStop(this.deps.room(), tracks);
  }

  /** The chosen camera under this run's id; null (the default) when none is chosen or it is not there. */
  private async cameraDevice(room: MediaRoom): Promise<string | null> {
    if (!getPref("videoInputDevice")) return null;
    const cameras = await room.listDevices("videoinput").catch(() => null);
    const { deviceId, absent } = captureDevice("videoinput", cameras);
    if (absent) log.warn("Saved camera unavailable, using default", { saved: getPref("videoInputDevice") });
    return deviceId;
  }

  async enableCamera(): Promise<void> {
    const room = this.deps.room();
    if (!room || !this.deps.hasWs()) {
      log.warn("Cannot enable camera: no active voice session");
      this.deps.reportError(VOICE_TEXTS.joinFirst);
      return;
    }
    const quality = streamQuality();
    const q = STREAM_QUALITY[quality];
    let track: LocalMediaTrack | null = null;
    let published = false;
    try {
      await this.stopManualCameraTrack();
      const deviceId = await this.cameraDevice(room);
      track = await this.deps.backend.createCameraTrack({
        resolution: q.cameraResolution,
        ...(deviceId ? { deviceId } : {}),
      });
      if (this.deps.room() !== room) throw new Error("left the voice channel while the camera started");
      this.manualCameraTrack = track;
      await room.localParticipant.publishTrack(track, {
        source: CAMERA_SOURCE,
        simulcast: q.cameraSimulcast,
        videoEncoding: { maxBitrate: q.cameraMaxBitrate, maxFramerate: q.cameraMaxFramerate },
      });
      published = true;
    } catch (error) {
      log.error("Failed to enable camera", { error: errorText(error), name: errorName(error) });
      // Nothing half-started stays behind: the camera light goes off.
      if (track) {
        if (this.manualCameraTrack === track) this.manualCameraTrack = null;
        await this.unpublishAndStop(published ? room : null, [track]);
      }
      if (this.deps.room() !== room) return;
      const name = errorName(error);
      this.deps.reportError(
        name === "NotAllowedError"
          ? VOICE_TEXTS.cameraDenied
          : name === "NotFoundError"
            ? VOICE_TEXTS.cameraNotFound
            : VOICE_TEXTS.cameraFailed,
      );
      return;
    }
    setLocalCamera(true);
    this.deps.send("voice_camera", { enabled: true });
    await this.deps.afterPublish();
    log.info("Camera enabled", { quality, maxBitrate: q.cameraMaxBitrate });
  }

  async disableCamera(): Promise<void> {
    try {
      await this.stopManualCameraTrack();
      await this.deps.room()?.localParticipant.setCameraEnabled(false);
    } catch (e) {
      log.warn("Failed to disable camera track (non-fatal)", { error: errorText(e) });
    }
    setLocalCamera(false);
    if (this.deps.hasWs()) this.deps.send("voice_camera", { enabled: false });
    log.info("Camera disabled");
  }

  async enableScreenshare(): Promise<void> {
    const room = this.deps.room();
    if (!room || !this.deps.hasWs()) {
      log.warn("Cannot enable screenshare: no active voice session");
      this.deps.reportError(VOICE_TEXTS.joinFirst);
      return;
    }
    const quality = streamQuality();
    const q = STREAM_QUALITY[quality];
    let tracks: LocalMediaTrack[] = [];
    const published: LocalMediaTrack[] = [];
    try {
      await this.stopManualScreenTracks();
      tracks = await this.deps.backend.createScreenTracks({
        audio: true,
        ...(q.screenResolution ? { resolution: q.screenResolution } : {}),
        ...(q.screenContentHint ? { contentHint: q.screenContentHint } : {}),
      });
      if (this.deps.room() !== room) throw new Error("left the voice channel while the screen capture started");
      this.manualScreenTracks = tracks;
      for (const track of tracks) {
        if (track.kind === "video") {
          await room.localParticipant.publishTrack(track, {
            source: SCREEN_SHARE_SOURCE,
            simulcast: false,
            videoEncoding: { maxBitrate: q.screenMaxBitrate, maxFramerate: q.screenMaxFramerate },
          });
        } else {
          await room.localParticipant.publishTrack(track, { source: SCREEN_SHARE_AUDIO_SOURCE, simulcast: false });
        }
        published.push(track);
      }
    } catch (error) {
      log.error("Failed to enable screenshare", { error: errorText(error), name: errorName(error) });
      if (this.manualScreenTracks === tracks) this.manualScreenTracks = [];
      await this.unpublishAndStop(room, published);
      await this.unpublishAndStop(
        null,
        tracks.filter((t) => !published.includes(t)),
      );
      if (this.deps.room() !== room) return;
      this.deps.reportError(
        errorName(error) === "NotAllowedError" ? VOICE_TEXTS.screenDenied : VOICE_TEXTS.screenFailed,
      );
      return;
    }
    setLocalScreenshare(true);
    this.deps.send("voice_screenshare", { enabled: true });
    await this.deps.afterPublish();
    log.info("Screenshare enabled", { quality, maxBitrate: q.screenMaxBitrate });
  }

  async disableScreenshare(): Promise<void> {
    try {
      await this.stopManualScreenTracks();
      await this.deps.room()?.localParticipant.setScreenShareEnabled(false);
    } catch (e) {
      log.warn("Failed to disable screenshare track (non-fatal)", { error: errorText(e) });
    }
    setLocalScreenshare(false);
    if (this.deps.hasWs()) this.deps.send("voice_screenshare", { enabled: false });
    log.info("Screenshare disabled");
  }

  private localStream(source: string): MediaStream | null {
    const track = this.deps.room()?.localParticipant.publication(source)?.track?.mediaStreamTrack;
    return track ? this.deps.mediaStream([track]) : null;
  }

  getLocalCameraStream(): MediaStream | null {
    return this.localStream(CAMERA_SOURCE);
  }

  getLocalScreenshareStream(): MediaStream | null {
    return this.localStream(SCREEN_SHARE_SOURCE);
  }

  getRemoteVideoStream(userId: number, kind: "camera" | "screenshare"): MediaStream | null {
    const room = this.deps.room();
    if (!room) return null;
    const identity = `user-${userId}`;
    if (room.localParticipant.identity === identity) return null;
    const source = kind === "camera" ? CAMERA_SOURCE : SCREEN_SHARE_SOURCE;
    for (const participant of room.remoteParticipants()) {
      if (participant.identity !== identity) continue;
      for (const publication of participant.trackPublications.values()) {
        if (publication.source === source && publication.track)
          return this.deps.mediaStream([publication.track.mediaStreamTrack]);
      }
    }
    return null;
  }
}
