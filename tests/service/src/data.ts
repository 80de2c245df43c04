// The service's records, held in memory. Wire forms are snake_case, as the client reads them.
import { randomBytes, scryptSync, timingSafeEqual } from "node:crypto";

export interface User {
  id: number;
  username: string;
  passwordHash: Buffer;
  salt: Buffer;
  /** Base32 TOTP secret; when set, login asks for its code as the second factor. */
  totpSecret: string | null;
  /** A secret handed out by enrolment and not yet confirmed. */
  pendingTotpSecret: string | null;
  /** Single-use codes that stand in for the second factor. */
  backupCodes: string[];
  role: string;
  permissions: number;
  banned: boolean;
}

export interface Server {
  id: number;
  name: string;
  slug: string;
  owner_user_id: number;
  icon: string | null;
  description: string;
  is_public: number;
  created_at: string;
}

export interface Channel {
  id: number;
  server_id: number;
  name: string;
  type: string;
  category: string | null;
  position: number;
  audio_bitrate: number;
}

export interface StoredMessage {
  id: number;
  channel_id: number;
  user_id: number;
  content: string;
  reply_to: number | null;
  attachments: unknown[];
  timestamp: string;
  edited_at: string | null;
  deleted: boolean;
  pinned: boolean;
  reactions: Map<string, Set<number>>;
}

export interface Upload {
  id: number;
  user_id: number;
  filename: string;
  mime: string;
  bytes: Buffer;
}

export interface Invite {
  code: string;
  server_id: number;
  created_by: number;
  uses: number;
  max_uses: number | null;
}

export interface Role {
  id: number;
  server_id: number;
  name: string;
  color: string | null;
  permissions: number;
  position: number;
  is_default: boolean;
}

/** A direct conversation: a channel of type "dm" outside every server, and who has it open. */
export interface DirectChannel {
  channelId: number;
  users: [number, number];
  openFor: Set<number>;
}

export const OWNER_PERMISSIONS = 2147483647;
export const DEFAULT_SERVER_ID = 1;

export class ServiceData {
  users = new Map<number, User>();
  servers = new Map<number, Server>();
  /** Server id → member user ids. */
  memberships = new Map<number, Set<number>>();
  /** Per server, the role each member was given (user id → role id). */
  memberRoles = new Map<number, Map<number, number>>();
  channels = new Map<number, Channel>();
  messages = new Map<number, StoredMessage>();
  roles = new Map<number, Role>();
  /** Channel id → user id → last read message id. */
  readMarks = new Map<number, Map<number, number>>();
  uploads = new Map<number, Upload>();
  invites = new Map<string, Invite>();
  /** Channel id → the direct conversation it carries. */
  directs = new Map<number, DirectChannel>();
  private nextId = { user: 1, server: 1, channel: 1, message: 1, role: 1, upload: 1, invite: 1 };

  constructor() {
    // Every service has its default server.
    this.addServer("Zorvane stand-in", 0);
  }

  addUser(username: string, password: string, options: { totpSecret?: string | null; role?: string } = {}): User {
    if (this.findUser(username)) throw new Error(`user ${username} exists`);
    const salt = randomBytes(16);
    const user: User = {
      id: this.nextId.user++,
      username,
      salt,
      passwordHash: scryptSync(password, salt, 32),
      totpSecret: options.totpSecret ?? null,
      pendingTotpSecret: null,
      backupCodes: [],
      role: options.role ?? "member",
      permissions: 0,
      banned: false,
    };
    this.users.set(user.id, user);
    this.memberships.get(DEFAULT_SERVER_ID)?.add(user.id);
    return user;
  }

  findUser(username: string): User | undefined {
    const wanted = username.toLowerCase();
    for (const user of this.users.values()) if (user.username.toLowerCase() === wanted) return user;
    return undefined;
  }

  checkPassword(user: User, password: string): boolean {
    return timingSafeEqual(user.passwordHash, scryptSync(password, user.salt, 32));
  }

  setPassword(user: User, password: string): void {
    user.salt = randomBytes(16);
    user.passwordHash = scryptSync(password, user.salt, 32);
  }

  removeUser(userId: number): void {
    this.users.delete(userId);
    for (const members of this.memberships.values()) members.delete(userId);
  }

  /** Takes one use of an invite code; false when it is unknown or used up. */
  redeemInvite(code: string): boolean {
    const invite = this.invites.get(code);
    if (!invite) return false;
    invite.uses++;
    if (invite.max_uses !== null && invite.uses >= invite.max_uses) this.invites.delete(code);
    return true;
  }

  /** An invite with a chosen code, e.g. one that registration accepts (null uses: unlimited). */
  putInvite(code: string, maxUses: number | null, serverId = DEFAULT_SERVER_ID, createdBy = 0): Invite {
    const invite: Invite = { code, server_id: serverId, created_by: createdBy, uses: 0, max_uses: maxUses };
    this.invites.set(code, invite);
    return invite;
  }

