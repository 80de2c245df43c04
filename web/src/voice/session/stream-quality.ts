// The stream-quality preference and what each of its values asks of capture,
// encoding and the room.
import { getPref } from "../../presentation/prefs";
import { captureProcessingPrefs } from "../audio";
import type { RoomOptions, VideoResolution } from "./media-room";

export type StreamQuality = "low" | "medium" | "high" | "source";

export interface QualitySettings {
  cameraResolution: VideoResolution;
  cameraMaxBitrate: number;
  cameraMaxFramerate: number;
  cameraSimulcast: boolean;
  /** Absent: the library's own default. */
  screenResolution?: VideoResolution;
  screenContentHint?: string;
  screenMaxBitrate: number;
  screenMaxFramerate: number;
  /** Room `adaptiveStream` and `dynacast`. */
  adaptive: boolean;
}

const r = (width: number, height: number, frameRate: number): VideoResolution => ({ width, height, frameRate });

export const STREAM_QUALITY: Readonly<Record<StreamQuality, QualitySettings>> = {
  low: {
    cameraResolution: r(640, 360, 20),
    cameraMaxBitrate: 600_000,
    cameraMaxFramerate: 15,
    cameraSimulcast: true,
    screenResolution: r(1280, 720, 5),
    screenMaxBitrate: 1_500_000,
    screenMaxFramerate: 5,
    adaptive: true,
  },
  medium: {
    cameraResolution: r(1280, 720, 30),
    cameraMaxBitrate: 1_700_000,
    cameraMaxFramerate: 30,
    cameraSimulcast: true,
    screenResolution: r(1920, 1080, 15),
    screenContentHint: "detail",
    screenMaxBitrate: 3_000_000,
    screenMaxFramerate: 15,
    adaptive: true,
  },
  high: {
    cameraResolution: r(1920, 1080, 30),
    cameraMaxBitrate: 4_000_000,
    cameraMaxFramerate: 30,
    cameraSimulcast: true,
    screenResolution: r(1920, 1080, 30),
    screenContentHint: "detail",
    screenMaxBitrate: 6_000_000,
    screenMaxFramerate: 30,
    adaptive: true,
  },
  source: {
    cameraResolution: r(1920, 1080, 30),
    cameraMaxBitrate: 8_000_000,
    cameraMaxFramerate: 30,
    cameraSimulcast: false,
    screenContentHint: "detail",
    screenMaxBitrate: 10_000_000,
    screenMaxFramerate: 30,
    adaptive: false,
  },
};

/** The stored quality; anything unknown counts as "high". */
export function streamQuality(): StreamQuality {
  const value = getPref("streamQuality");
  return value === "low" || value === "medium" || value === "source" ? value : "high";
}

export const MIC_MAX_BITRATE = 64_000;

/** The room's options from the stream quality and the capture preferences. */
export function roomOptions(): RoomOptions {
  const q = STREAM_QUALITY[streamQuality()];
  return {
    adaptiveStream: q.adaptive,
    dynacast: q.adaptive,
    // Remote audio plays through each track's own element (one route per track, on the chosen output),
    // where the echo canceller hears it.
    webAudioMix: false,
    audioCaptureDefaults: captureProcessingPrefs(),
    videoCaptureDefaults: { resolution: q.cameraResolution },
    publishDefaults: {
      audioPreset: { maxBitrate: MIC_MAX_BITRATE },
      dtx: false,
      red: true,
      videoEncoding: { maxBitrate: q.cameraMaxBitrate, maxFramerate: q.cameraMaxFramerate },
      screenShareEncoding: { maxBitrate: q.screenMaxBitrate, maxFramerate: q.screenMaxFramerate },
    },
  };
}
