// The voice feature as the workspace sees it: the voice pane's microphone test
// and calibration, the video tracks the grid shows, and the interface sounds.
// The session itself is handed in by main.ts.
export { CALIBRATION_FFT_SIZE, VoiceCalibrator } from "./audio/calibrator";
export {
  isRealDevice,
  readChoice,
  rebindChoice,
  storeChoice,
  type ChoiceKind,
  type DeviceChoice,
} from "./audio/device-choice";
export { MAX_RMS_THRESHOLD } from "./audio/gate";
export { MicTest, type MicTestMode } from "./audio/mic-test";
export { MAX_PLAYBACK_VOLUME } from "./audio/remote-audio";
export { createAudioOutput, type AudioOutput } from "./audio/output";
export { browserAudio, quietly, type AudioEnvironment } from "./audio/web-audio";
export {
  videoTrackKey,
  type Detach,
  type UserAudioControls,
  type VideoKind,
  type VideoTracks,
} from "./session/video-track-types";
export { previewSound } from "./ui-sounds";
