// Client-side stores of service data. They change only through the operations
// below, which replace every changed collection with a new one so that selectors
// comparing by identity see the change.
import { createStore } from "../base/store";
import type { WireAuthor, WireChannel, WireMember, WireUser, WireVoiceState } from "./protocol";

export const DEFAULT_SERVER_ID = 1;
export const SCREENSHARE_ID_OFFSET = 1000000;

type Wire = Record<string, unknown>;

// ---------------------------------------------------------------------------
// Auth

/** The `auth_ok` user, stored as received. */
export type User = WireUser;

export interface AuthState {
  token: string | null;
  user: User | null;
  serverName: string | null;
  motd: string | null;
  isAuthenticated: boolean;
}

const initialAuth = (): AuthState => ({ token: null, user: null, serverName: null, motd: null, isAuthenticated: false });
export const authStore = createStore<AuthState>(initialAuth());

// The voice session registers how to leave voice without sending voice_leave;
// until it exists there is nothing to leave.
let leaveVoiceHook: (() => void) | null = null;

export function setLeaveVoiceHook(hook: (() => void) | null): void {
  leaveVoiceHook = hook;
}

export function setAuthenticated(token: string, user: User, serverName: string | null, motd: string | null): void {
  authStore.setState(() => ({ token, user, serverName, motd, isAuthenticated: true }));
}

export function clearAuth(): void {
  leaveVoiceHook?.();
  resetVoiceStore();
  authStore.setState(() => initialAuth());
}

export function updateCurrentUser(fields: Partial<User>): void {
  authStore.setState((s) => (s.user ? { ...s, user: { ...s.user, ...fields } } : s));
}

export function selectCurrentUser(): User | null {
  return authStore.getState().user;
}

export function ownUserId(): number {
  return authStore.getState().user?.id ?? 0;
}

// ---------------------------------------------------------------------------
// Servers

export interface Server {
  id: number;
  name: string;
  slug: string;
  ownerUserId: number;
  icon: string | null;
  description: string | null;
  isPublic: boolean;
  createdAt: string;
}

export interface ServersState {
  servers: Server[];
  activeServerId: number | null;
  loading: boolean;
}

export const serversStore = createStore<ServersState>({ servers: [], activeServerId: null, loading: false });

export function mapServer(wire: Wire): Server {
  return {
    id: wire.id as number,
    name: wire.name as string,
    slug: wire.slug as string,
    ownerUserId: wire.owner_user_id as number,
    icon: (wire.icon as string | null) ?? null,
    description: (wire.description as string | null) ?? null,
    isPublic: wire.is_public === 1 || wire.is_public === true,
    createdAt: wire.created_at as string,
  };
}

const byId = (a: { id: number }, b: { id: number }): number => a.id - b.id;

/** The server to fall back to: the default one when listed, else the first. */
function fallbackServer(servers: readonly Server[]): number | null {
  if (servers.some((s) => s.id === DEFAULT_SERVER_ID)) return DEFAULT_SERVER_ID;
  return servers[0]?.id ?? null;
}

export function setServersLoading(loading: boolean): void {
  serversStore.setState((s) => (s.loading === loading ? s : { ...s, loading }));
}

export function setServers(list: Server[]): void {
  const servers = [...list].sort(byId);
  serversStore.setState((s) => ({
    servers,
    activeServerId:
      s.activeServerId !== null && servers.some((x) => x.id === s.activeServerId) ? s.activeServerId : fallbackServer(servers),
    loading: false,
  }));
}

export function upsertServer(server: Server): void {
  serversStore.setState((s) => ({ ...s, servers: [...s.servers.filter((x) => x.id !== server.id), server].sort(byId) }));
}

export function removeServer(id: number): void {
  serversStore.setState((s) => {
    if (!s.servers.some((x) => x.id === id)) return s;
    const servers = s.servers.filter((x) => x.id !== id);
    return { ...s, servers, activeServerId: s.activeServerId === id ? fallbackServer(servers) : s.activeServerId };
  });
}

export function setActiveServer(id: number): void {
  serversStore.setState((s) =>
    s.activeServerId === id || !s.servers.some((x) => x.id === id) ? s : { ...s, activeServerId: id },
  );
}

