// What the voice widget shows, derived from the stores without the DOM, so the
// view only patches from it.
import type { VoiceState } from "../../link/stores/voice";
import type { TranslationKey } from "../../presentation/i18n";

/** The widget's phase: hidden outside a channel, pending while joining or retrying. */
export type WidgetPhase = "hidden" | "connecting" | "retrying" | "connected";

export type ToggleFlag = "localMuted" | "localDeafened" | "localCamera" | "localScreenshare";

export interface WidgetModel {
  phase: WidgetPhase;
  /** The channel's name, or null for the fallback label. */
  channelName: string | null;
  toggles: Readonly<Record<ToggleFlag, boolean>>;
  listenOnly: boolean;
}

export function widgetPhase(s: VoiceState): WidgetPhase {
  if (s.currentChannelId === null) return "hidden";
  if (s.voiceConnectStatus === "connecting" || s.voiceConnectStatus === "retrying") return s.voiceConnectStatus;
  return "connected";
}

export const isPending = (phase: WidgetPhase): boolean => phase === "connecting" || phase === "retrying";

export function widgetModel(s: VoiceState, channelName: (id: number) => string | undefined): WidgetModel {
  return {
    phase: widgetPhase(s),
    channelName: s.currentChannelId === null ? null : channelName(s.currentChannelId) || null,
    toggles: {
      localMuted: s.localMuted,
      localDeafened: s.localDeafened,
      localCamera: s.localCamera,
      localScreenshare: s.localScreenshare,
    },
    listenOnly: s.listenOnly,
  };
}

/** The status line's text key for a shown phase. */
export function statusKey(phase: WidgetPhase): TranslationKey {
  if (phase === "connecting") return "voice_widget.connecting";
  if (phase === "retrying") return "voice_widget.reconnecting";
  return "voice_widget.connected";
}
