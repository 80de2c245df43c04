// The service's WebSocket at /api/v1/ws: authentication, sequence numbers with
// replay after `last_seq`, acknowledgements, broadcasts, and the faults tests ask for.
import { randomUUID } from "node:crypto";
import type { IncomingMessage } from "node:http";
import type { Duplex } from "node:stream";
import { WebSocket, WebSocketServer, type RawData } from "ws";
import { DEFAULT_SERVER_ID, type ServiceData, type User } from "./data";
import { ReplayLog } from "./replay-log";
import type { Sessions } from "./sessions";
import { VoicePresence, type VoiceFlag } from "./voice";

export { REPLAY_LOG_LIMIT } from "./replay-log";

export const WS_PATH = "/api/v1/ws";
export const DEFAULT_OVERSIZE = 1048577;

export interface FrameRecord {
  at: number;
  connection: number;
  type: string;
  frame: Record<string, unknown>;
}

export interface ConnectionInfo {
  id: number;
  userId: number | null;
  authenticated: boolean;
  lastSeqAtAuth: number | null;
}

export type FaultKind =
  "close" | "reset" | "end" | "ping" | "pong" | "binary" | "oversize" | "stop-reading" | "resume-reading";

export interface FaultOptions {
  /** One connection by id; every open connection when absent. */
  connection?: number;
  code?: number;
  reason?: string;
  /** Characters of the oversize text. */
  size?: number;
}

export interface AckMode {
  /** Wait this long before acknowledging a chat_send. */
  delayMs?: number;
  /** Never acknowledge (the message is still stored and broadcast). */
  drop?: boolean;
}

export interface AuthMode {
  /** Answer every auth with auth_error carrying this text. */
  reject?: string;
  /** Wait this long before answering auth. */
  delayMs?: number;
}

interface Connection {
  id: number;
  ws: WebSocket;
  /** The TCP socket under TLS, for a reset. */
  raw: Duplex | undefined;
  user: User | null;
  lastSeqAtAuth: number | null;
  authTimer: NodeJS.Timeout | null;
}

export class SocketHub {
  readonly wss = new WebSocketServer({ noServer: true, maxPayload: 16 * 1024 * 1024 });
  readonly frames: FrameRecord[] = [];
  ack: AckMode = {};
  auth: AuthMode = {};
  /** Send every replayed frame twice, as a service that repeats itself would. */
  duplicateReplay = false;
  /** Hold the upgrade request: TLS completes, the WebSocket handshake never does. */
  hangUpgrade = false;
  motd = "Welcome to the Zorvane stand-in";
  /** The service's name is its default server's: one name, whichever the page reads. */
  get serverName(): string {
    return this.data.servers.get(DEFAULT_SERVER_ID)?.name ?? "";
  }
  /** Voice channels' members; without a media server voice requests answer VOICE_ERROR. */
  voice = new VoicePresence(null);

  private connections = new Map<number, Connection>();
  private nextConnection = 1;
  private timers = new Set<NodeJS.Timeout>();
  private held = new Set<Duplex>();
  private frameWaiters = new Set<() => void>();

  constructor(
    private data: ServiceData,
    private sessions: Sessions,
    private rawSocketOf: (socket: Duplex) => Duplex | undefined,
    private authTimeoutMs = 10000,
    readonly replay = new ReplayLog(),
  ) {}

