// The REST endpoints under /api/v1 that sign-in and chat call, plus canned answers tests script.
import { randomBytes } from "node:crypto";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { ServiceData, StoredMessage, User } from "./data";
import { bearerOf, type Sessions } from "./sessions";
import type { SocketHub } from "./socket-hub";
import { checkTotp, newTotpSecret } from "./totp";
import { DOWNLOADS, sendPackage, type UpdatePackage } from "./updates";

export const SERVICE_VERSION = "1.1.9";
const MAX_BODY_BYTES = 1024 * 1024;
/** Uploads may be as large as the client accepts (100 MiB) and a little framing. */
const MAX_UPLOAD_BYTES = 101 * 1024 * 1024;

export interface RequestRecord {
  at: number;
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body: unknown;
}

export interface CannedAnswer {
  method: string;
  path: string;
  status: number;
  body?: unknown;
  /** How many requests get it; every one when absent. */
  times?: number;
}

/** Requests to hold unanswered until released. */
export interface HeldPath {
  method: string;
  path: string;
}

export interface Release {
  version: string;
  notes?: string;
  pub_date?: string;
  url: string;
  signature: string;
}

class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

interface Request {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: IncomingMessage["headers"];
  body: Record<string, unknown>;
  raw: Buffer;
}

type Handler = (request: Request, params: string[]) => unknown;

export class RestApi {
  readonly requests: RequestRecord[] = [];
  canned: CannedAnswer[] = [];
  release: Release | null = null;
  /** Refuse to turn two-factor authentication off. */
  totpRequired = false;
  /** Redeeming an invite answers {server_id} alone, as some services do. */
  invitesAnswerIdOnly = false;
  /** Update packages by name, served from /downloads/<name>. */
  readonly packages = new Map<string, UpdatePackage>();
  /** Paths whose requests wait, each answered the usual way once released. */
  holding: HeldPath[] = [];
  private held: { method: string; path: string; release: () => void }[] = [];
  private routes: { method: string; pattern: RegExp; handler: Handler }[] = [];

  constructor(
    private data: ServiceData,
    private sessions: Sessions,
    private hub: SocketHub,
  ) {
    this.defineRoutes();
  }

  async handle(incoming: IncomingMessage, response: ServerResponse): Promise<void> {
    const url = new URL(incoming.url ?? "/", "https://localhost");
    const method = incoming.method ?? "GET";
    let status = 200;
    let answer: unknown;
    let bytes: Buffer;
    try {
      bytes = await readBody(incoming, url.pathname.endsWith("/uploads") ? MAX_UPLOAD_BYTES : MAX_BODY_BYTES);
    } catch (error) {
      return send(response, 413, { error: "PAYLOAD_TOO_LARGE", message: String((error as Error).message) });
    }
    const raw = url.pathname.endsWith("/uploads") ? "" : bytes.toString("utf8");
    const record: RequestRecord = {
      at: Date.now(),
      method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: Object.fromEntries(
        Object.entries(incoming.headers).map(([k, v]) => [k, Array.isArray(v) ? v.join(", ") : String(v)]),
      ),
      body: parseOrText(raw),
    };
    this.requests.push(record);

    if (method === "GET" && url.pathname.startsWith(DOWNLOADS)) {
      const pkg = this.packages.get(decodeURIComponent(url.pathname.slice(DOWNLOADS.length)));
      if (!pkg) return send(response, 404, { error: "NOT_FOUND", message: "No such package" });
      return sendPackage(response, pkg);
    }

    if (this.holding.some((h) => h.method === method && h.path === url.pathname))
      await new Promise<void>((release) => this.held.push({ method, path: url.pathname, release }));

    const canned = this.takeCanned(method, url.pathname);
    if (canned) return send(response, canned.status, canned.body);

    try {
      const body =
        record.body && typeof record.body === "object" && !Array.isArray(record.body)
          ? (record.body as Record<string, unknown>)
          : {};
      answer = this.route({
        method,
        path: url.pathname,
        query: url.searchParams,
        headers: incoming.headers,
        body,
        raw: bytes,
      });
      if (answer === undefined) status = 204;
    } catch (error) {
      if (error instanceof HttpError)
        return send(response, error.status, { error: error.code, message: error.message });
      return send(response, 500, { error: "INTERNAL", message: "Internal error" });
    }
    send(response, status, answer);
  }

