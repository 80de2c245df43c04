// Joining a room and keeping it: tries, a switch that supersedes a join, the
// automatic reconnect after an unexpected loss (or a media path dead too long),
// and the token refresh. Joins, reconnects and leaves interleave at every await;
// the one `phase` value says which of them owns the room, and a flow that no
// longer owns it gives up.
import { errorText } from "../../base/error-text";
import { createLogger } from "../../base/logger";
import { clearOwnVoiceState, setVoiceConnectStatus } from "../../link/stores/voice";
import type { MediaRoom } from "./media-room";
import { PATH_POLL_MS, PATH_SILENCE_MS, pathSample, PathWatch, type PathSample, type PathVerdict } from "./media-path";

const log = createLogger("livekitSession");

export const CONNECT_TRIES = 3;
export const CONNECT_RETRY_DELAY_MS = 2000;
export const AUTO_RECONNECT_ATTEMPTS = 2;
export const AUTO_RECONNECT_DELAY_MS = 3000;
export const TOKEN_REFRESH_MS = 1380 * 60 * 1000;
/** How long, after the library recovered a room by itself, the server has to show it still holds the own tracks. */
export const PUBLICATION_CHECK_MS = 5000;
const PUBLICATION_POLL_MS = 250;

export interface JoinRequest {
  token: string;
  url: string;
  channelId: number;
  directUrl?: string | null;
}

/** Where the session is connected, kept for a reconnect. */
interface Target {
  channelId: number;
  token: string;
  url: string;
  directUrl: string | null | undefined;
}

/**
 * The library lost the connected room's media path and recovers it by itself. A
 * server that restarted may take the resume of a session it no longer holds: the
 * call counts as back only once the server's account, newer than `since`, lists
 * every own publication.
 */
interface Recovery {
  since: number;
  poll: ReturnType<typeof setInterval> | null;
  deadline: ReturnType<typeof setTimeout> | null;
}

/** Readings of the connected room's media path, whether or not the library sees it. */
interface PathCheck {
  watch: PathWatch;
  poll: ReturnType<typeof setInterval>;
  /** Nothing has arrived for a while: the call shows it is not connected. */
  silent: boolean;
  reading: boolean;
}

/** The room's transports now; null when they cannot be read. */
async function readPath(room: MediaRoom): Promise<PathSample | null> {
  try {
    const { publisher, subscriber } = room.peerConnections();
    const pcs = [publisher, subscriber].filter((pc) => pc !== undefined);
    return pathSample(await Promise.all(pcs.map((pc) => pc.getStats().catch(() => null))));
  } catch {
    return null;
  }
}

/** A joining or reconnecting phase is a fresh object each time: work holding one
 *  compares it with the current phase to see it was replaced. */
export type Phase =
  | { kind: "idle" }
  | {
      kind: "joining";
      channelId: number;
      pending: JoinRequest | null;
      /** The room once connected, and whether it went away during the set-up after that. */
      connected: MediaRoom | null;
      lost: boolean;
    }
  | {
      kind: "connected";
      target: Target;
      refresh: ReturnType<typeof setTimeout> | null;
      recovery: Recovery | null;
      path: PathCheck | null;
    }
  | { kind: "reconnecting"; target: Target; abort: AbortController };

export type PhaseKind = Phase["kind"];

/** What the connection asks of the session around it. */
export interface JoinHost {
  readonly room: MediaRoom | null;
  createRoom(): MediaRoom;
  discardRoom(room: MediaRoom, failure?: string): void;
  resolveUrl(url: string, directUrl?: string | null): Promise<string>;
  /** The microphone after a connect: published with its device, bitrate, graph and mute, or not while muted. */
  restoreLocalVoiceState(kind: "join" | "reconnect", channelId: number): Promise<void>;
  /** A join completed: sound, calibration. */
  joined(channelId: number, elapsedMs: number): void;
  joinFailed(reported: boolean): void;
  /** Drops what the lost room played and captured, before reconnecting. */
  dropMedia(): void;
  leave(sendLeave: boolean, playSound?: boolean): void;
  reportError(text: string): void;
  logIce(room: MediaRoom): void;
  sendRefresh(): boolean;
  now(): number;
}

export const LOST_DISCONNECTED = "Voice connection lost — disconnected";
export const LOST_RECONNECT_FAILED = "Voice connection lost — failed to reconnect";
export const JOIN_FAILED = "Failed to join voice — connection error";