export function resetServers(): void {
  serversStore.setState(() => ({ servers: [], activeServerId: null, loading: false }));
}

// ---------------------------------------------------------------------------
// Server roles (of the active server only)

export interface Role {
  id: number;
  serverId: number;
  name: string;
  color: string | null;
  permissions: number;
  position: number;
  isDefault: boolean;
}

export interface ServerRolesState {
  roles: Role[];
  serverId: number | null;
  loading: boolean;
}

export const serverRolesStore = createStore<ServerRolesState>({ roles: [], serverId: null, loading: false });

export function mapRole(wire: Wire): Role {
  return {
    id: wire.id as number,
    serverId: wire.server_id as number,
    name: wire.name as string,
    color: (wire.color as string | null) ?? null,
    permissions: (wire.permissions as number) ?? 0,
    position: (wire.position as number) ?? 0,
    isDefault: Boolean(wire.is_default),
  };
}

export function beginServerRolesLoad(serverId: number): void {
  serverRolesStore.setState(() => ({ roles: [], serverId, loading: true }));
}

export function setServerRoles(serverId: number, roles: Role[]): void {
  serverRolesStore.setState((s) => (s.serverId === serverId ? { ...s, roles: [...roles], loading: false } : s));
}

export function upsertServerRole(role: Role): void {
  serverRolesStore.setState((s) => {
    if (s.serverId !== role.serverId) return s;
    const roles = [...s.roles.filter((r) => r.id !== role.id), role].sort(
      (a, b) => b.position - a.position || a.name.localeCompare(b.name),
    );
    return { ...s, roles };
  });
}

export function removeServerRole(serverId: number, roleId: number): void {
  serverRolesStore.setState((s) =>
    s.serverId === serverId && s.roles.some((r) => r.id === roleId) ? { ...s, roles: s.roles.filter((r) => r.id !== roleId) } : s,
  );
}

export function resetServerRoles(): void {
  serverRolesStore.setState(() => ({ roles: [], serverId: null, loading: false }));
}

// ---------------------------------------------------------------------------
// UI

export type SidebarMode = "channels" | "dms";

export interface UiState {
  memberListVisible: boolean;
  settingsOpen: boolean;
  theme: string;
  transientError: string | null;
  collapsedCategories: ReadonlySet<string>;
  sidebarMode: SidebarMode;
  activeDmUserId: number | null;
}

export const uiStore = createStore<UiState>({
  memberListVisible: true,
  settingsOpen: false,
  theme: "neon-glow",
  transientError: null,
  collapsedCategories: new Set(),
  sidebarMode: "channels",
  activeDmUserId: null,
});

const COLLAPSED_PREFIX = "zorvane:collapsed:";
let collapsedKey: string | null = null;

export function toggleMemberList(): void {
  uiStore.setState((s) => ({ ...s, memberListVisible: !s.memberListVisible }));
}

export function setMemberListVisible(memberListVisible: boolean): void {
  uiStore.setState((s) => (s.memberListVisible === memberListVisible ? s : { ...s, memberListVisible }));
}

export function openSettings(): void {
  uiStore.setState((s) => (s.settingsOpen ? s : { ...s, settingsOpen: true }));
}

export function closeSettings(): void {
  uiStore.setState((s) => (s.settingsOpen ? { ...s, settingsOpen: false } : s));
}

export function setUiTheme(theme: string): void {
  uiStore.setState((s) => (s.theme === theme ? s : { ...s, theme }));
}

export function setTransientError(transientError: string | null): void {
  uiStore.setState((s) => (s.transientError === transientError ? s : { ...s, transientError }));
}

export function loadCollapsedCategories(key: string): void {
  collapsedKey = key;
  let names: string[] = [];
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(COLLAPSED_PREFIX + key) ?? "[]");
    if (Array.isArray(parsed) && parsed.every((n) => typeof n === "string")) names = parsed as string[];
  } catch {
    // a corrupt value counts as nothing collapsed and is overwritten by the next toggle
  }
  uiStore.setState((s) => ({ ...s, collapsedCategories: new Set(names) }));
}

