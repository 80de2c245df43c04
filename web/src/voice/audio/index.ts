// The audio engine as the rest of the page sees it. The voice session owns one
// AudioPipeline, one AudioElements and one DeviceManager and points them at its
// room through `AudioRoom` (the session's media room is one);
// the voice pane uses MicTest and VoiceCalibrator.
export { AudioPipeline, AUDIO_SETTINGS_FAILED, captureProcessingPrefs, PIPELINE_FAILED } from "./audio-pipeline";
export {
  MICROPHONE_SOURCE,
  SCREEN_SHARE_AUDIO_SOURCE,
  userIdFromIdentity,
  type AudioDeviceKind,
  type AudioRoom,
  type AudioTrackProcessor,
  type CaptureOptions,
  type CaptureProcessing,
  type MicrophoneSender,
  type MicrophoneTrack,
  type RemoteAudioParticipant,
  type RemoteAudioPublication,
  type RemoteAudioTrack,
} from "./audio-room";
export {
  AutoCalibration,
  CALIBRATION_FFT_SIZE,
  needsAutoCalibration,
  VoiceCalibrator,
  type CalibrationPhase,
  type CalibrationResult,
} from "./calibrator";
export {
  captureDevice,
  findChosen,
  isRealDevice,
  readChoice,
  rebindChoice,
  storeChoice,
  type ChoiceKind,
  type ChoiceState,
  type DeviceChoice,
  type ListedDevice,
} from "./device-choice";
export { DeviceManager, INPUT_FELL_BACK, NO_INPUT_DEVICE } from "./device-manager";
export {
  DEFAULT_ADAPTIVE_MARGIN,
  DEFAULT_VOICE_SENSITIVITY,
  MAX_RMS_THRESHOLD,
  sensitivityToThreshold,
  SPEAKING_HOLD_MS,
} from "./gate";
export { MIC_TEST_MAX_MS, MicTest, type MicTestEvents, type MicTestMode } from "./mic-test";
export { createNoiseSuppressor, NoiseSuppressor } from "./noise-suppressor";
export { AudioElements } from "./remote-audio";
