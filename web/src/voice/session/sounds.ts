// The interface sounds the voice session plays, replaceable in tests.
import * as uiSounds from "../ui-sounds";

export type VoiceSounds = Record<
  | "voiceJoin"
  | "voiceLeave"
  | "voiceConnectError"
  | "peerVoiceJoin"
  | "peerVoiceLeave"
  | "micMute"
  | "micUnmute"
  | "deafen"
  | "undeafen",
  () => void
>;

export const defaultSounds: VoiceSounds = {
  voiceJoin: uiSounds.playVoiceJoin,
  voiceLeave: uiSounds.playVoiceLeave,
  voiceConnectError: uiSounds.playVoiceConnectError,
  peerVoiceJoin: uiSounds.playPeerVoiceJoin,
  peerVoiceLeave: uiSounds.playPeerVoiceLeave,
  micMute: uiSounds.playMicMute,
  micUnmute: uiSounds.playMicUnmute,
  deafen: uiSounds.playDeafen,
  undeafen: uiSounds.playUndeafen,
};