  /** How many requests of the path wait now. */
  heldCount(method: string, path: string): number {
    return this.held.filter((h) => h.method === method && h.path === path).length;
  }

  /** Stops holding the path and answers the requests it held, oldest first; answers how many. */
  releaseHeld(method: string, path: string): number {
    this.holding = this.holding.filter((h) => h.method !== method || h.path !== path);
    const waiting = this.held.filter((h) => h.method === method && h.path === path);
    this.held = this.held.filter((h) => !waiting.includes(h));
    for (const h of waiting) h.release();
    return waiting.length;
  }

  private takeCanned(method: string, path: string): CannedAnswer | undefined {
    const index = this.canned.findIndex((c) => c.method === method && c.path === path);
    if (index < 0) return undefined;
    const canned = this.canned[index];
    if (canned.times !== undefined && --canned.times <= 0) this.canned.splice(index, 1);
    return canned;
  }

  private route(request: Request): unknown {
    for (const route of this.routes) {
      if (route.method !== request.method) continue;
      const match = route.pattern.exec(request.path);
      if (match) return route.handler(request, match.slice(1));
    }
    throw new HttpError(404, "NOT_FOUND", `No endpoint ${request.method} ${request.path}`);
  }

  private add(method: string, path: string, handler: Handler): void {
    const pattern = new RegExp("^/api/v1" + path.replace(/:\w+/g, "([^/]+)") + "$");
    // A fixed path wins over a pattern that would also match it (/servers/browse, /servers/:id).
    if (path.includes(":")) this.routes.push({ method, pattern, handler });
    else this.routes.unshift({ method, pattern, handler });
  }

  /** A route of the administration API, under /admin/api. */
  private addAdmin(method: string, path: string, handler: Handler): void {
    const pattern = new RegExp("^/admin/api" + path.replace(/:\w+/g, "([^/]+)") + "$");
    this.routes.push({ method, pattern, handler });
  }

  private signedIn(request: Request): User {
    const userId = this.sessions.userOf(bearerOf(request.headers.authorization));
    const user = userId === undefined ? undefined : this.data.users.get(userId);
    if (!user) throw new HttpError(401, "UNAUTHORIZED", "Invalid or expired token");
    if (user.banned) throw new HttpError(403, "BANNED", "You have been banned");
    return user;
  }

