// Members of the active server, and who is typing where.
import { createStore } from "../../base/store";
import type { WireAuthor, WireMember } from "../protocol";
import { EntryMap } from "./entry-map";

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
  /** How many of `members` are not offline, kept with every change so that no view counts them. */
  onlineCount: number;
  typingUsers: ReadonlyMap<number, ReadonlySet<number>>;
}

export const TYPING_TIMEOUT_MS = 5000;
const typingTimers = new Map<string, ReturnType<typeof setTimeout>>();

export const membersStore = createStore<MembersState>(
  { members: EntryMap.from(), onlineCount: 0, typingUsers: new Map() },
  { onReset: () => clearTypingTimers() },
);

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

const isOnline = (m: Member | undefined): number => (m !== undefined && m.status !== "offline" ? 1 : 0);

function clearTypingTimers(): void {
  for (const timer of typingTimers.values()) clearTimeout(timer);
  typingTimers.clear();
}

export function setMembers(list: readonly WireMember[]): void {
  clearTypingTimers();
  const members = EntryMap.from(list.map((wire): [number, Member] => [wire.id, memberFromWire(wire)]));
  let onlineCount = 0;
  for (const member of members.values()) onlineCount += isOnline(member);
  membersStore.setState(() => ({ members, onlineCount, typingUsers: new Map() }));
}

export function addMember(payload: { user: MemberJoinUser }): void {
  const member = memberFromWire(payload.user, { status: "online", banned: false });
  membersStore.setState((s) => ({
    ...s,
    members: EntryMap.of(s.members).set(member.id, member),
    onlineCount: s.onlineCount - isOnline(s.members.get(member.id)) + isOnline(member),
  }));
}

function updateMember(id: number, change: (member: Member) => Member): void {
  membersStore.setState((s) => {
    const member = s.members.get(id);
    if (!member) return s;
    const next = change(member);
    if (next === member) return s;
    const onlineCount = s.onlineCount - isOnline(member) + isOnline(next);
    return { ...s, members: EntryMap.of(s.members).set(id, next), onlineCount };
  });
}

export function removeMember(id: number): void {
  membersStore.setState((s) => {
    const member = s.members.get(id);
    if (!member) return s;
    return { ...s, members: EntryMap.of(s.members).delete(id), onlineCount: s.onlineCount - isOnline(member) };
  });
}

export function setMemberBanned(id: number, banned: boolean): void {
  updateMember(id, (m) => (m.banned === banned ? m : { ...m, banned }));
}

export function setMemberRole(id: number, role: string): void {
  updateMember(id, (m) => (m.role === role ? m : { ...m, role }));
}

export function setMemberUsername(id: number, username: string): void {
  updateMember(id, (m) => (m.username === username ? m : { ...m, username }));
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
