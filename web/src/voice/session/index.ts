// The page's one voice session. Other modules use only these bound operations,
// never the instance.
import { invoke } from "../../shell/core";
import { lazyBackend } from "./lazy-backend";
import { VoiceSession } from "./voice-session";

const voiceSession = new VoiceSession({
  // The engine is loaded when voice is first joined, or a camera or screen first shared.
  backend: lazyBackend(() => import("./livekit-room").then((m) => m.livekitBackend)),
  startRelay: (remoteHost) => invoke("start_livekit_proxy", { remoteHost }),
  stopRelay: () => invoke("stop_livekit_proxy"),
  checkVoiceAddress: (host, port) => invoke("check_voice_address", { host, port }),
});

const s = voiceSession;
export const setWsClient = s.setWsClient.bind(s);
export const setServerHost = s.setServerHost.bind(s);
export const setOnError = s.setOnError.bind(s);
export const setOnRemoteVideo = s.setOnRemoteVideo.bind(s);
export const setOnRemoteVideoRemoved = s.setOnRemoteVideoRemoved.bind(s);
export const clearOnRemoteVideo = s.clearOnRemoteVideo.bind(s);
export const handleVoiceToken = s.handleVoiceToken.bind(s);
export const leaveVoice = s.leaveVoice.bind(s);
export const endVoiceByService = s.endedByService.bind(s);
export const voiceCallLive = s.callLive.bind(s);
export const retryMicPermission = s.retryMicPermission.bind(s);
export const cleanupAll = s.cleanupAll.bind(s);
export const setMuted = s.setMuted.bind(s);
export const setDeafened = s.setDeafened.bind(s);
export const setMicTestActive = s.setMicTestActive.bind(s);
export const setPttActive = s.setPttActive.bind(s);
export const setPttMode = s.setPttMode.bind(s);
export const setPttKeySource = s.setPttKeySource.bind(s);
export const enableCamera = s.enableCamera.bind(s);
export const disableCamera = s.disableCamera.bind(s);
export const enableScreenshare = s.enableScreenshare.bind(s);
export const disableScreenshare = s.disableScreenshare.bind(s);
export const getLocalCameraStream = s.getLocalCameraStream.bind(s);
export const getLocalScreenshareStream = s.getLocalScreenshareStream.bind(s);
export const getRemoteVideoStream = s.getRemoteVideoStream.bind(s);
export const getRoom = s.getRoom.bind(s);
export const getSessionDebugInfo = s.getSessionDebugInfo.bind(s);

export const switchInputDevice = (deviceId: string): Promise<void> => s.deviceManager.switchInputDevice(deviceId);
export const switchOutputDevice = (deviceId: string): void => s.deviceManager.switchOutputDevice(deviceId);

const audio = s.audioElements;
export const setUserVolume = audio.setUserVolume.bind(audio);
export const getUserVolume = audio.getUserVolume.bind(audio);
export const setUserMuted = audio.setUserMuted.bind(audio);
export const getUserMuted = audio.getUserMuted.bind(audio);
export const muteScreenshareAudio = audio.muteScreenshareAudio.bind(audio);
export const setOutputVolume = audio.setOutputVolume.bind(audio);

const pipeline = s.audioPipeline;
export const setInputVolume = pipeline.setInputVolume.bind(pipeline);
export const setVoiceSensitivity = pipeline.setVoiceSensitivity.bind(pipeline);
export const setAdaptiveSensitivity = pipeline.setAdaptiveSensitivity.bind(pipeline);
export const reapplyAudioProcessing = (): Promise<void> =>
  pipeline.reapplyAudioProcessing((text) => s.reportErrorText(text));

// A debug handle for the developer tools.
const globalObject = window as unknown as { __zorvane?: Record<string, unknown> };
globalObject.__zorvane ??= {};
globalObject.__zorvane.lkDebug = getSessionDebugInfo;