  private defineRoutes(): void {
    this.defineServerRoutes();
    const data = this.data;
    const text = (value: unknown) => (typeof value === "string" ? value : "");

    this.add("GET", "/health", () => ({ version: SERVICE_VERSION, online_users: this.onlineUsers() }));

    this.add("GET", "/client-update/:target/:version", () => this.release ?? undefined);

    this.add("POST", "/auth/login", (request) => {
      const user = data.findUser(text(request.body.username));
      if (!user || !data.checkPassword(user, text(request.body.password))) {
        throw new HttpError(401, "INVALID_CREDENTIALS", "Invalid username or password");
      }
      if (user.banned) throw new HttpError(403, "BANNED", "You have been banned");
      if (user.totpSecret !== null) return { requires_2fa: true, partial_token: this.sessions.issuePartial(user.id) };
      return { token: this.sessions.issue(user.id) };
    });

    this.add("POST", "/auth/verify-totp", (request) => {
      const partial = bearerOf(request.headers.authorization);
      const userId = this.sessions.partialUser(partial);
      const user = userId === undefined ? undefined : data.users.get(userId);
      if (!user) throw new HttpError(401, "UNAUTHORIZED", "Two-factor session expired, log in again");
      const code = text(request.body.code).trim();
      const backup = user.backupCodes.indexOf(code);
      if (backup >= 0) user.backupCodes.splice(backup, 1);
      else if (!checkTotp(user.totpSecret ?? "", code))
        throw new HttpError(401, "INVALID_TOTP", "Invalid two-factor code");
      this.sessions.consumePartial(partial!);
      return { token: this.sessions.issue(user.id) };
    });

    this.add("POST", "/auth/register", (request) => {
      const username = text(request.body.username).trim();
      const password = text(request.body.password);
      if (!/^[A-Za-z0-9_.-]{3,32}$/.test(username)) {
        throw new HttpError(400, "INVALID_USERNAME", "Username must be 3-32 letters, digits, '.', '_' or '-'");
      }
      if (password.length < 8) throw new HttpError(400, "WEAK_PASSWORD", "Password must be at least 8 characters");
      const invite = text(request.body.invite_code).trim();
      if (!invite) throw new HttpError(400, "INVITE_REQUIRED", "An invite code is required to register");
      if (data.findUser(username)) throw new HttpError(409, "USERNAME_TAKEN", "Username is already taken");
      if (!data.redeemInvite(invite)) throw new HttpError(400, "INVALID_INVITE", "Invalid or expired invite code");
      const user = data.addUser(username, password);
      return { token: this.sessions.issue(user.id) };
    });

    this.add("POST", "/auth/logout", (request) => {
      this.signedIn(request);
      const token = bearerOf(request.headers.authorization);
      if (token) this.sessions.revoke(token);
      return undefined;
    });

    this.add("GET", "/users/me", (request) => data.wireUser(this.signedIn(request)));

    // A wrong password is 403, not 401: the session itself is still good.
    const requirePassword = (user: User, password: unknown) => {
      if (!data.checkPassword(user, text(password))) throw new HttpError(403, "INVALID_PASSWORD", "Invalid password");
    };

    this.add("PATCH", "/users/me", (request) => {
      const user = this.signedIn(request);
      const username = text(request.body.username).trim();
      if (!/^[A-Za-z0-9_.-]{2,32}$/.test(username)) {
        throw new HttpError(400, "INVALID_USERNAME", "Username must be 2-32 letters, digits, '.', '_' or '-'");
      }
      const other = data.findUser(username);
      if (other && other.id !== user.id) throw new HttpError(409, "USERNAME_TAKEN", "Username is already taken");
      user.username = username;
      return { username };
    });

    this.add("PUT", "/users/me/password", (request) => {
      const user = this.signedIn(request);
      requirePassword(user, request.body.current_password);
      const next = text(request.body.new_password);
      if (next.length < 8) throw new HttpError(400, "WEAK_PASSWORD", "Password must be at least 8 characters");
      data.setPassword(user, next);
      return undefined;
    });

    this.add("POST", "/users/me/totp/enable", (request) => {
      const user = this.signedIn(request);
      requirePassword(user, request.body.password);
      if (user.totpSecret !== null)
        throw new HttpError(409, "TOTP_ENABLED", "Two-factor authentication is already enabled");
      user.pendingTotpSecret = newTotpSecret();
      user.backupCodes = Array.from({ length: 8 }, () => randomBytes(5).toString("hex"));
      const label = encodeURIComponent(`Zorvane:${user.username}`);
      return {
        qr_uri: `otpauth://totp/${label}?secret=${user.pendingTotpSecret}&issuer=Zorvane&digits=6&period=30`,
        backup_codes: [...user.backupCodes],
      };
    });

    this.add("POST", "/users/me/totp/confirm", (request) => {
      const user = this.signedIn(request);
      requirePassword(user, request.body.password);
      if (!user.pendingTotpSecret)
        throw new HttpError(400, "TOTP_NOT_PENDING", "Enable two-factor authentication first");
      if (!checkTotp(user.pendingTotpSecret, text(request.body.code).trim())) {
        throw new HttpError(400, "INVALID_TOTP", "Invalid verification code");
      }
      user.totpSecret = user.pendingTotpSecret;
      user.pendingTotpSecret = null;
      return undefined;
    });

    this.add("DELETE", "/users/me/totp", (request) => {
      const user = this.signedIn(request);
      requirePassword(user, request.body.password);
      if (this.totpRequired)
        throw new HttpError(403, "TOTP_REQUIRED", "Two-factor authentication is required by this server");
      user.totpSecret = null;
      user.pendingTotpSecret = null;
      user.backupCodes = [];
      return undefined;
    });

    this.add("DELETE", "/auth/account", (request) => {
      const user = this.signedIn(request);
      requirePassword(user, request.body.password);
      data.removeUser(user.id);
      this.sessions.revokeUser(user.id);
      this.hub.closeUser(user.id, 4001, "Account deleted");
      return undefined;
    });

    this.add("GET", "/servers", (request) => data.serversOf(this.signedIn(request).id));

    this.add("GET", "/servers/:id", (request, [id]) => {
      const user = this.signedIn(request);
      const server = data.servers.get(Number(id));
      if (!server || !data.isMember(server.id, user.id)) throw new HttpError(404, "NOT_FOUND", "Server not found");
      return server;
    });

    this.add("POST", "/servers", (request) => {
      const user = this.signedIn(request);
      const name = text(request.body.name).trim();
      if (name.length < 2 || name.length > 64) throw new HttpError(400, "VALIDATION", "Name must be 2–64 characters");
      const server = data.addServer(name, user.id, text(request.body.description).trim());
      server.is_public = request.body.is_public === true ? 1 : 0;
      data.addChannel(server.id, "general", "text", "Text");
      return server;
    });

    this.add("DELETE", "/servers/:id", (request, [id]) => {
      const user = this.signedIn(request);
      const server = data.servers.get(Number(id));
      if (!server || !data.isMember(server.id, user.id)) throw new HttpError(404, "NOT_FOUND", "Server not found");
      if (server.owner_user_id !== user.id) throw new HttpError(403, "FORBIDDEN", "Only the owner can delete a server");
      data.servers.delete(server.id);
      data.memberships.delete(server.id);
      return undefined;
    });

    this.add("DELETE", "/servers/:id/members/me", (request, [id]) => {
      const user = this.signedIn(request);
      const server = data.servers.get(Number(id));
      if (!server || !data.isMember(server.id, user.id)) throw new HttpError(404, "NOT_FOUND", "Server not found");
      if (server.owner_user_id === user.id)
        throw new HttpError(400, "OWNER_CANNOT_LEAVE", "Transfer ownership before leaving");
      data.memberships.get(server.id)?.delete(user.id);
      return undefined;
    });

    // The administration API: kick ends every session of a user, ban and unban
    // flag the account (and a ban ends its sessions too). Global administrators may act on anybody; a server's
    // owner on the members of that server.
    const administered = (request: Request, userId: string) => {
      const user = this.signedIn(request);
      const target = data.users.get(Number(userId));
      if (!target || target.id === user.id) throw new HttpError(400, "INVALID_TARGET", "Cannot moderate this user");
      const everywhere = user.role === "admin" || user.role === "owner";
      const servers = [...data.servers.values()].filter(
        (s) => data.isMember(s.id, target.id) && (everywhere || s.owner_user_id === user.id),
      );
      if (!everywhere && servers.length === 0) throw new HttpError(403, "FORBIDDEN", "Missing permission");
      return { target, servers, audience: (id: number) => [...(data.memberships.get(id) ?? [])] };
    };
    this.addAdmin("DELETE", "/users/:id/sessions", (request, [userId]) => {
      const { target } = administered(request, userId);
      this.sessions.revokeUser(target.id);
      this.hub.emit([target.id], "force_disconnect", { reason: "You were disconnected by an administrator." });
      this.hub.closeUser(target.id, 4000, "Disconnected");
      return undefined;
    });
    this.addAdmin("PATCH", "/users/:id", (request, [userId]) => {
      const { target, servers, audience } = administered(request, userId);
      if (typeof request.body.banned !== "boolean")
        throw new HttpError(400, "INVALID_CHANGE", "Only the banned flag can be changed here");
      target.banned = request.body.banned;
      const frame = target.banned ? "member_ban" : "member_unban";
      for (const server of servers)
        this.hub.emit(audience(server.id), frame, { user_id: target.id, server_id: server.id });
      if (target.banned) {
        this.sessions.revokeUser(target.id);
        this.hub.closeUser(target.id, 4003, "Banned");
      }
      return undefined;
    });

    this.add("GET", "/servers/:id/roles", (request, [id]) => {
      const user = this.signedIn(request);
      this.requireMember(Number(id), user);
      return data.rolesOf(Number(id));
    });

    this.add("GET", "/servers/:id/members", (request, [id]) => {
      const user = this.signedIn(request);
      this.requireMember(Number(id), user);
      return [...(data.memberships.get(Number(id)) ?? [])]
        .map((memberId) => data.users.get(memberId))
        .filter((u): u is User => u !== undefined)
        .map((u) => {
          const given = data.roles.get(data.memberRoles.get(Number(id))?.get(u.id) ?? -1);
          return { ...data.wireMember(u, this.hub.isOnline(u.id)), ...(given ? { role: given.name } : {}) };
        });
    });

    this.add("GET", "/channels", (request) => {
      const user = this.signedIn(request);
      return data.channelsOf(user.id).map((c) => data.wireChannel(c, user.id));
    });

    this.add("GET", "/channels/:id/messages", (request, [id]) => {
      const user = this.signedIn(request);
      const channelId = Number(id);
      if (!data.canSee(channelId, user.id)) throw new HttpError(404, "NOT_FOUND", "Channel not found");
      const before = Number(request.query.get("before") ?? 0);
      const after = Number(request.query.get("after") ?? 0);
      const limit = Math.min(Math.max(Number(request.query.get("limit") ?? 50) || 50, 1), 100);
      const inRange = data.messagesIn(channelId).filter((m) => (!before || m.id < before) && (!after || m.id > after));
      // A page after a cursor is the next messages, oldest first; otherwise the newest, newest first.
      const matching = after ? inRange : inRange.reverse();
      return {
        messages: matching.slice(0, limit).map((m) => data.wireHistoryMessage(m, user.id)),
        has_more: matching.length > limit,
      };
    });

    this.add("GET", "/channels/:id/pins", (request, [id]) => {
      const user = this.signedIn(request);
      if (!data.canSee(Number(id), user.id)) throw new HttpError(404, "NOT_FOUND", "Channel not found");
      return {
        messages: data
          .messagesIn(Number(id))
          .filter((m) => m.pinned)
          .map((m) => data.wireHistoryMessage(m, user.id)),
      };
    });

    this.add("POST", "/channels/:id/pins/:mid", (request, [id, mid]) => {
      this.pinnable(request, Number(id), Number(mid)).pinned = true;
      return undefined;
    });

    this.add("DELETE", "/channels/:id/pins/:mid", (request, [id, mid]) => {
      this.pinnable(request, Number(id), Number(mid)).pinned = false;
      return undefined;
    });

    this.add("POST", "/uploads", (request) => {
      const user = this.signedIn(request);
      const file = parseMultipartFile(request.raw, String(request.headers["content-type"] ?? ""), "file");
      if (!file) throw new HttpError(400, "BAD_REQUEST", "A multipart field named file is required");
      return data.addUpload(user.id, file.filename, file.mime, file.bytes);
    });

    this.add("GET", "/invites", (request) => {
      const user = this.signedIn(request);
      const serverId = Number(request.query.get("server_id") ?? 0);
      return [...data.invites.values()]
        .filter((i) => (!serverId || i.server_id === serverId) && data.isMember(i.server_id, user.id))
        .map((i) => data.wireInvite(i));
    });

    this.add("POST", "/invites", (request) => {
      const user = this.signedIn(request);
      const serverId = Number(request.body.server_id ?? 0);
      this.requireMember(serverId, user);
      return data.wireInvite(data.addInvite(serverId, user.id));
    });

    this.add("DELETE", "/invites/:code", (request, [code]) => {
      const user = this.signedIn(request);
      const invite = data.invites.get(decodeURIComponent(code));
      if (!invite || !data.isMember(invite.server_id, user.id))
        throw new HttpError(404, "NOT_FOUND", "Invite not found");
      data.invites.delete(invite.code);
      return undefined;
    });

    // Channels of one server: its owner creates, changes, moves and deletes them.
    const managed = (request: Request, id: string) => {
      const user = this.signedIn(request);
      const server = data.servers.get(Number(id));
      if (!server || !data.isMember(server.id, user.id)) throw new HttpError(404, "NOT_FOUND", "Server not found");
      if (server.owner_user_id !== user.id) throw new HttpError(403, "FORBIDDEN", "Missing permission");
      return { server, audience: () => [...(data.memberships.get(server.id) ?? [])] };
    };
    const channelName = (value: unknown) => {
      const name = text(value).trim();
      if (name.length < 1 || name.length > 100) throw new HttpError(400, "VALIDATION", "Name must be 1–100 characters");
      return name;
    };
    const channelOf = (serverId: number, channelId: string) => {
      const channel = data.channels.get(Number(channelId));
      if (!channel || channel.server_id !== serverId) throw new HttpError(404, "NOT_FOUND", "Channel not found");
      return channel;
    };
    this.add("POST", "/servers/:id/channels", (request, [id]) => {
      const { server, audience } = managed(request, id);
      const type = text(request.body.type) || "text";
      if (!["text", "voice", "announcement"].includes(type))
        throw new HttpError(400, "VALIDATION", "Type must be text, voice or announcement");
      const category = text(request.body.category).trim() || null;
      const channel = data.addChannel(server.id, channelName(request.body.name), type, category);
      const wire = data.wireChannel(channel, 0);
      this.hub.emit(audience(), "channel_create", wire);
      return wire;
    });
    this.add("PATCH", "/servers/:id/channels/:cid", (request, [id, cid]) => {
      const { server, audience } = managed(request, id);
      const channel = channelOf(server.id, cid);
      const patch: Record<string, unknown> = { id: channel.id };
      if (request.body.name !== undefined) channel.name = patch.name = channelName(request.body.name);
      if (request.body.position !== undefined) {
        const position = Number(request.body.position);
        if (!Number.isInteger(position) || position < 0)
          throw new HttpError(400, "VALIDATION", "Position must be a whole number");
        channel.position = patch.position = position;
      }
      if (request.body.audio_bitrate !== undefined) {
        const bitrate = Number(request.body.audio_bitrate);
        if (!Number.isInteger(bitrate) || bitrate < 0 || bitrate > 512000)
          throw new HttpError(400, "VALIDATION", "Bitrate must be 0–512000");
        channel.audio_bitrate = patch.audio_bitrate = bitrate;
      }
      this.hub.emit(audience(), "channel_update", patch);
      return data.wireChannel(channel, 0);
    });
    this.add("DELETE", "/servers/:id/channels/:cid", (request, [id, cid]) => {
      const { server, audience } = managed(request, id);
      const channel = channelOf(server.id, cid);
      data.channels.delete(channel.id);
      for (const m of data.messagesIn(channel.id)) data.messages.delete(m.id);
      this.hub.emit(audience(), "channel_delete", { id: channel.id, server_id: server.id });
      return undefined;
    });

    const online = (userId: number) => this.hub.isOnline(userId);
    this.add("GET", "/dms", (request) => {
      const user = this.signedIn(request);
      return data.directsOf(user.id).map((d) => data.wireDirect(d, user.id, online));
    });
    this.add("POST", "/dms", (request) => {
      const user = this.signedIn(request);
      const recipientId = Number(request.body.recipient_id);
      if (!Number.isInteger(recipientId) || recipientId === user.id || !data.users.has(recipientId))
        throw new HttpError(400, "INVALID_RECIPIENT", "Cannot message this user");
      const wire = data.wireDirect(data.openDirect(user.id, recipientId), user.id, online);
      return { channel_id: wire.channel_id, recipient: wire.recipient };
    });
    this.add("DELETE", "/dms/:id", (request, [id]) => {
      const user = this.signedIn(request);
      const direct = data.directs.get(Number(id));
      if (!direct || !direct.openFor.delete(user.id)) throw new HttpError(404, "NOT_FOUND", "Conversation not found");
      return undefined;
    });

    this.add("GET", "/search", (request) => {
      const user = this.signedIn(request);
      const q = (request.query.get("q") ?? "").toLowerCase();
      const channelFilter = Number(request.query.get("channel_id") ?? 0);
      const results = [...data.messages.values()]
        .filter(
          (m) => !m.deleted && data.canSee(m.channel_id, user.id) && (!channelFilter || m.channel_id === channelFilter),
        )
        .filter((m) => q !== "" && m.content.toLowerCase().includes(q))
        .map((m) => ({
          channel_id: m.channel_id,
          channel_name: data.channels.get(m.channel_id)?.name ?? "",
          message_id: m.id,
          user: { username: data.users.get(m.user_id)?.username ?? "unknown" },
          content: m.content,
          timestamp: m.timestamp,
        }));
      return { results };
    });
  }

