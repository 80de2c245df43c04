// What every group of frame handlers shares: the socket the frames come from, the
// calls into the features above the link, and the sign-out they all end alike.
import type { ChatMessagePayload, ServerFrames, WS_TYPES } from "../protocol";
import type { WsClient } from "../ws-client";

/** What the dispatcher needs of the WebSocket client. */
export type FrameSource = Pick<WsClient, "on" | "send" | "isReplaying">;

/** Calls into the features above the link, handed in by whoever attaches the dispatcher. */
export interface DispatcherHooks {
  notifyNewMessage(message: ChatMessagePayload): void;
  handleVoiceToken(token: string, url: string, channelId: number, directUrl: string | null | undefined): void;
  clearJoinWatchdog(): void;
  /** Leaves a joined voice channel locally, without voice_leave, before the signed-in state goes. */
  leaveVoice(): void;
  /** The service took the user out of the voice channel they are in (it restarted, or lost their connection). */
  voiceEndedByService(channelId: number): void;
  /** Whether the call's media room in this channel is connected. */
  voiceCallLive(channelId: number): boolean;
}

/** The frames the dispatcher applies: every type of `WS_TYPES`. */
export type DispatchedType = (typeof WS_TYPES)[keyof typeof WS_TYPES];
export type FrameHandlers = { [K in DispatchedType]: (payload: ServerFrames[K], id?: string) => void };
/** The handlers of some of the frame types. */
export type HandlerGroup<K extends DispatchedType> = Pick<FrameHandlers, K>;

export interface DispatchContext {
  ws: FrameSource;
  hooks: Partial<DispatcherHooks>;
  /** Leaves voice, then ends the signed-in state. */
  signOut(): void;
}

export function isAbort(error: unknown, signal: AbortSignal): boolean {
  return signal.aborted || (error as { name?: unknown } | null)?.name === "AbortError";
}
