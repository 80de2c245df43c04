// Runs inside the real client: the local microphone track of a voice call as
// the audio engine sees it, over a stand-in sender that keeps the tracks the
// engine hands it.
export function localMicTrack(mic: MediaStreamTrack, sent: MediaStreamTrack[] = []) {
  return {
    mediaStreamTrack: mic,
    constraints: mic.getConstraints(),
    sender: { replaceTrack: async (t: MediaStreamTrack) => void sent.push(t) },
    getProcessor: () => undefined,
    setProcessor: async () => undefined,
    stopProcessor: async () => undefined,
    restartTrack: async () => undefined,
  };
}