  handleUpgrade(request: IncomingMessage, socket: Duplex, head: Buffer): void {
    const path = (request.url ?? "").split("?")[0];
    if (path !== WS_PATH) {
      socket.end("HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (this.hangUpgrade) {
      this.held.add(socket);
      socket.once("close", () => this.held.delete(socket));
      return;
    }
    const raw = this.rawSocketOf(socket);
    this.wss.handleUpgrade(request, socket, head, (ws) => this.accept(ws, raw));
  }

  private accept(ws: WebSocket, raw: Duplex | undefined): void {
    const connection: Connection = {
      id: this.nextConnection++,
      ws,
      raw,
      user: null,
      lastSeqAtAuth: null,
      authTimer: null,
    };
    this.connections.set(connection.id, connection);
    connection.authTimer = setTimeout(() => ws.close(4001, "Authentication timeout"), this.authTimeoutMs);
    ws.on("message", (data, isBinary) => this.onMessage(connection, data, isBinary));
    ws.on("close", () => this.onClose(connection));
    ws.on("error", () => undefined);
    this.wakeWaiters();
  }

  private onClose(connection: Connection): void {
    if (connection.authTimer) clearTimeout(connection.authTimer);
    this.connections.delete(connection.id);
    const user = connection.user;
    if (user && !this.isOnline(user.id)) {
      this.leaveVoice(user.id);
      this.emitPresence(user.id, "offline");
    }
    this.wakeWaiters();
  }

  private onMessage(connection: Connection, data: RawData, isBinary: boolean): void {
    if (isBinary) return;
    let frame: Record<string, unknown>;
    try {
      const parsed: unknown = JSON.parse(data.toString());
      if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) throw new Error("not an object");
      frame = parsed as Record<string, unknown>;
    } catch {
      this.sendDirect(connection, {
        type: "error",
        payload: { code: "BAD_FRAME", message: "Frames must be JSON objects" },
      });
      return;
    }
    const type = typeof frame.type === "string" ? frame.type : "";
    this.frames.push({ at: Date.now(), connection: connection.id, type, frame });
    this.wakeWaiters();
    const payload = (frame.payload && typeof frame.payload === "object" ? frame.payload : {}) as Record<
      string,
      unknown
    >;
    const id = typeof frame.id === "string" ? frame.id : undefined;

    if (type === "ping") {
      this.sendDirect(connection, { type: "pong", payload: {} });
      return;
    }
    if (type === "auth") {
      this.authenticate(connection, payload);
      return;
    }
    if (!connection.user) {
      connection.ws.close(4001, "Not authenticated");
      return;
    }
    this.handleFrame(connection, connection.user, type, payload, id);
  }

  private authenticate(connection: Connection, payload: Record<string, unknown>): void {
    if (connection.user) return;
    const answer = () => {
      if (connection.ws.readyState !== WebSocket.OPEN) return;
      const userId = this.sessions.userOf(typeof payload.token === "string" ? payload.token : undefined);
      const user = userId === undefined ? undefined : this.data.users.get(userId);
      const refusal =
        this.auth.reject ?? (!user ? "Invalid or expired token" : user.banned ? "You have been banned" : null);
      if (refusal !== null || !user) {
        this.sendDirect(connection, { type: "auth_error", payload: { message: refusal } });
        connection.ws.close(4001, "Authentication failed");
        return;
      }
      if (connection.authTimer) clearTimeout(connection.authTimer);
      const wasOnline = this.isOnline(user.id);
      const lastSeq = typeof payload.last_seq === "number" ? payload.last_seq : 0;
      connection.user = user;
      connection.lastSeqAtAuth = lastSeq;
      if (lastSeq > 0) {
        for (const text of this.replay.after(user.id, lastSeq)) {
          connection.ws.send(text);
          if (this.duplicateReplay) connection.ws.send(text);
        }
      }
      this.sendDirect(connection, {
        type: "auth_ok",
        payload: { user: this.data.wireUser(user), server_name: this.serverName, motd: this.motd },
      });
      this.sendDirect(connection, { type: "ready", payload: this.readyPayload(user) });
      if (!wasOnline) this.emitPresence(user.id, "online");
      this.wakeWaiters();
    };
    if (this.auth.delayMs) this.later(this.auth.delayMs, answer);
    else answer();
  }

  private readyPayload(user: User): Record<string, unknown> {
    const members = [...(this.data.memberships.get(1) ?? [])]
      .map((id) => this.data.users.get(id))
      .filter((u): u is User => u !== undefined)
      .map((u) => this.data.wireMember(u, this.isOnline(u.id) || u.id === user.id));
    return {
      channels: this.data.channelsOf(user.id).map((c) => this.data.wireChannel(c, user.id)),
      roles: [
        { id: 1, name: "admin" },
        { id: 2, name: "member" },
      ],
      members,
      voice_states: this.voice.list().filter((v) => this.data.canSee(v.channel_id, user.id)),
      dm_channels: this.data.directsOf(user.id).map((d) => this.data.wireDirect(d, user.id, (id) => this.isOnline(id))),
    };
  }