/** The server's account came after the loss and lists every track this page publishes. */
function serverHoldsPublications(room: MediaRoom, since: number): boolean {
  const view = room.serverView();
  if (!view || view.stamp <= since) return false;
  const held = new Set(view.trackSids);
  return room.localParticipant.publications().every((p) => !p.trackSid || held.has(p.trackSid));
}

function stopChecking(recovery: Recovery): void {
  if (recovery.poll !== null) clearInterval(recovery.poll);
  if (recovery.deadline !== null) clearTimeout(recovery.deadline);
  recovery.poll = null;
  recovery.deadline = null;
}

/** Waits, or ends early when the signal aborts. */
function delay(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const timer = setTimeout(done, ms);
    function done(): void {
      clearTimeout(timer);
      signal?.removeEventListener("abort", done);
      resolve();
    }
    signal?.addEventListener("abort", done);
  });
}

export class VoiceConnection {
  private phase: Phase = { kind: "idle" };

  constructor(private readonly host: JoinHost) {}

  get kind(): PhaseKind {
    return this.phase.kind;
  }

  /** The channel the session is in or reconnecting to. */
  get channelId(): number | null {
    const p = this.phase;
    return p.kind === "connected" || p.kind === "reconnecting" ? p.target.channelId : null;
  }

  /** The channel the session is joining, in or reconnecting to. */
  get anyChannelId(): number | null {
    return this.phase.kind === "joining" ? this.phase.channelId : this.channelId;
  }

  private enter(phase: Phase): void {
    if (this.phase.kind === "connected") {
      if (this.phase.refresh !== null) clearTimeout(this.phase.refresh);
      if (this.phase.recovery) stopChecking(this.phase.recovery);
      if (this.phase.path) clearInterval(this.phase.path.poll);
    }
    this.phase = phase;
  }

  private enterConnected(target: Target, room: MediaRoom): void {
    const p: Extract<Phase, { kind: "connected" }> = {
      kind: "connected",
      target,
      refresh: null,
      recovery: null,
      path: null,
    };
    this.enter(p);
    const path: PathCheck = {
      watch: new PathWatch(),
      poll: setInterval(() => void read(), PATH_POLL_MS),
      silent: false,
      reading: false,
    };
    const read = async (): Promise<void> => {
      if (path.reading) return;
      path.reading = true;
      const sample = await readPath(room);
      path.reading = false;
      if (!sample || this.phase !== p || this.host.room !== room) return;
      this.notePath(p, room, path.watch.note(sample, this.host.now()));
    };
    p.path = path;
  }

  /** Connected only while neither the library nor the path's readings say otherwise. */
  private showStatus(p: Extract<Phase, { kind: "connected" }>): void {
    setVoiceConnectStatus(p.recovery || p.path?.silent ? "retrying" : "connected");
  }

  private notePath(p: Extract<Phase, { kind: "connected" }>, room: MediaRoom, verdict: PathVerdict): void {
    const path = p.path!;
    if (verdict === "gone") {
      // The library has not brought it back (or not noticed): a new connection of our own.
      log.warn("Voice media path dead — reconnecting", { recovering: p.recovery !== null });
      this.onDisconnected(room, false);
      return;
    }
    const silent = verdict === "silent";
    if (silent === path.silent) return;
    path.silent = silent;
    if (silent) log.warn("Voice media path silent — nothing received", { forMs: PATH_SILENCE_MS });
    else log.info("Voice media path carries again");
    this.showStatus(p);
  }

  async handleVoiceToken(request: JoinRequest): Promise<void> {
    const p = this.phase;
    const room = this.host.room;
    if (p.kind === "connected" && room && p.target.channelId === request.channelId && room.state === "connected") {
      if (request.token) p.target.token = request.token;
      this.startTokenRefreshTimer();
      // A join of the channel the room is in (e.g. after the service restarted) answers here: it is connected,
      // unless its media path says otherwise.
      this.showStatus(p);
      log.info("Voice token refreshed, timer restarted");
      return;
    }
    if (p.kind === "joining") {
      const replaced = p.pending;
      p.pending = request;
      if (replaced && replaced.channelId !== request.channelId)
        log.info("voice_switch_superseded", { from: replaced.channelId, to: request.channelId });
      else
        log.warn("handleVoiceToken: already connecting, queued latest join request", { channelId: request.channelId });
      return;
    }
    if (room) this.host.leave(false);
    await this.join(request);
  }

