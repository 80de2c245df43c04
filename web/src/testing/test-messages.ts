// Message records for the chat tests.
import type { Message } from "../link/stores/messages";

export function msg(id: number, fields: Partial<Message> & { at?: string; userId?: number } = {}): Message {
  const { at, userId, ...rest } = fields;
  return {
    id,
    channelId: 1,
    user: { id: userId ?? 1, username: `user${userId ?? 1}`, avatar: null },
    content: `message ${id}`,
    replyTo: null,
    attachments: [],
    reactions: [],
    pinned: false,
    editedAt: null,
    deleted: false,
    timestamp: at ?? "2026-03-02T10:00:00Z",
    status: null,
    correlationId: null,
    ...rest,
  };
}
