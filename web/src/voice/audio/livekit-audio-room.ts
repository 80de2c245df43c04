// The audio engine's view of a livekit-client room.
import { Room, RoomEvent, Track, type LocalAudioTrack } from "livekit-client";
import type { AudioRoom, MicrophoneTrack, RemoteAudioParticipant } from "./audio-room";

export function livekitAudioRoom(room: Room): AudioRoom {
  return {
    microphoneTrack(): MicrophoneTrack | null {
      const track = room.localParticipant.getTrackPublication(Track.Source.Microphone)?.track;
      return track ? (track as LocalAudioTrack) : null;
    },
    setMicrophoneEnabled: (enabled) => room.localParticipant.setMicrophoneEnabled(enabled),
    listDevices: (kind) => Room.getLocalDevices(kind),
    switchActiveDevice: (kind, deviceId) => room.switchActiveDevice(kind, deviceId),
    remoteParticipants: (): Iterable<RemoteAudioParticipant> => room.remoteParticipants.values(),
    onAudioPlaybackChanged(listener) {
      const handler = (canPlay: boolean) => listener(canPlay);
      room.on(RoomEvent.AudioPlaybackStatusChanged, handler);
      return () => {
        room.off(RoomEvent.AudioPlaybackStatusChanged, handler);
      };
    },
  };
}
