// What the user's voice clicks and keys send: the debounced join with its
// watchdog, leave, mute and deafen with one state re-send, and the camera and
// screen-share toggles. The page's one VoiceTimers is shared by every handler object.
import { createLogger } from "../base/logger";
import type { RateLimiters } from "../link/rate-limiter";
import { clearOwnVoiceState, setCurrentVoiceChannel, setVoiceConnectStatus, voiceStore } from "../link/stores/voice";
import type { WsClient } from "../link/ws-client";
import {
  disableCamera,
  disableScreenshare,
  enableCamera,
  enableScreenshare,
  leaveVoice,
  setDeafened,
  setMuted,
} from "./session";

const log = createLogger("voice-callbacks");

export const VOICE_JOIN_DEBOUNCE_MS = 200;
export const VOICE_JOIN_WATCHDOG_MS = 8000;
export const VOICE_STATE_RESEND_MS = 600;

/** The session operations the actions call. */
export interface VoiceSessionOps {
  leaveVoice(sendLeave?: boolean, playSound?: boolean): void;
  setMuted(muted: boolean): void;
  setDeafened(deafened: boolean): void;
  enableCamera(): Promise<void>;
  disableCamera(): Promise<void>;
  enableScreenshare(): Promise<void>;
  disableScreenshare(): Promise<void>;
}

const session: VoiceSessionOps = {
  leaveVoice,
  setMuted,
  setDeafened,
  enableCamera,
  disableCamera,
  enableScreenshare,
  disableScreenshare,
};

type VoiceWs = Pick<WsClient, "send">;
type Timer = ReturnType<typeof setTimeout>;

/** The debounced join, its watchdog and the state re-send: one set for the page, cancelled at sign-out. */
export class VoiceTimers {
  join: Timer | null = null;
  pendingChannelId: number | null = null;
  watchdog: Timer | null = null;
  resend: Timer | null = null;

  clearWatchdog(): void {
    if (this.watchdog !== null) clearTimeout(this.watchdog);
    this.watchdog = null;
  }

  cancel(): void {
    if (this.join !== null) clearTimeout(this.join);
    this.join = null;
    this.pendingChannelId = null;
    this.clearWatchdog();
    if (this.resend !== null) clearTimeout(this.resend);
    this.resend = null;
  }
}

function leave(ws: VoiceWs, timers: VoiceTimers, ops: VoiceSessionOps, message: string): void {
  log.info(message);
  timers.cancel();
  ops.leaveVoice(false);
  clearOwnVoiceState();
  ws.send({ type: "voice_leave", payload: {} });
}

export function createVoiceJoinHandlers(
  ws: VoiceWs,
  timers: VoiceTimers,
  ops: VoiceSessionOps = session,
): { onVoiceJoin(channelId: number): void; onVoiceLeave(): void } {
  return {
    onVoiceJoin(channelId) {
      log.info("voice_switch_started", { from: voiceStore.getState().currentChannelId, to: channelId });
      setCurrentVoiceChannel(channelId);
      setVoiceConnectStatus("connecting");
      timers.pendingChannelId = channelId;
      if (timers.join !== null) clearTimeout(timers.join);
      timers.join = setTimeout(() => {
        timers.join = null;
        const id = timers.pendingChannelId;
        timers.pendingChannelId = null;
        if (id === null) return;
        log.info("voice_switch_dispatched", { channelId: id });
        ws.send({ type: "voice_join", payload: { channel_id: id } });
        timers.clearWatchdog();
        timers.watchdog = setTimeout(() => {
          timers.watchdog = null;
          const { currentChannelId, voiceConnectStatus } = voiceStore.getState();
          if (currentChannelId !== id || voiceConnectStatus !== "connecting") return;
          log.info("voice_switch_aborted", { reason: "watchdog_timeout", channelId: id });
          ops.leaveVoice(true);
          clearOwnVoiceState();
        }, VOICE_JOIN_WATCHDOG_MS);
      }, VOICE_JOIN_DEBOUNCE_MS);
    },
    onVoiceLeave() {
      leave(ws, timers, ops, "Leaving voice channel");
    },
  };
}

export interface VoiceControls {
  onDisconnect(): void;
  onMuteToggle(): void;
  onDeafenToggle(): void;
  onCameraToggle(): void;
  onScreenshareToggle(): void;
}

export function createVoiceControls(
  ws: VoiceWs,
  limiters: Pick<RateLimiters, "voiceVideo">,
  timers: VoiceTimers,
  ops: VoiceSessionOps = session,
): VoiceControls {
  const scheduleResend = (): void => {
    if (timers.resend !== null) clearTimeout(timers.resend);
    timers.resend = setTimeout(() => {
      timers.resend = null;
      const { currentChannelId, localMuted, localDeafened } = voiceStore.getState();
      if (currentChannelId === null) return;
      ws.send({ type: "voice_mute", payload: { muted: localMuted } });
      ws.send({ type: "voice_deafen", payload: { deafened: localDeafened } });
    }, VOICE_STATE_RESEND_MS);
  };
  const toggle = (on: boolean, enable: () => Promise<void>, disable: () => Promise<void>, failure: string): void => {
    if (!limiters.voiceVideo.tryConsume()) return;
    (on ? disable() : enable()).catch((error: unknown) => log.warn(failure, { error }));
  };
  return {
    onDisconnect() {
      if (voiceStore.getState().currentChannelId === null) {
        timers.cancel();
        return;
      }
      leave(ws, timers, ops, "Leaving voice channel (widget disconnect)");
    },
    onMuteToggle() {
      const { localMuted, localDeafened } = voiceStore.getState();
      if (localMuted) {
        ops.setMuted(false);
        if (localDeafened) ops.setDeafened(false);
      } else ops.setMuted(true);
      scheduleResend();
    },
    onDeafenToggle() {
      const { localMuted, localDeafened } = voiceStore.getState();
      if (localDeafened) {
        ops.setDeafened(false);
        ops.setMuted(false);
      } else {
        ops.setDeafened(true);
        if (!localMuted) ops.setMuted(true);
      }
      scheduleResend();
    },
    onCameraToggle() {
      toggle(voiceStore.getState().localCamera, ops.enableCamera, ops.disableCamera, "Camera toggle failed");
    },
    onScreenshareToggle() {
      toggle(
        voiceStore.getState().localScreenshare,
        ops.enableScreenshare,
        ops.disableScreenshare,
        "Screenshare toggle failed",
      );
    },
  };
}
