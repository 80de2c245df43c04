// One rule for a reaction change, so the store's and the cache's copies of a
// message count the same.
export interface Reaction {
  emoji: string;
  count: number;
  me: boolean;
}

export interface ReactionChange {
  user_id: number;
  emoji: string;
  action: "add" | "remove";
}

/**
 * The reactions after one change: "add" counts up, "remove" counts down.
 * The same list when nothing changes.
 */
export function applyReactionChange(reactions: Reaction[], change: ReactionChange, ownUserId: number): Reaction[] {
  const mine = change.user_id === ownUserId;
  const existing = reactions.find((r) => r.emoji === change.emoji);
  if (change.action === "add") {
    return existing
      ? reactions.map((r) => (r === existing ? { ...r, count: r.count + 1, me: r.me || mine } : r))
      : [...reactions, { emoji: change.emoji, count: 1, me: mine }];
  }
  if (!existing) return reactions;
  return reactions
    .map((r) => (r === existing ? { ...r, count: r.count - 1, me: mine ? false : r.me } : r))
    .filter((r) => r.count > 0);
}