export function toggleCategoryCollapsed(name: string): void {
  const next = new Set(uiStore.getState().collapsedCategories);
  if (next.has(name)) next.delete(name);
  else next.add(name);
  uiStore.setState((s) => ({ ...s, collapsedCategories: next }));
  if (collapsedKey === null) return;
  try {
    localStorage.setItem(COLLAPSED_PREFIX + collapsedKey, JSON.stringify([...next]));
  } catch {
    // storage full or unavailable: the state still holds for this run
  }
}

export function selectCategoryCollapsed(name: string): boolean {
  return uiStore.getState().collapsedCategories.has(name);
}

export function setSidebarMode(mode: SidebarMode): void {
  uiStore.setState((s) => ({ ...s, sidebarMode: mode, activeDmUserId: mode === "channels" ? null : s.activeDmUserId }));
}

export function setActiveDmUser(activeDmUserId: number | null): void {
  uiStore.setState((s) => (s.activeDmUserId === activeDmUserId ? s : { ...s, activeDmUserId }));
}

// ---------------------------------------------------------------------------
// Channels

export interface Channel {
  id: number;
  name: string;
  type: string;
  category: string | null;
  position: number;
  unreadCount: number;
  lastMessageId: number | null;
  lastReadMessageId: number;
  audio_bitrate: number;
  serverId: number;
}

export interface ChannelsState {
  channels: ReadonlyMap<number, Channel>;
  activeChannelId: number | null;
}

export const channelsStore = createStore<ChannelsState>({ channels: new Map(), activeChannelId: null });

const LAST_SENT_KEY = "zor:lastSentMsg";

function readLastSent(): Record<string, number> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(LAST_SENT_KEY) ?? "{}");
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, number>) : {};
  } catch {
    return {};
  }
}

export function rememberLastSent(channelId: number, messageId: number): void {
  const map = readLastSent();
  map[String(channelId)] = messageId;
  try {
    localStorage.setItem(LAST_SENT_KEY, JSON.stringify(map));
  } catch {
    // losing this only means an own message may count as unread once
  }
}

function channelFromWire(wire: WireChannel, base: Partial<Channel>): Channel {
  return {
    id: wire.id,
    name: wire.name,
    type: wire.type,
    category: wire.category ?? null,
    position: wire.position ?? 0,
    unreadCount: 0,
    lastMessageId: null,
    lastReadMessageId: 0,
    audio_bitrate: wire.audio_bitrate || 0,
    serverId: wire.server_id || DEFAULT_SERVER_ID,
    ...base,
  };
}

export function setChannels(list: readonly WireChannel[]): void {
  const lastSent = readLastSent();
  channelsStore.setState((s) => {
    const channels = new Map<number, Channel>();
    for (const wire of list) {
      const lastMessageId = wire.last_message_id ?? null;
      let unreadCount = wire.unread_count || 0;
      // The newest message is the user's own: nothing there is unread.
      if (unreadCount > 0 && lastMessageId !== null && lastSent[String(wire.id)] === lastMessageId) unreadCount = 0;
      if (wire.id === s.activeChannelId) unreadCount = 0;
      channels.set(
        wire.id,
        channelFromWire(wire, { unreadCount, lastMessageId, lastReadMessageId: wire.last_read_message_id || 0 }),
      );
    }
    return { ...s, channels };
  });
}

export function addChannel(wire: WireChannel): void {
  channelsStore.setState((s) => ({ ...s, channels: new Map(s.channels).set(wire.id, channelFromWire(wire, {})) }));
}

function updateChannel(id: number, change: (channel: Channel) => Channel): void {
  channelsStore.setState((s) => {
    const channel = s.channels.get(id);
    if (!channel) return s;
    const next = change(channel);
    return next === channel ? s : { ...s, channels: new Map(s.channels).set(id, next) };
  });
}

export function patchChannel(patch: { id: number; name?: string; position?: number; audio_bitrate?: number }): void {
  updateChannel(patch.id, (c) => ({
    ...c,
    ...(patch.name !== undefined ? { name: patch.name } : {}),
    ...(patch.position !== undefined ? { position: patch.position } : {}),
    ...(patch.audio_bitrate !== undefined ? { audio_bitrate: patch.audio_bitrate } : {}),
  }));
}

export function setChannelPosition(id: number, position: number): void {
  updateChannel(id, (c) => (c.position === position ? c : { ...c, position }));
}

