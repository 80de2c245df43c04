// The direct-message channels, newest activity first.
import { createStore } from "../../base/store";
import type { MemberStatus } from "./members";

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
    s.channels.some((c) => c.channelId === channelId)
      ? { channels: s.channels.filter((c) => c.channelId !== channelId) }
      : s,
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
        c.recipient.id === userId && c.recipient.status !== status
          ? { ...c, recipient: { ...c.recipient, status } }
          : c,
      ),
    };
  });
}