  /** Browsing, joining, editing a server, its roles and its owner. */
  private defineServerRoutes(): void {
    const data = this.data;
    const manageable = (request: Request, id: string) => {
      const user = this.signedIn(request);
      const server = data.servers.get(Number(id));
      if (!server || !data.isMember(server.id, user.id)) throw new HttpError(404, "NOT_FOUND", "Server not found");
      if (server.owner_user_id !== user.id && user.role !== "admin")
        throw new HttpError(403, "FORBIDDEN", "Missing permission");
      return { user, server };
    };
    const roleOf = (serverId: number, roleId: string) => {
      const role = data.roles.get(Number(roleId));
      if (!role || role.server_id !== serverId) throw new HttpError(404, "NOT_FOUND", "Role not found");
      return role;
    };
    const audience = (serverId: number) => [...(data.memberships.get(serverId) ?? [])];

    this.add("GET", "/servers/browse", (request) => {
      const user = this.signedIn(request);
      const q = (request.query.get("q") ?? "").trim().toLowerCase();
      const limit = Number(request.query.get("limit") ?? 0);
      const found = [...data.servers.values()]
        .filter((s) => s.is_public === 1 || data.isMember(s.id, user.id) || user.role === "admin")
        .filter((s) => q === "" || s.name.toLowerCase().includes(q))
        .map((s) => ({
          id: s.id,
          name: s.name,
          slug: s.slug,
          icon: s.icon ?? "",
          description: s.description,
          is_public: s.is_public === 1,
          is_member: data.isMember(s.id, user.id),
          member_count: data.memberships.get(s.id)?.size ?? 0,
        }));
      return limit > 0 ? found.slice(0, limit) : found;
    });

    this.add("POST", "/servers/:id/join", (request, [id]) => {
      const user = this.signedIn(request);
      const server = data.servers.get(Number(id));
      if (!server || (server.is_public !== 1 && !data.isMember(server.id, user.id)))
        throw new HttpError(404, "NOT_FOUND", "Server not found");
      if (!data.isMember(server.id, user.id)) {
        this.hub.emit(audience(server.id), "member_join", {
          user: { ...data.wireMember(user, true) },
          server_id: server.id,
        });
        data.memberships.get(server.id)?.add(user.id);
      }
      return server;
    });

    this.add("POST", "/invites/:code/redeem", (request, [code]) => {
      const user = this.signedIn(request);
      const invite = data.invites.get(decodeURIComponent(code));
      const server = invite && data.servers.get(invite.server_id);
      if (!invite || !server) throw new HttpError(404, "INVALID_INVITE", "Invalid or expired invite code");
      if (!data.isMember(server.id, user.id)) {
        data.redeemInvite(invite.code);
        data.memberships.get(server.id)?.add(user.id);
      }
      return this.invitesAnswerIdOnly ? { server_id: server.id } : { server };
    });

    this.add("PATCH", "/servers/:id", (request, [id]) => {
      const { server } = manageable(request, id);
      const body = request.body;
      if (body.name !== undefined) {
        const name = typeof body.name === "string" ? body.name.trim() : "";
        if (name.length < 2 || name.length > 64) throw new HttpError(400, "VALIDATION", "Name must be 2–64 characters");
        server.name = name;
      }
      if (body.description !== undefined) {
        const description = typeof body.description === "string" ? body.description.trim() : "";
        if (description.length > 256)
          throw new HttpError(400, "VALIDATION", "Description must be at most 256 characters");
        server.description = description;
      }
      if (body.is_public !== undefined) server.is_public = body.is_public === true ? 1 : 0;
      return server;
    });

    this.add("POST", "/servers/:id/transfer-ownership", (request, [id]) => {
      const user = this.signedIn(request);
      const server = data.servers.get(Number(id));
      if (!server || !data.isMember(server.id, user.id)) throw new HttpError(404, "NOT_FOUND", "Server not found");
      if (server.owner_user_id !== user.id) throw new HttpError(403, "FORBIDDEN", "Only the owner can transfer");
      const next = Number(request.body.new_owner_user_id);
      if (next === user.id || !data.isMember(server.id, next) || data.users.get(next)?.banned)
        throw new HttpError(400, "INVALID_TARGET", "The new owner must be another member");
      server.owner_user_id = next;
      return server;
    });

    this.add("POST", "/servers/:id/roles", (request, [id]) => {
      const { server } = manageable(request, id);
      const name = typeof request.body.name === "string" ? request.body.name.trim() : "";
      if (name.length < 1 || name.length > 64) throw new HttpError(400, "VALIDATION", "Name must be 1–64 characters");
      const role = data.addRole(server.id, name, Number(request.body.permissions ?? 0) >>> 0);
      if (request.body.position !== undefined) role.position = Number(request.body.position);
      return role;
    });

    this.add("PATCH", "/servers/:id/roles/:roleId", (request, [id, roleId]) => {
      const { server } = manageable(request, id);
      const role = roleOf(server.id, roleId);
      const body = request.body;
      if (role.is_default && (body.name !== undefined || body.position !== undefined))
        throw new HttpError(400, "DEFAULT_ROLE", "The default role keeps its name and position");
      if (body.name !== undefined) {
        const name = typeof body.name === "string" ? body.name.trim() : "";
        if (name.length < 1 || name.length > 64) throw new HttpError(400, "VALIDATION", "Name must be 1–64 characters");
        role.name = name;
      }
      if (body.position !== undefined) {
        const position = Number(body.position);
        if (!Number.isInteger(position) || position < 0 || position > 99)
          throw new HttpError(400, "VALIDATION", "Position must be between 0 and 99");
        role.position = position;
      }
      if (body.color !== undefined) role.color = typeof body.color === "string" && body.color ? body.color : null;
      if (body.permissions !== undefined) role.permissions = Number(body.permissions) >>> 0;
      return role;
    });

    this.add("DELETE", "/servers/:id/roles/:roleId", (request, [id, roleId]) => {
      const { server } = manageable(request, id);
      const role = roleOf(server.id, roleId);
      if (role.is_default) throw new HttpError(400, "DEFAULT_ROLE", "The default role cannot be deleted");
      data.roles.delete(role.id);
      return undefined;
    });

    this.add("PATCH", "/servers/:id/members/:userId", (request, [id, userId]) => {
      const { server } = manageable(request, id);
      const target = data.users.get(Number(userId));
      if (!target || !data.isMember(server.id, target.id)) throw new HttpError(404, "NOT_FOUND", "Not a member");
      const roleId = request.body.role_id;
      const role = roleId === null ? undefined : roleOf(server.id, String(roleId));
      const roles = data.memberRoles.get(server.id) ?? new Map<number, number>();
      if (role) roles.set(target.id, role.id);
      else roles.delete(target.id);
      data.memberRoles.set(server.id, roles);
      this.hub.emit(audience(server.id), "member_update", {
        user_id: target.id,
        server_id: server.id,
        role: role?.name ?? target.role,
      });
      return undefined;
    });
  }

