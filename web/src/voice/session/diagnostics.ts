// What the call looks like from inside, for the log and the Logs tab: the ICE
// state of the room's two peer connections and a snapshot of the session.
import { errorText } from "../../base/error-text";
import { createLogger } from "../../base/logger";
import { userIdFromIdentity, type AudioElements, type AudioPipeline } from "../audio";
import type { MediaRoom, PeerConnectionInfo } from "./media-room";

const log = createLogger("livekitSession");

function peerConnections(room: MediaRoom): [string, PeerConnectionInfo][] {
  const { subscriber, publisher } = room.peerConnections();
  const list: [string, PeerConnectionInfo][] = [];
  if (subscriber) list.push(["subscriber", subscriber]);
  if (publisher) list.push(["publisher", publisher]);
  return list;
}

export async function logIceConnectionInfo(room: MediaRoom): Promise<void> {
  try {
    for (const [label, pc] of peerConnections(room)) {
      log.info(`ICE ${label} connection state`, {
        iceConnectionState: pc.iceConnectionState,
        iceGatheringState: pc.iceGatheringState,
        connectionState: pc.connectionState,
        signalingState: pc.signalingState,
      });
      const stats = new Map<string, Record<string, unknown>>();
      (await pc.getStats()).forEach((value: Record<string, unknown>, key: string) => stats.set(key, value));
      for (const entry of stats.values()) {
        if (entry.type !== "candidate-pair" || entry.state !== "succeeded") continue;
        const local = stats.get(String(entry.localCandidateId));
        const remote = stats.get(String(entry.remoteCandidateId));
        log.info(`ICE ${label} selected candidate pair`, {
          localType: local?.candidateType ?? "unknown",
          remoteType: remote?.candidateType ?? "unknown",
          localProtocol: local?.protocol ?? "unknown",
        });
      }
    }
  } catch (e) {
    log.debug("ICE diagnostics unavailable", { error: errorText(e) });
  }
}

export function sessionDebugInfo(
  room: MediaRoom | null,
  currentChannelId: number | null,
  pipeline: AudioPipeline,
  audio: AudioElements,
): Record<string, unknown> {
  if (!room) return { hasRoom: false, hasRNNoiseProcessor: false, currentChannelId };
  let iceConnectionState: Record<string, unknown> | null = null;
  try {
    const entries = peerConnections(room);
    iceConnectionState = {};
    for (const [label, pc] of entries)
      iceConnectionState[label] = { iceConnectionState: pc.iceConnectionState, connectionState: pc.connectionState };
  } catch {
    iceConnectionState = null;
  }
  return {
    hasRoom: true,
    roomName: room.name,
    roomState: room.state,
    hasRNNoiseProcessor: room.hasMicrophoneProcessor(),
    currentChannelId,
    outputVolumeMultiplier: audio.outputMultiplier,
    audioPipelineActive: pipeline.isActive,
    audioPipelineGain: pipeline.gainValue,
    audioPipelineCtxState: pipeline.ctxState,
    // What the microphone's sender carries: the gated graph, or the capture as it is.
    audioPipelineOnSender: pipeline.outputTrack !== null && room.microphoneSender()?.track === pipeline.outputTrack,
    vadGated: pipeline.isVadGated,
    currentInputGain: pipeline.inputGain,
    localParticipant: room.localParticipant.identity,
    localTracks: room.localParticipant.publications().map((p) => ({
      sid: p.trackSid,
      source: p.source,
      kind: p.kind,
      isMuted: p.isMuted,
    })),
    remoteParticipants: [...room.remoteParticipants()].map((p) => {
      const userId = userIdFromIdentity(p.identity);
      return {
        identity: p.identity,
        userId,
        effectiveVolume: audio.getEffectiveVolume(userId),
        tracks: [...p.trackPublications.values()].map((t) => ({
          sid: t.trackSid,
          source: t.source,
          kind: t.kind,
          subscribed: t.isSubscribed,
          enabled: t.isEnabled,
        })),
      };
    }),
    iceConnectionState,
  };
}