  private async join({ token, url, channelId, directUrl }: JoinRequest): Promise<void> {
    const phase: Extract<Phase, { kind: "joining" }> = {
      kind: "joining",
      channelId,
      pending: null,
      connected: null,
      lost: false,
    };
    this.enter(phase);
    setVoiceConnectStatus("connecting");
    const started = this.host.now();
    const stale = (): boolean =>
      this.phase !== phase || (phase.pending !== null && phase.pending.channelId !== channelId);
    const abort = (room: MediaRoom | null, reason: string, data: Record<string, unknown> = {}): void => {
      log.info("voice_switch_aborted", { reason, channelId, ...data });
      if (room) this.host.discardRoom(room);
    };
    let resolvedUrl = url;
    try {
      let room = this.host.createRoom();
      resolvedUrl = await this.host.resolveUrl(url, directUrl);
      if (stale()) return abort(room, "stale_before_connect");
      for (let tryNo = 1; ; tryNo++) {
        if (stale()) return abort(room, "stale_in_retry_loop", { attempt: tryNo });
        if (!this.host.room) return abort(null, "room_null_in_retry_loop", { attempt: tryNo });
        try {
          await room.connect(resolvedUrl, token);
        } catch (error) {
          if (stale()) return abort(room, "stale_connect_rejected", { attempt: tryNo });
          if (tryNo >= CONNECT_TRIES) throw error;
          // Still "connecting": there was no connection to get back yet.
          log.warn("LiveKit connect failed, retrying", {
            attempt: tryNo,
            maxRetries: CONNECT_TRIES,
            url: resolvedUrl,
            error: errorText(error),
          });
          await delay(CONNECT_RETRY_DELAY_MS);
          if (stale()) return abort(room, "stale_during_retry_delay", { attempt: tryNo });
          if (!this.host.room) throw error;
          this.host.discardRoom(room);
          room = this.host.createRoom();
          continue;
        }
        if (stale()) return abort(room, "stale_after_connect", { queuedChannelId: phase.pending?.channelId ?? null });
        if (phase.pending?.channelId === channelId) {
          phase.pending = null;
          log.info("voice_switch_dedup", { channelId });
        }
        break;
      }

      phase.connected = room;
      log.info("Connected to LiveKit room", { channelId, url: resolvedUrl });
      this.host.logIce(room);
      room.startAudio().catch(() => log.info("Optimistic startAudio failed — waiting for user gesture"));
      await this.host.restoreLocalVoiceState("join", channelId);
      if (stale()) return abort(room, "stale_after_mic_restore");
      this.enterConnected({ channelId, token, url, directUrl }, room);
      this.startTokenRefreshTimer();
      setVoiceConnectStatus("connected");
      this.host.joined(channelId, this.host.now() - started);
      // Lost while it was being set up: recover as from any other loss.
      if (phase.lost) this.onDisconnected(room, false);
    } catch (error) {
      log.error("Failed to connect to LiveKit", { url: resolvedUrl, error: errorText(error) });
      const reported = this.host.room !== null;
      if (reported) this.host.reportError(JOIN_FAILED);
      this.host.joinFailed(reported);
      // Out of the channel, visibly, and the service told (it lists the user there since voice_join);
      // a join a leave already ended has nothing left to undo.
      this.host.leave(reported, false);
      if (reported) clearOwnVoiceState();
    } finally {
      const next = phase.pending;
      if (this.phase === phase) this.enter({ kind: "idle" });
      if (next) void this.handleVoiceToken(next);
    }
  }

  /**
   * The library lost the connected room's media path and is recovering it by
   * itself: the call says so until it is back.
   */
  onMediaLost(room: MediaRoom): void {
    const p = this.phase;
    if (p.kind !== "connected" || this.host.room !== room) return;
    log.warn("Voice media path lost — the media library is reconnecting");
    if (p.recovery) stopChecking(p.recovery);
    else p.recovery = { since: room.serverView()?.stamp ?? 0, poll: null, deadline: null };
    setVoiceConnectStatus("retrying");
  }

  /** The library says the room is back: connected once the server shows it still holds the own tracks, else reconnected afresh. */
  onMediaBack(room: MediaRoom): void {
    const p = this.phase;
    if (p.kind !== "connected" || this.host.room !== room) return;
    const recovery = p.recovery;
    if (!recovery) return this.showStatus(p);
    const confirm = (): boolean => {
      if (this.phase !== p || !serverHoldsPublications(room, recovery.since)) return false;
      stopChecking(recovery);
      p.recovery = null;
      log.info("Media server holds the own publications after the room's recovery");
      this.showStatus(p);
      return true;
    };
    if (confirm() || recovery.deadline !== null) return;
    recovery.poll = setInterval(confirm, PUBLICATION_POLL_MS);
    recovery.deadline = setTimeout(() => {
      stopChecking(recovery);
      if (this.phase !== p || this.host.room !== room) return;
      log.warn("Media server no longer holds the own publications — reconnecting afresh", {
        published: room.localParticipant.publications().map((pub) => pub.trackSid),
        held: room.serverView()?.trackSids ?? null,
      });
      this.onDisconnected(room, false);
    }, PUBLICATION_CHECK_MS);
  }