  addServer(name: string, ownerId: number, description = ""): Server {
    const id = this.nextId.server++;
    const server: Server = {
      id,
      name,
      slug: name.toLowerCase().replace(/[^a-z0-9]+/g, "-"),
      owner_user_id: ownerId,
      icon: null,
      description,
      is_public: 1,
      created_at: new Date().toISOString(),
    };
    this.servers.set(id, server);
    this.memberships.set(id, new Set(ownerId ? [ownerId] : []));
    this.addRole(id, "everyone", 0, true);
    return server;
  }

  addRole(serverId: number, name: string, permissions: number, isDefault = false): Role {
    const role: Role = {
      id: this.nextId.role++,
      server_id: serverId,
      name,
      color: null,
      permissions,
      position: isDefault ? 0 : this.rolesOf(serverId).length,
      is_default: isDefault,
    };
    this.roles.set(role.id, role);
    return role;
  }

  rolesOf(serverId: number): Role[] {
    return [...this.roles.values()].filter((r) => r.server_id === serverId);
  }

  addChannel(serverId: number, name: string, type = "text", category: string | null = null): Channel {
    const position = [...this.channels.values()].filter((c) => c.server_id === serverId).length;
    const channel: Channel = {
      id: this.nextId.channel++,
      server_id: serverId,
      name,
      type,
      category,
      position,
      audio_bitrate: 0,
    };
    this.channels.set(channel.id, channel);
    return channel;
  }

  addUpload(
    userId: number,
    filename: string,
    mime: string,
    bytes: Buffer,
  ): { id: number; url: string; filename: string; size: number; mime: string } {
    const upload: Upload = { id: this.nextId.upload++, user_id: userId, filename, mime, bytes };
    this.uploads.set(upload.id, upload);
    return {
      id: upload.id,
      url: `/uploads/${upload.id}/${encodeURIComponent(filename)}`,
      filename,
      size: bytes.length,
      mime,
    };
  }

  addInvite(serverId: number, userId: number, maxUses: number | null = null): Invite {
    const code = `inv${String(this.nextId.invite++).padStart(7, "0")}`;
    const invite: Invite = { code, server_id: serverId, created_by: userId, uses: 0, max_uses: maxUses };
    this.invites.set(code, invite);
    return invite;
  }

  wireInvite(invite: Invite): Record<string, unknown> {
    const creator = this.users.get(invite.created_by);
    return {
      code: invite.code,
      server_id: invite.server_id,
      created_by: { id: invite.created_by, username: creator?.username ?? "unknown" },
      use_count: invite.uses,
      max_uses: invite.max_uses,
    };
  }

  /** Many messages at once, a minute apart and ending now, for long-history tests. */
  seedMessages(
    channelId: number,
    count: number,
    userIds: number[],
    makeContent: (i: number) => string = (i) => `Message number ${i + 1}`,
    makeAttachments: (i: number) => unknown[] = () => [],
  ): void {
    const end = Date.now();
    for (let i = 0; i < count; i++) {
      const message = this.addMessage(channelId, userIds[i % userIds.length], makeContent(i), null, makeAttachments(i));
      message.timestamp = new Date(end - (count - i) * 60_000).toISOString();
    }
  }

  addMessage(
    channelId: number,
    userId: number,
    content: string,
    replyTo: number | null = null,
    attachments: unknown[] = [],
  ): StoredMessage {
    const message: StoredMessage = {
      id: this.nextId.message++,
      channel_id: channelId,
      user_id: userId,
      content,
      reply_to: replyTo,
      attachments,
      timestamp: new Date().toISOString(),
      edited_at: null,
      deleted: false,
      pinned: false,
      reactions: new Map(),
    };
    this.messages.set(message.id, message);
    return message;
  }

  isMember(serverId: number, userId: number): boolean {
    return this.memberships.get(serverId)?.has(userId) ?? false;
  }

  serversOf(userId: number): Server[] {
    return [...this.servers.values()].filter((s) => this.isMember(s.id, userId));
  }

  canSee(channelId: number, userId: number): boolean {
    const direct = this.directs.get(channelId);
    if (direct) return direct.users.includes(userId);
    const channel = this.channels.get(channelId);
    return channel !== undefined && this.isMember(channel.server_id, userId);
  }

  /** Who hears about a channel's messages: a server's members, or a conversation's two users. */
  audienceOf(channelId: number): number[] {
    const direct = this.directs.get(channelId);
    if (direct) return [...direct.users];
    return [...(this.memberships.get(this.channels.get(channelId)?.server_id ?? -1) ?? [])];
  }

  /** The conversation of two users, made on first use and opened for `userId`. */
  openDirect(userId: number, recipientId: number): DirectChannel {
    let direct = [...this.directs.values()].find((d) => d.users.includes(userId) && d.users.includes(recipientId));
    if (!direct) {
      const channel: Channel = {
        id: this.nextId.channel++,
        server_id: 0,
        name: "",
        type: "dm",
        category: null,
        position: 0,
        audio_bitrate: 0,
      };
      this.channels.set(channel.id, channel);
      direct = { channelId: channel.id, users: [userId, recipientId], openFor: new Set() };
      this.directs.set(channel.id, direct);
    }
    direct.openFor.add(userId);
    return direct;
  }

