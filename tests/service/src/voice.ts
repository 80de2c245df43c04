// Who is in which voice channel, and the media token for joining one. The service
// hands out tokens of its media server and relays that server under MEDIA_PATH on
// its own port, so a client can reach it through the service host as well.
import type { MediaServer } from "./media/server";

/** The path under which the service forwards to its media server. */
export const MEDIA_PATH = "/livekit";

export interface VoiceState {
  channel_id: number;
  user_id: number;
  username: string;
  muted: boolean;
  deafened: boolean;
  speaking: boolean;
  camera: boolean;
  screenshare: boolean;
}

export type VoiceFlag = "muted" | "deafened" | "camera" | "screenshare";

export class VoicePresence {
  private states = new Map<number, VoiceState>();
  /** Whether tokens carry the media server's own URL; without it a client goes through MEDIA_PATH. */
  offerDirectUrl = true;

  constructor(readonly media: MediaServer | null) {}

  list(): VoiceState[] {
    return [...this.states.values()].map((s) => ({ ...s }));
  }

  of(userId: number): VoiceState | undefined {
    return this.states.get(userId);
  }

  /** Puts the user in the channel; answers the channel the user left for it, if any. */
  join(userId: number, username: string, channelId: number): { state: VoiceState; left: number | null } {
    const before = this.states.get(userId);
    const state: VoiceState = {
      channel_id: channelId,
      user_id: userId,
      username,
      muted: before?.muted ?? false,
      deafened: before?.deafened ?? false,
      speaking: false,
      camera: false,
      screenshare: false,
    };
    this.states.set(userId, state);
    return { state, left: before && before.channel_id !== channelId ? before.channel_id : null };
  }

  set(userId: number, flag: VoiceFlag, on: boolean): VoiceState | undefined {
    const state = this.states.get(userId);
    if (state) state[flag] = on;
    return state;
  }

  /** Takes the user out; answers the channel it was in. */
  leave(userId: number): number | null {
    const state = this.states.get(userId);
    this.states.delete(userId);
    return state ? state.channel_id : null;
  }

  /** The `voice_token` payload for the user's channel. */
  async token(userId: number, username: string, channelId: number): Promise<Record<string, unknown>> {
    if (!this.media) throw new Error("no media server");
    const token = await this.media.token({ identity: `user-${userId}`, name: username, room: `channel-${channelId}` });
    const direct_url = this.offerDirectUrl ? this.media.url : null;
    return { token, url: MEDIA_PATH, channel_id: channelId, direct_url };
  }
}