  /** The room went away; a loss not asked for is reconnected when there is somewhere to go. */
  onDisconnected(room: MediaRoom, clientInitiated: boolean): void {
    const p = this.phase;
    if (p.kind === "joining") {
      if (p.connected === room && !clientInitiated) {
        p.lost = true;
        log.warn("Voice room lost during set-up — reconnecting once it is done");
      } else log.info("Disconnect during initial connect — deferring to retry loop");
      return;
    }
    // A reconnect in progress owns its rooms' failures.
    if (p.kind === "reconnecting") return;
    if (!clientInitiated && p.kind === "connected") {
      this.host.dropMedia();
      this.host.discardRoom(room, "Failed to disconnect stale room");
      const next = { kind: "reconnecting" as const, target: p.target, abort: new AbortController() };
      this.enter(next);
      void this.reconnect(next);
      return;
    }
    this.host.leave(false);
    clearOwnVoiceState();
    if (!clientInitiated) this.host.reportError(LOST_DISCONNECTED);
  }

  private async reconnect(phase: Extract<Phase, { kind: "reconnecting" }>): Promise<void> {
    const { token, url, channelId, directUrl } = phase.target;
    setVoiceConnectStatus("retrying");
    const abandoned = (): boolean => phase.abort.signal.aborted || this.phase !== phase;
    const quit = (room: MediaRoom | null): void => {
      log.info("Auto-reconnect aborted — user left, channel changed, or superseded");
      if (room) this.host.discardRoom(room);
    };
    for (let n = 1; n <= AUTO_RECONNECT_ATTEMPTS; n++) {
      log.info("Auto-reconnect attempt", { attempt: n, maxAttempts: AUTO_RECONNECT_ATTEMPTS });
      await delay(AUTO_RECONNECT_DELAY_MS, phase.abort.signal);
      if (abandoned()) return quit(null);
      const room = this.host.createRoom();
      let resolved = url;
      try {
        resolved = await this.host.resolveUrl(url, directUrl);
        if (abandoned()) return quit(room);
        await room.connect(resolved, token);
        if (abandoned()) return quit(room);
      } catch (error) {
        if (abandoned()) return quit(room);
        log.warn("Auto-reconnect failed", { attempt: n, url: resolved, error: errorText(error) });
        this.host.discardRoom(room);
        continue;
      }
      log.info("Auto-reconnect succeeded", { attempt: n, channelId, url: resolved });
      this.host.logIce(room);
      room.startAudio().catch(() => log.info("Optimistic startAudio failed — waiting for user gesture"));
      await this.host.restoreLocalVoiceState("reconnect", channelId);
      if (abandoned()) return quit(room);
      this.enterConnected(phase.target, room);
      this.startTokenRefreshTimer();
      setVoiceConnectStatus("connected");
      this.requestTokenRefresh();
      return;
    }
    log.warn("Auto-reconnect exhausted all attempts, giving up");
    this.host.leave(true);
    clearOwnVoiceState();
    this.host.reportError(LOST_RECONNECT_FAILED);
  }

  /** Leaving: every flow in progress gives up, the refresh timer stops. */
  reset(): void {
    if (this.phase.kind === "reconnecting") this.phase.abort.abort();
    // A join queued behind the one in progress goes too.
    if (this.phase.kind === "joining") this.phase.pending = null;
    this.enter({ kind: "idle" });
  }

  private startTokenRefreshTimer(): void {
    const p = this.phase;
    if (p.kind !== "connected") return;
    if (p.refresh !== null) clearTimeout(p.refresh);
    p.refresh = setTimeout(() => {
      p.refresh = null;
      this.requestTokenRefresh();
    }, TOKEN_REFRESH_MS);
    log.info("Token refresh timer started", { refreshInMs: TOKEN_REFRESH_MS });
  }

  private requestTokenRefresh(): void {
    if (!this.host.room || !this.host.sendRefresh()) {
      log.info("Skipping token refresh — no active session");
      return;
    }
    log.info("Requesting voice token refresh");
  }
}
