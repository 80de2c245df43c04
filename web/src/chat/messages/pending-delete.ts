// Two clicks on delete within 5 s confirm; the first only arms the guard.
export const DELETE_CONFIRM_MS = 5000;

export interface PendingDeleteManager {
  tryDelete(messageId: number): "pending" | "confirmed";
  cleanup(): void;
}

export function createPendingDeleteManager(): PendingDeleteManager {
  const pending = new Map<number, ReturnType<typeof setTimeout>>();
  return {
    tryDelete(messageId) {
      const timer = pending.get(messageId);
      if (timer !== undefined) {
        clearTimeout(timer);
        pending.delete(messageId);
        return "confirmed";
      }
      pending.set(
        messageId,
        setTimeout(() => pending.delete(messageId), DELETE_CONFIRM_MS),
      );
      return "pending";
    },
    cleanup() {
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
    },
  };
}
