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

/** Moves the pointer over message `id` in `root` (or `root` itself), as hovering does. */
export function pointAtMessage(root: HTMLElement, id: number | string): void {
  const message = root.matches(`[data-message-id="${id}"]`)
    ? root
    : root.querySelector<HTMLElement>(`[data-message-id="${id}"]`);
  // What a pointer moving onto it sends: entering it, then moving over it.
  message?.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
  message?.dispatchEvent(new MouseEvent("mousemove", { bubbles: true }));
}

/** A message's action button as a user reaches it: with the pointer over the message first. */
export function messageAction(root: HTMLElement, testId: string): HTMLButtonElement | null {
  pointAtMessage(root, testId.slice(testId.lastIndexOf("-") + 1));
  return root.querySelector<HTMLButtonElement>(`[data-testid="${testId}"]`);
}