  private handleFrame(
    connection: Connection,
    user: User,
    type: string,
    payload: Record<string, unknown>,
    id: string | undefined,
  ): void {
    const data = this.data;
    const channelId = Number(payload.channel_id);
    const message = data.messages.get(Number(payload.message_id));
    const audienceOfChannel = (cid: number) => data.audienceOf(cid);
    const forbidden = () =>
      this.sendDirect(connection, { type: "error", payload: { code: "FORBIDDEN", message: "Not permitted" } });

    switch (type) {
      case "chat_send": {
        const content = typeof payload.content === "string" ? payload.content : "";
        if (!data.canSee(channelId, user.id)) return forbidden();
        const attachments = Array.isArray(payload.attachments) ? payload.attachments : [];
        if (content.trim() === "" && attachments.length === 0) return forbidden();
        const replyTo = typeof payload.reply_to === "number" ? payload.reply_to : null;
        const stored = data.addMessage(channelId, user.id, content, replyTo, attachments);
        if (id !== undefined && !this.ack.drop) {
          const acknowledge = () =>
            this.emit(
              [user.id],
              "chat_send_ok",
              { message_id: stored.id, timestamp: stored.timestamp },
              { id, only: connection },
            );
          if (this.ack.delayMs) this.later(this.ack.delayMs, acknowledge);
          else acknowledge();
        }
        // A conversation closed by its other user opens again for them.
        const direct = data.directs.get(channelId);
        for (const other of direct?.users ?? []) {
          if (direct!.openFor.has(other)) continue;
          direct!.openFor.add(other);
          this.emit(
            [other],
            "dm_channel_open",
            data.wireDirect(direct!, other, (u) => this.isOnline(u)),
          );
        }
        this.emit(audienceOfChannel(channelId), "chat_message", data.wireMessage(stored));
        return;
      }
      case "chat_edit": {
        if (!message || message.user_id !== user.id || message.deleted) return forbidden();
        message.content = String(payload.content ?? "");
        message.edited_at = new Date().toISOString();
        this.emit(audienceOfChannel(message.channel_id), "chat_edited", {
          message_id: message.id,
          channel_id: message.channel_id,
          content: message.content,
          edited_at: message.edited_at,
        });
        return;
      }
      case "chat_delete": {
        if (!message || message.user_id !== user.id || message.deleted) return forbidden();
        message.deleted = true;
        this.emit(audienceOfChannel(message.channel_id), "chat_deleted", {
          message_id: message.id,
          channel_id: message.channel_id,
        });
        return;
      }
      case "reaction_add":
      case "reaction_remove": {
        if (!message || !data.canSee(message.channel_id, user.id)) return forbidden();
        const emoji = String(payload.emoji ?? "");
        const users = message.reactions.get(emoji) ?? new Set<number>();
        if (type === "reaction_add") users.add(user.id);
        else users.delete(user.id);
        if (users.size) message.reactions.set(emoji, users);
        else message.reactions.delete(emoji);
        this.emit(audienceOfChannel(message.channel_id), "reaction_update", {
          channel_id: message.channel_id,
          message_id: message.id,
          user_id: user.id,
          emoji,
          action: type === "reaction_add" ? "add" : "remove",
        });
        return;
      }
      case "typing_start":
        if (!data.canSee(channelId, user.id)) return;
        this.emit(
          audienceOfChannel(channelId).filter((u) => u !== user.id),
          "typing",
          { channel_id: channelId, user_id: user.id },
        );
        return;
      case "mark_read": {
        if (!data.canSee(channelId, user.id)) return;
        const upTo = Number(payload.up_to_message_id) || 0;
        const marks = data.readMarks.get(channelId) ?? new Map<number, number>();
        marks.set(user.id, Math.max(marks.get(user.id) ?? 0, upTo));
        data.readMarks.set(channelId, marks);
        this.emit(audienceOfChannel(channelId), "read_receipt", {
          channel_id: channelId,
          user_id: user.id,
          last_read_message_id: upTo,
        });
        return;
      }
      case "presence_update": {
        const status = String(payload.status ?? "");
        if (!["online", "idle", "dnd", "offline"].includes(status)) return;
        this.emitPresence(user.id, status);
        return;
      }
      case "channel_focus":
        return;
      case "voice_join":
      case "voice_token_refresh":
      case "voice_leave":
      case "voice_mute":
      case "voice_deafen":
      case "voice_camera":
      case "voice_screenshare":
        this.handleVoice(connection, user, type, payload, audienceOfChannel).catch((error: unknown) =>
          this.sendDirect(connection, {
            type: "error",
            payload: { code: "VOICE_ERROR", message: error instanceof Error ? error.message : "Voice error" },
          }),
        );
        return;
      default:
        this.sendDirect(connection, {
          type: "error",
          payload: { code: "UNKNOWN_TYPE", message: `Unknown message type: ${type}` },
        });
    }
  }

