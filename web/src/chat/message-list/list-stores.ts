// The store changes a message list follows. Only its own channel's changes
// re-render it: a busy server elsewhere costs nothing.
import type { CleanupScope } from "../../base/cleanup";
import { channelsStore } from "../../link/stores/channels";
import { liveRun } from "../../link/stores/history-runs";
import { historyOf, messagesStore, selectHistory, type Message } from "../../link/stores/messages";
import { membersStore } from "../../link/stores/members";
import { sameRoles } from "./items";
import { readChannelUnread, type ChannelUnread } from "./unread-model";

export interface ListStoreChanges {
  /** The channel's messages changed; `live`: how many of them came live since the last change. */
  messages(list: readonly Message[] | undefined, live: number): void;
  /** The window's newest run became the live one, or stopped being it. */
  newest(atNewest: boolean): void;
  loaded(): void;
  /** The members' roles changed: every item shows its author's colour. */
  roles(): void;
  unread(next: ChannelUnread): void;
}

export function watchListStores(scope: CleanupScope, channelId: number, on: ListStoreChanges): void {
  let heard = selectHistory(channelId).heard;
  scope.onStoreChange(
    messagesStore,
    (s) => s.messagesByChannel.get(channelId),
    (list) => {
      // Only what came live is unseen, counted however many came and wherever they went.
      const nowHeard = selectHistory(channelId).heard;
      const live = Math.max(0, nowHeard - heard);
      heard = nowHeard;
      on.messages(list, live);
    },
  );
  scope.onStoreChange(
    messagesStore,
    (s) => liveRun(historyOf(s, channelId)) !== undefined,
    (newest) => on.newest(newest),
  );
  scope.onStoreChange(
    messagesStore,
    (s) => s.loadedChannels.has(channelId),
    () => on.loaded(),
  );
  // Role colours only: a presence change must not rebuild playing videos or a selection.
  scope.onStoreChange(
    membersStore,
    (s) => s.members,
    () => on.roles(),
    sameRoles,
  );
  scope.onStoreChange(
    channelsStore,
    () => readChannelUnread(channelId),
    (next) => on.unread(next),
  );
}