export function removeChannel(id: number): void {
  channelsStore.setState((s) => {
    if (!s.channels.has(id)) return s;
    const channels = new Map(s.channels);
    channels.delete(id);
    return { channels, activeChannelId: s.activeChannelId === id ? null : s.activeChannelId };
  });
}

export function setActiveChannel(id: number | null): void {
  channelsStore.setState((s) => {
    const channel = id === null ? undefined : s.channels.get(id);
    if (!channel || channel.unreadCount === 0) return s.activeChannelId === id ? s : { ...s, activeChannelId: id };
    return { activeChannelId: id, channels: new Map(s.channels).set(channel.id, { ...channel, unreadCount: 0 }) };
  });
}

export function incrementUnread(id: number): void {
  if (channelsStore.getState().activeChannelId === id) return;
  updateChannel(id, (c) => ({ ...c, unreadCount: c.unreadCount + 1 }));
}

export function clearChannelUnread(id: number): void {
  updateChannel(id, (c) => (c.unreadCount === 0 ? c : { ...c, unreadCount: 0 }));
}

export function markChannelRead(id: number, messageId: number): void {
  updateChannel(id, (c) => {
    if (messageId <= c.lastReadMessageId) return c;
    const caughtUp = c.lastMessageId !== null && messageId >= c.lastMessageId;
    return { ...c, lastReadMessageId: messageId, unreadCount: caughtUp ? 0 : c.unreadCount };
  });
}

export function selectActiveChannel(): Channel | null {
  const { channels, activeChannelId } = channelsStore.getState();
  return activeChannelId === null ? null : (channels.get(activeChannelId) ?? null);
}

export function selectChannelsByCategory(serverId?: number): Map<string | null, Channel[]> {
  const groups = new Map<string | null, Channel[]>();
  for (const channel of channelsStore.getState().channels.values()) {
    if (channel.type === "dm" || (serverId !== undefined && channel.serverId !== serverId)) continue;
    const group = groups.get(channel.category);
    if (group) group.push(channel);
    else groups.set(channel.category, [channel]);
  }
  for (const group of groups.values()) group.sort((a, b) => a.position - b.position);
  return groups;
}

// ---------------------------------------------------------------------------
// Global roles

export interface GlobalRole {
  id: number;
  name: string;
}

export const globalRolesStore = createStore<{ roles: GlobalRole[] }>({ roles: [] });

export function setGlobalRoles(roles: GlobalRole[]): void {
  globalRolesStore.setState(() => ({ roles: [...roles] }));
}

export function findGlobalRoleId(name: string): number | undefined {
  const wanted = name.toLowerCase();
  return globalRolesStore.getState().roles.find((r) => r.name.toLowerCase() === wanted)?.id;
}

// ---------------------------------------------------------------------------
// Members and typing

export type MemberStatus = "online" | "idle" | "dnd" | "offline" | string;

export interface Member {
  id: number;
  username: string;
  avatar: string | null;
  role: string;
  status: MemberStatus;
  banned: boolean;
}

export interface MembersState {
  members: ReadonlyMap<number, Member>;
  typingUsers: ReadonlyMap<number, ReadonlySet<number>>;
}

export const membersStore = createStore<MembersState>({ members: new Map(), typingUsers: new Map() });

export const TYPING_TIMEOUT_MS = 5000;
const typingTimers = new Map<string, ReturnType<typeof setTimeout>>();

type MemberJoinUser = WireAuthor & { role: string };

function memberFromWire(wire: WireMember | MemberJoinUser, overrides: Partial<Member> = {}): Member {
  return {
    id: wire.id,
    username: wire.username,
    avatar: wire.avatar ?? null,
    role: wire.role,
    status: "status" in wire ? wire.status : "offline",
    banned: "banned" in wire && wire.banned === true,
    ...overrides,
  };
}

function clearTypingTimers(): void {
  for (const timer of typingTimers.values()) clearTimeout(timer);
  typingTimers.clear();
}

export function setMembers(list: readonly WireMember[]): void {
  clearTypingTimers();
  const members = new Map<number, Member>();
  for (const wire of list) members.set(wire.id, memberFromWire(wire));
  membersStore.setState(() => ({ members, typingUsers: new Map() }));
}