  private async handleVoice(
    connection: Connection,
    user: User,
    type: string,
    payload: Record<string, unknown>,
    audienceOfChannel: (channelId: number) => number[],
  ): Promise<void> {
    const voiceError = (message: string) =>
      this.sendDirect(connection, { type: "error", payload: { code: "VOICE_ERROR", message } });
    // Without a media server, tests send voice_token and voice frames themselves.
    if (!this.voice.media) return voiceError("Voice is not available on this server");
    const flags: Record<string, [VoiceFlag, string]> = {
      voice_mute: ["muted", "muted"],
      voice_deafen: ["deafened", "deafened"],
      voice_camera: ["camera", "enabled"],
      voice_screenshare: ["screenshare", "enabled"],
    };
    const sendToken = async (channelId: number) => {
      const answer = await this.voice.token(user.id, user.username, channelId);
      this.emit([user.id], "voice_token", answer, { only: connection });
    };
    if (type === "voice_join") {
      const channelId = Number(payload.channel_id);
      const channel = this.data.channels.get(channelId);
      if (!channel || channel.type !== "voice" || !this.data.canSee(channelId, user.id))
        return voiceError("Not a voice channel");
      const { state, left } = this.voice.join(user.id, user.username, channelId);
      if (left !== null) this.emit(audienceOfChannel(left), "voice_leave", { channel_id: left, user_id: user.id });
      this.emit(audienceOfChannel(channelId), "voice_state", state);
      return sendToken(channelId);
    }
    const current = this.voice.of(user.id);
    if (!current) return type === "voice_leave" ? undefined : voiceError("Not in a voice channel");
    if (type === "voice_token_refresh") return sendToken(current.channel_id);
    if (type === "voice_leave") return this.leaveVoice(user.id);
    const [flag, key] = flags[type];
    const state = this.voice.set(user.id, flag, payload[key] === true);
    if (state) this.emit(audienceOfChannel(state.channel_id), "voice_state", state);
  }

  private leaveVoice(userId: number): void {
    const channelId = this.voice.leave(userId);
    if (channelId === null) return;
    const audience = [...(this.data.memberships.get(this.data.channels.get(channelId)?.server_id ?? -1) ?? [])];
    this.emit(audience, "voice_leave", { channel_id: channelId, user_id: userId });
  }

  private emitPresence(userId: number, status: string): void {
    const audience = new Set<number>();
    for (const server of this.data.serversOf(userId))
      for (const member of this.data.memberships.get(server.id) ?? []) audience.add(member);
    audience.delete(userId);
    this.emit([...audience], "presence", { user_id: userId, status });
  }

  /**
   * Sends a frame that counts in each user's sequence and replay log; `id` is the
   * server's own id of the frame unless an acknowledgement names the sent frame's.
   */
  emit(userIds: number[], type: string, payload: unknown, options: { id?: string; only?: Connection } = {}): void {
    const id = options.id ?? randomUUID();
    for (const userId of new Set(userIds)) {
      const text = this.replay.append(userId, { type, payload, id });
      for (const connection of this.connections.values()) {
        if (connection.user?.id !== userId) continue;
        if (options.only && connection !== options.only) continue;
        if (connection.ws.readyState === WebSocket.OPEN) connection.ws.send(text);
      }
    }
  }