  private pinnable(request: Request, channelId: number, messageId: number): StoredMessage {
    const user = this.signedIn(request);
    const message = this.data.messages.get(messageId);
    if (!this.data.canSee(channelId, user.id) || !message || message.channel_id !== channelId) {
      throw new HttpError(404, "NOT_FOUND", "Message not found");
    }
    return message;
  }

  private requireMember(serverId: number, user: User): void {
    if (!this.data.isMember(serverId, user.id)) {
      throw new HttpError(403, "FORBIDDEN", "Not a member of this server");
    }
  }

  private onlineUsers(): number {
    let count = 0;
    for (const user of this.data.users.values()) if (this.hub.isOnline(user.id)) count++;
    return count;
  }
}

function send(response: ServerResponse, status: number, body: unknown): void {
  if (body === undefined || status === 204) {
    response.writeHead(status === 200 ? 204 : status);
    response.end();
    return;
  }
  const text = typeof body === "string" ? body : JSON.stringify(body);
  response.writeHead(status, { "Content-Type": typeof body === "string" ? "text/plain" : "application/json" });
  response.end(text);
}

function readBody(incoming: IncomingMessage, limit: number): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    incoming.on("data", (chunk: Buffer) => {
      size += chunk.length;
      if (size > limit) {
        reject(new Error("Request body too large"));
        incoming.destroy();
        return;
      }
      chunks.push(chunk);
    });
    incoming.on("end", () => resolve(Buffer.concat(chunks)));
    incoming.on("error", reject);
  });
}

