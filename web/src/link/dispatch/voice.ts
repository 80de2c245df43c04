// Voice frames: who is in which voice channel, the user's own voice state, and the
// token that lets the user into the media server.
import { createLogger } from "../../base/logger";
import { WS_TYPES } from "../protocol";
import * as stores from "../stores";
import type { DispatchContext, HandlerGroup } from "./context";

export const VOICE_CORRECTION_INTERVAL_MS = 1500;

const log = createLogger("dispatcher");

type VoiceFrame =
  | typeof WS_TYPES.VOICE_STATE
  | typeof WS_TYPES.VOICE_LEAVE
  | typeof WS_TYPES.VOICE_CONFIG
  | typeof WS_TYPES.VOICE_SPEAKERS
  | typeof WS_TYPES.VOICE_TOKEN;

export function voiceHandlers({ ws, hooks }: DispatchContext): HandlerGroup<VoiceFrame> {
  let nextCorrectionAt = 0;
  return {
    [WS_TYPES.VOICE_STATE](p) {
      stores.upsertVoiceUser(p);
      if (p.user_id !== stores.ownUserId()) return;
      stores.setCurrentVoiceChannel(p.channel_id);
      const { localMuted, localDeafened } = stores.voiceStore.getState();
      const muteDiffers = Boolean(p.muted) !== localMuted;
      const deafenDiffers = Boolean(p.deafened) !== localDeafened;
      const now = Date.now();
      if ((!muteDiffers && !deafenDiffers) || now < nextCorrectionAt) return;
      // The local choice wins over the server's record.
      nextCorrectionAt = now + VOICE_CORRECTION_INTERVAL_MS;
      if (muteDiffers) ws.send({ type: "voice_mute", payload: { muted: localMuted } });
      if (deafenDiffers) ws.send({ type: "voice_deafen", payload: { deafened: localDeafened } });
    },

    [WS_TYPES.VOICE_LEAVE](p) {
      stores.removeVoiceUser(p);
      if (p.user_id !== stores.ownUserId()) return;
      // The leave of the channel a switch leaves changes nothing of the call in the new one;
      // out of the channel the user is in, the call ends with it.
      if (stores.voiceStore.getState().currentChannelId !== p.channel_id) return;
      // The service drops the own voice state when the chat link closes and replays that
      // leave on the new link: a call whose media room lives on is re-joined at the service
      // (the ready frame sends voice_join), not ended.
      if (ws.isReplaying() && hooks.voiceCallLive?.(p.channel_id)) {
        log.info("Replayed own voice leave while the call lives — re-joining", { channelId: p.channel_id });
        return;
      }
      stores.clearOwnVoiceState();
      hooks.voiceEndedByService?.(p.channel_id);
    },

    [WS_TYPES.VOICE_CONFIG](p) {
      stores.setVoiceConfig(p);
    },

    [WS_TYPES.VOICE_SPEAKERS](p) {
      stores.applyVoiceSpeakers(p);
    },

    [WS_TYPES.VOICE_TOKEN](p) {
      hooks.clearJoinWatchdog?.();
      hooks.handleVoiceToken?.(p.token, p.url, p.channel_id, p.direct_url);
    },
  };
}