  /** An unsequenced frame to every open connection of the user. */
  sendToUser(userId: number, frame: { type: string; payload: unknown }): void {
    for (const connection of this.connections.values())
      if (connection.user?.id === userId) this.sendDirect(connection, frame);
  }

  /** Frames outside the sequence: auth answers, ready, pong and errors. */
  private sendDirect(connection: Connection, frame: { type: string; payload: unknown }): void {
    if (connection.ws.readyState === WebSocket.OPEN) connection.ws.send(JSON.stringify(frame));
  }

  /** Sends a text as it is to the chosen connections. */
  sendRaw(text: string, connection?: number): number {
    const targets = this.targets(connection);
    for (const c of targets) if (c.ws.readyState === WebSocket.OPEN) c.ws.send(text);
    return targets.length;
  }

  fault(kind: FaultKind, options: FaultOptions = {}): number {
    const targets = this.targets(options.connection);
    for (const c of targets) {
      const socket = (c.ws as unknown as { _socket?: Duplex })._socket;
      switch (kind) {
        case "close":
          c.ws.close(options.code ?? 1001, options.reason ?? "Going away");
          break;
        case "reset": {
          const raw = c.raw as (Duplex & { resetAndDestroy?: () => void }) | undefined;
          if (raw?.resetAndDestroy) raw.resetAndDestroy();
          else c.ws.terminate();
          break;
        }
        case "end":
          // A clean end of the stream with no WebSocket close frame.
          socket?.end();
          break;
        case "ping":
          c.ws.ping();
          break;
        case "pong":
          c.ws.pong();
          break;
        case "binary":
          c.ws.send(Buffer.from([0, 1, 2, 3]), { binary: true });
          break;
        case "oversize":
          c.ws.send(paddedFrame(options.size ?? DEFAULT_OVERSIZE));
          break;
        case "stop-reading":
          socket?.pause();
          break;
        case "resume-reading":
          socket?.resume();
          break;
      }
    }
    return targets.length;
  }

  connectionsInfo(): ConnectionInfo[] {
    return [...this.connections.values()].map((c) => ({
      id: c.id,
      userId: c.user?.id ?? null,
      authenticated: c.user !== null,
      lastSeqAtAuth: c.lastSeqAtAuth,
    }));
  }

  /** Resolves once the condition holds, re-checked whenever a frame or connection changes. */
  waitUntil<T>(check: () => T | undefined, timeoutMs: number, what: string): Promise<T> {
    return new Promise((resolve, reject) => {
      const first = check();
      if (first !== undefined) return resolve(first);
      const waiter = () => {
        const value = check();
        if (value === undefined) return;
        done();
        resolve(value);
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`timed out waiting for ${what}`));
      }, timeoutMs);
      const done = () => {
        clearTimeout(timer);
        this.frameWaiters.delete(waiter);
      };
      this.frameWaiters.add(waiter);
    });
  }

  isOnline(userId: number): boolean {
    for (const c of this.connections.values()) if (c.user?.id === userId) return true;
    return false;
  }

  /** Ends every connection and timer. */
  close(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    for (const socket of this.held) socket.destroy();
    for (const c of this.connections.values()) {
      if (c.authTimer) clearTimeout(c.authTimer);
      c.ws.terminate();
    }
    this.wss.close();
  }

  /** Closes the connections of one user, e.g. after its tokens were revoked. */
  closeUser(userId: number, code = 4001, reason = "Session ended"): void {
    for (const c of this.connections.values()) if (c.user?.id === userId) c.ws.close(code, reason);
  }

  private targets(connection: number | undefined): Connection[] {
    const all = [...this.connections.values()];
    return connection === undefined ? all : all.filter((c) => c.id === connection);
  }

  private later(delayMs: number, action: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      action();
    }, delayMs);
    this.timers.add(timer);
  }

  private wakeWaiters(): void {
    for (const waiter of [...this.frameWaiters]) waiter();
  }
}

/** A valid envelope of exactly `size` characters. */
export function paddedFrame(size: number): string {
  const head = '{"type":"oversize","payload":{"pad":"';
  const tail = '"}}';
  return head + "x".repeat(Math.max(0, size - head.length - tail.length)) + tail;
}