function parseOrText(raw: string): unknown {
  if (raw === "") return null;
  try {
    return JSON.parse(raw);
  } catch {
    return raw;
  }
}

/** The named file field of a multipart/form-data body. */
export function parseMultipartFile(
  body: Buffer,
  contentType: string,
  field: string,
): { filename: string; mime: string; bytes: Buffer } | null {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType);
  if (!boundary) return null;
  const delimiter = Buffer.from(`--${boundary[1] ?? boundary[2]}`);
  let at = body.indexOf(delimiter);
  while (at >= 0) {
    const start = at + delimiter.length + 2;
    const next = body.indexOf(delimiter, start);
    if (next < 0) break;
    const part = body.subarray(start, next - 2);
    const split = part.indexOf("\r\n\r\n");
    if (split >= 0) {
      const head = part.subarray(0, split).toString("utf8");
      const name = /name="([^"]*)"/i.exec(head)?.[1];
      if (name === field) {
        return {
          filename: /filename="([^"]*)"/i.exec(head)?.[1] ?? "file",
          mime: /content-type:\s*([^\r\n]+)/i.exec(head)?.[1]?.trim() ?? "application/octet-stream",
          bytes: Buffer.from(part.subarray(split + 4)),
        };
      }
    }
    at = next;
  }
  return null;
}