export function addMember(payload: { user: MemberJoinUser }): void {
  const member = memberFromWire(payload.user, { status: "online", banned: false });
  membersStore.setState((s) => ({ ...s, members: new Map(s.members).set(member.id, member) }));
}

function updateMember(id: number, change: (member: Member) => Member): void {
  membersStore.setState((s) => {
    const member = s.members.get(id);
    if (!member) return s;
    const next = change(member);
    return next === member ? s : { ...s, members: new Map(s.members).set(id, next) };
  });
}

export function removeMember(id: number): void {
  membersStore.setState((s) => {
    if (!s.members.has(id)) return s;
    const members = new Map(s.members);
    members.delete(id);
    return { ...s, members };
  });
}

export function setMemberBanned(id: number, banned: boolean): void {
  updateMember(id, (m) => (m.banned === banned ? m : { ...m, banned }));
}

export function setMemberRole(id: number, role: string): void {
  updateMember(id, (m) => (m.role === role ? m : { ...m, role }));
}

export function setMemberStatus(id: number, status: MemberStatus): void {
  updateMember(id, (m) => (m.status === status ? m : { ...m, status }));
}

export function addTypingUser(channelId: number, userId: number): void {
  const key = `${channelId}:${userId}`;
  const old = typingTimers.get(key);
  if (old !== undefined) clearTimeout(old);
  typingTimers.set(
    key,
    setTimeout(() => {
      typingTimers.delete(key);
      removeTypingUser(channelId, userId);
    }, TYPING_TIMEOUT_MS),
  );
  membersStore.setState((s) => {
    const users = s.typingUsers.get(channelId);
    if (users?.has(userId)) return s;
    return { ...s, typingUsers: new Map(s.typingUsers).set(channelId, new Set(users).add(userId)) };
  });
}

function removeTypingUser(channelId: number, userId: number): void {
  membersStore.setState((s) => {
    const users = s.typingUsers.get(channelId);
    if (!users?.has(userId)) return s;
    const typingUsers = new Map(s.typingUsers);
    const rest = new Set(users);
    rest.delete(userId);
    if (rest.size === 0) typingUsers.delete(channelId);
    else typingUsers.set(channelId, rest);
    return { ...s, typingUsers };
  });
}

export function selectOnlineMembers(): Member[] {
  return [...membersStore.getState().members.values()].filter((m) => m.status !== "offline");
}