  directsOf(userId: number): DirectChannel[] {
    return [...this.directs.values()].filter((d) => d.openFor.has(userId));
  }

  wireDirect(direct: DirectChannel, viewerId: number, online: (userId: number) => boolean): Record<string, unknown> {
    const recipientId = direct.users[0] === viewerId ? direct.users[1] : direct.users[0];
    const recipient = this.users.get(recipientId);
    const visible = this.messagesIn(direct.channelId);
    const last = visible.at(-1);
    const lastRead = this.readMarks.get(direct.channelId)?.get(viewerId) ?? 0;
    return {
      channel_id: direct.channelId,
      recipient: {
        id: recipientId,
        username: recipient?.username ?? "unknown",
        avatar: null,
        status: online(recipientId) ? "online" : "offline",
      },
      last_message_id: last?.id ?? null,
      last_message: last?.content ?? null,
      last_message_at: last?.timestamp ?? null,
      unread_count: visible.filter((m) => m.id > lastRead && m.user_id !== viewerId).length,
    };
  }

  channelsOf(userId: number): Channel[] {
    return [...this.channels.values()].filter((c) => this.isMember(c.server_id, userId));
  }

  wireUser(user: User): Record<string, unknown> {
    return {
      id: user.id,
      username: user.username,
      avatar: null,
      role: user.role,
      permissions: user.permissions,
      totp_enabled: user.totpSecret !== null,
    };
  }

  wireAuthor(userId: number): Record<string, unknown> {
    const user = this.users.get(userId);
    return { id: userId, username: user?.username ?? "unknown", avatar: null };
  }

  wireMember(user: User, online: boolean): Record<string, unknown> {
    return {
      id: user.id,
      username: user.username,
      avatar: null,
      role: user.role,
      status: online ? "online" : "offline",
      banned: user.banned,
    };
  }

  wireChannel(channel: Channel, userId: number): Record<string, unknown> {
    const visible = this.messagesIn(channel.id);
    const last = visible.length ? visible[visible.length - 1].id : null;
    const lastRead = this.readMarks.get(channel.id)?.get(userId) ?? 0;
    const unread = visible.filter((m) => m.id > lastRead && m.user_id !== userId).length;
    return {
      id: channel.id,
      name: channel.name,
      type: channel.type,
      category: channel.category,
      position: channel.position,
      server_id: channel.server_id,
      audio_bitrate: channel.audio_bitrate,
      unread_count: unread,
      last_message_id: last,
      last_read_message_id: lastRead,
    };
  }

  /** The broadcast form of a message (`chat_message`). */
  wireMessage(message: StoredMessage): Record<string, unknown> {
    return {
      id: message.id,
      channel_id: message.channel_id,
      user: this.wireAuthor(message.user_id),
      content: message.content,
      reply_to: message.reply_to,
      attachments: message.attachments,
      timestamp: message.timestamp,
    };
  }

  /** The history form of a message, as REST answers it. */
  wireHistoryMessage(message: StoredMessage, viewerId: number): Record<string, unknown> {
    return {
      ...this.wireMessage(message),
      reactions: [...message.reactions].map(([emoji, users]) => ({
        emoji,
        count: users.size,
        me: users.has(viewerId),
      })),
      pinned: message.pinned,
      edited_at: message.edited_at,
      deleted: message.deleted,
    };
  }

  messagesIn(channelId: number): StoredMessage[] {
    return [...this.messages.values()]
      .filter((m) => m.channel_id === channelId && !m.deleted)
      .sort((a, b) => a.id - b.id);
  }
}

/** A small community to click around in. */
export function addDemoData(data: ServiceData, password: string): void {
  const demo = data.addUser("demo", password, { role: "admin" });
  data.putInvite("WELCOME", null);
  const alice = data.addUser("alice", randomBytes(12).toString("hex"));
  const home = data.servers.get(DEFAULT_SERVER_ID)!;
  home.owner_user_id = demo.id;
  const general = data.addChannel(home.id, "general", "text", "Text");
  data.addChannel(home.id, "random", "text", "Text");
  data.addChannel(home.id, "Lounge", "voice", "Voice");
  data.addMessage(general.id, alice.id, "Welcome to the demo server!");
  data.addMessage(general.id, demo.id, "Thanks, glad to be here.");
  data.addMessage(general.id, alice.id, "Try **bold**, _italics_ and `code`.");

  const side = data.addServer("Side project", demo.id, "A second community");
  data.memberships.get(side.id)!.add(alice.id);
  const notes = data.addChannel(side.id, "notes", "text", null);
  data.addMessage(notes.id, demo.id, "First note.");
}
