// What the history tests read of the client: the runs the window and the cache
// hold, whether live messages join the window, and what the user's reading does.
import { loadChannelRuns } from "../../link/message-cache";
import { gapsOf, liveRun, lowerBound } from "../../link/stores/history-runs";
import { selectChannelMessages, selectHistory } from "../../link/stores/messages";
import { unreadDividerAt } from "../message-list/unread-model";
import type { MessageController } from "./message-controller";

export const historyView = {
  windowRuns(channelId: number): number[][] {
    const list = selectChannelMessages(channelId).filter((m) => m.id > 0);
    return selectHistory(channelId).runs.map((r) =>
      list.slice(lowerBound(list, r.first), lowerBound(list, r.last + 1)).map((m) => m.id),
    );
  },
  async cacheRuns(channelId: number): Promise<number[][]> {
    return (await loadChannelRuns(channelId)).map((run) => run.map((m) => m.id));
  },
  atNewest(channelId: number): boolean {
    return liveRun(selectHistory(channelId)) !== undefined;
  },
  /** Reading down to the first gap below. */
  async readForward(ctrl: MessageController, channelId: number, signal: AbortSignal): Promise<void> {
    const gap = gapsOf(selectHistory(channelId))[0];
    if (gap) await ctrl.loadNewerMessages(channelId, signal, gap.after);
  },
  /**
   * The list resting at its "New messages" divider: what is missing just above it is
   * in view and loads, a gap there or the top of the oldest run.
   */
  atDivider(ctrl: MessageController, channelId: number, signal: AbortSignal, afterId: number): void {
    const at = unreadDividerAt(selectChannelMessages(channelId), afterId);
    if (at === null) return;
    const h = selectHistory(channelId);
    const gapAbove = gapsOf(h).some((g) => g.before === at);
    const topAbove = h.runs[0]?.first === at && !h.runs[0].start;
    if (gapAbove || topAbove) void ctrl.loadOlderMessages(channelId, signal, at);
  },
  /** The list resting at its bottom: a gap shown there loads. */
  atBottom(ctrl: MessageController, channelId: number, signal: AbortSignal): void {
    const runs = selectHistory(channelId).runs;
    const top = runs[runs.length - 1];
    if (top && !top.live) void ctrl.loadNewerMessages(channelId, signal, top.last);
  },
};