export function selectTypingMembers(channelId: number): Member[] {
  const { members, typingUsers } = membersStore.getState();
  const result: Member[] = [];
  for (const id of typingUsers.get(channelId) ?? []) {
    const member = members.get(id);
    if (member) result.push(member);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Voice state

export interface VoiceUser {
  userId: number;
  username: string;
  muted: boolean;
  deafened: boolean;
  speaking: boolean;
  camera: boolean;
  screenshare: boolean;
}

export interface VoiceConfig {
  quality: string;
  bitrate: number;
  threshold_mode: string;
  mixing_threshold: number;
  top_speakers: number;
  max_users: number;
}

export type VoiceConnectStatus = "idle" | "connecting" | "retrying" | "connected";

export interface VoiceState {
  currentChannelId: number | null;
  voiceUsers: ReadonlyMap<number, ReadonlyMap<number, VoiceUser>>;
  voiceConfigs: ReadonlyMap<number, VoiceConfig>;
  localMuted: boolean;
  localDeafened: boolean;
  localCamera: boolean;
  localScreenshare: boolean;
  joinedAt: number | null;
  listenOnly: boolean;
  voiceConnectStatus: VoiceConnectStatus;
}

const initialVoice = (): VoiceState => ({
  currentChannelId: null,
  voiceUsers: new Map(),
  voiceConfigs: new Map(),
  localMuted: false,
  localDeafened: false,
  localCamera: false,
  localScreenshare: false,
  joinedAt: null,
  listenOnly: false,
  voiceConnectStatus: "idle",
});

export const voiceStore = createStore<VoiceState>(initialVoice());

export function resetVoiceStore(): void {
  voiceStore.setState(() => initialVoice());
}

export function setVoiceConnectStatus(voiceConnectStatus: VoiceConnectStatus): void {
  voiceStore.setState((s) => (s.voiceConnectStatus === voiceConnectStatus ? s : { ...s, voiceConnectStatus }));
}

export function setVoiceStates(list: readonly WireVoiceState[]): void {
  const own = ownUserId();
  const members = membersStore.getState().members;
  const voiceUsers = new Map<number, Map<number, VoiceUser>>();
  let ownChannel: number | null = null;
  for (const wire of list) {
    const channelId = wire.channel_id;
    const userId = wire.user_id;
    const users = voiceUsers.get(channelId) ?? new Map<number, VoiceUser>();
    users.set(userId, {
      userId,
      username: members.get(userId)?.username ?? "",
      muted: Boolean(wire.muted),
      deafened: Boolean(wire.deafened),
      speaking: false,
      camera: false,
      screenshare: false,
    });
    voiceUsers.set(channelId, users);
    if (own && userId === own && ownChannel === null) ownChannel = channelId;
  }
  voiceStore.setState((s) => ({ ...s, voiceUsers, currentChannelId: ownChannel ?? s.currentChannelId }));
}

function withVoiceChannel(
  s: VoiceState,
  channelId: number,
  change: (users: Map<number, VoiceUser>) => void,
): VoiceState {
  const users = new Map(s.voiceUsers.get(channelId) ?? []);
  change(users);
  const voiceUsers = new Map(s.voiceUsers);
  if (users.size === 0) voiceUsers.delete(channelId);
  else voiceUsers.set(channelId, users);
  return { ...s, voiceUsers };
}

export interface VoiceStatePayload {
  channel_id: number;
  user_id: number;
  username?: string;
  muted?: boolean;
  deafened?: boolean;
  speaking?: boolean;
  camera?: boolean;
  screenshare?: boolean;
}

export function upsertVoiceUser(payload: VoiceStatePayload): void {
  const channelId = payload.channel_id;
  const userId = payload.user_id;
  voiceStore.setState((s) =>
    withVoiceChannel(s, channelId, (users) =>
      users.set(userId, {
        userId,
        username: payload.username ?? "",
        muted: Boolean(payload.muted),
        deafened: Boolean(payload.deafened),
        speaking: Boolean(payload.speaking),
        camera: Boolean(payload.camera),
        screenshare: Boolean(payload.screenshare),
      }),
    ),
  );
}

export function removeVoiceUser(payload: { channel_id: number; user_id: number }): void {
  voiceStore.setState((s) =>
    s.voiceUsers.get(payload.channel_id)?.has(payload.user_id)
      ? withVoiceChannel(s, payload.channel_id, (users) => void users.delete(payload.user_id))
      : s,
  );
}

export function setCurrentVoiceChannel(id: number | null): void {
  voiceStore.setState((s) => (s.currentChannelId === id ? s : { ...s, currentChannelId: id, joinedAt: Date.now() }));
}

export function clearOwnVoiceState(): void {
  const own = ownUserId();
  voiceStore.setState((s) => {
    const base = s.currentChannelId === null ? s : withVoiceChannel(s, s.currentChannelId, (users) => void users.delete(own));
    return { ...base, currentChannelId: null, joinedAt: null };
  });
}

type LocalFlag = "localMuted" | "localDeafened" | "localCamera" | "localScreenshare" | "listenOnly";

function setLocalFlag(flag: LocalFlag, value: boolean): void {
  voiceStore.setState((s) => (s[flag] === value ? s : { ...s, [flag]: value }));
}

export const setLocalMuted = (flag: boolean): void => setLocalFlag("localMuted", flag);
export const setLocalDeafened = (flag: boolean): void => setLocalFlag("localDeafened", flag);
export const setLocalCamera = (flag: boolean): void => setLocalFlag("localCamera", flag);
export const setLocalScreenshare = (flag: boolean): void => setLocalFlag("localScreenshare", flag);
export const setListenOnly = (flag: boolean): void => setLocalFlag("listenOnly", flag);

function setSpeaking(channelId: number, userId: number, speaking: boolean): void {
  voiceStore.setState((s) => {
    const user = s.voiceUsers.get(channelId)?.get(userId);
    if (!user || user.speaking === speaking) return s;
    return withVoiceChannel(s, channelId, (users) => void users.set(userId, { ...user, speaking }));
  });
}

export function setLocalSpeaking(speaking: boolean): void {
  const channelId = voiceStore.getState().currentChannelId;
  if (channelId !== null) setSpeaking(channelId, ownUserId(), speaking);
}

export function setRemoteSpeaking(channelId: number, userId: number, speaking: boolean): void {
  if (userId !== ownUserId()) setSpeaking(channelId, userId, speaking);
}

export function applyVoiceSpeakers(payload: { channel_id: number; speakers: readonly number[] }): void {
  const own = ownUserId();
  const speaking = new Set(payload.speakers ?? []);
  voiceStore.setState((s) => {
    const users = s.voiceUsers.get(payload.channel_id);
    if (!users) return s;
    let changed = false;
    const next = new Map(users);
    for (const [id, user] of users) {
      if (id === own || user.speaking === speaking.has(id)) continue;
      next.set(id, { ...user, speaking: speaking.has(id) });
      changed = true;
    }
    return changed ? { ...s, voiceUsers: new Map(s.voiceUsers).set(payload.channel_id, next) } : s;
  });
}

export function setVoiceConfig(payload: VoiceConfig & { channel_id: number }): void {
  const config: VoiceConfig = {
    quality: payload.quality,
    bitrate: payload.bitrate,
    threshold_mode: payload.threshold_mode,
    mixing_threshold: payload.mixing_threshold,
    top_speakers: payload.top_speakers,
    max_users: payload.max_users,
  };
  voiceStore.setState((s) => ({ ...s, voiceConfigs: new Map(s.voiceConfigs).set(payload.channel_id, config) }));
}

export function selectVoiceUsers(channelId: number): VoiceUser[] {
  return [...(voiceStore.getState().voiceUsers.get(channelId)?.values() ?? [])];
}

// ---------------------------------------------------------------------------
// Direct-message list

export interface DmRecipient {
  id: number;
  username: string;
  avatar: string | null;
  status: MemberStatus;
}

export interface DmChannel {
  channelId: number;
  recipient: DmRecipient;
  lastMessageId: number | null;
  lastMessage: string | null;
  lastMessageAt: string | null;
  unreadCount: number;
}

export const dmListStore = createStore<{ channels: DmChannel[] }>({ channels: [] });

export function setDmChannels(channels: DmChannel[]): void {
  dmListStore.setState(() => ({ channels: [...channels] }));
}

export function upsertDmChannel(dm: DmChannel): void {
  dmListStore.setState((s) => ({ channels: [dm, ...s.channels.filter((c) => c.channelId !== dm.channelId)] }));
}

export function removeDmChannel(channelId: number): void {
  dmListStore.setState((s) =>
    s.channels.some((c) => c.channelId === channelId) ? { channels: s.channels.filter((c) => c.channelId !== channelId) } : s,
  );
}

function moveDmFirst(channelId: number, change: (dm: DmChannel) => DmChannel): void {
  dmListStore.setState((s) => {
    const dm = s.channels.find((c) => c.channelId === channelId);
    if (!dm) return s;
    return { channels: [change(dm), ...s.channels.filter((c) => c !== dm)] };
  });
}

export function bumpDmChannel(channelId: number, messageId: number, text: string, at: string): void {
  moveDmFirst(channelId, (dm) => ({
    ...dm,
    lastMessageId: messageId,
    lastMessage: text,
    lastMessageAt: at,
    unreadCount: (dm.unreadCount || 0) + 1,
  }));
}

export function touchDmChannel(channelId: number, messageId: number, text: string, at: string): void {
  moveDmFirst(channelId, (dm) => ({ ...dm, lastMessageId: messageId, lastMessage: text, lastMessageAt: at }));
}

export function clearDmUnread(channelId: number): void {
  dmListStore.setState((s) => {
    if (!s.channels.some((c) => c.channelId === channelId && c.unreadCount !== 0)) return s;
    return { channels: s.channels.map((c) => (c.channelId === channelId ? { ...c, unreadCount: 0 } : c)) };
  });
}

export function setDmRecipientStatus(userId: number, status: MemberStatus): void {
  dmListStore.setState((s) => {
    if (!s.channels.some((c) => c.recipient.id === userId && c.recipient.status !== status)) return s;
    return {
      channels: s.channels.map((c) =>
        c.recipient.id === userId && c.recipient.status !== status ? { ...c, recipient: { ...c.recipient, status } } : c,
      ),
    };
  });
}
