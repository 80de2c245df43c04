// The position changes a drop makes inside one category.
import type { Channel } from "../../link/stores/channels";

export interface PositionChange {
  channelId: number;
  newPosition: number;
}

/**
 * `channels` is the category in order of position; the dragged channel goes
 * before or after the target. Only channels whose index differs from their
 * position change.
 */
export function reorderChanges(
  channels: readonly Channel[],
  draggedId: number,
  targetId: number,
  before: boolean,
): PositionChange[] {
  if (draggedId === targetId) return [];
  const dragged = channels.find((c) => c.id === draggedId);
  if (!dragged || !channels.some((c) => c.id === targetId)) return [];
  const order = channels.filter((c) => c.id !== draggedId);
  const at = order.findIndex((c) => c.id === targetId) + (before ? 0 : 1);
  order.splice(at, 0, dragged);
  const changes: PositionChange[] = [];
  order.forEach((c, index) => {
    if (c.position !== index) changes.push({ channelId: c.id, newPosition: index });
  });
  return changes;
}

/**
 * Moves the channels locally, then waits for the service, which answers the
 * moves it refused. Those go back to their old positions while the moves it
 * took stay, so the list shows what the service holds; when the whole send
 * fails, every move goes back. Resolves with the refused moves.
 */
export async function applyReorder(
  changes: readonly PositionChange[],
  oldPositions: ReadonlyMap<number, number>,
  setPosition: (channelId: number, position: number) => void,
  send: (changes: PositionChange[]) => Promise<readonly PositionChange[]>,
): Promise<readonly PositionChange[]> {
  if (changes.length === 0) return [];
  for (const change of changes) setPosition(change.channelId, change.newPosition);
  let refused: readonly PositionChange[];
  try {
    refused = await send([...changes]);
  } catch {
    refused = changes;
  }
  for (const change of refused) {
    const position = oldPositions.get(change.channelId);
    if (position !== undefined) setPosition(change.channelId, position);
  }
  return refused;
}
