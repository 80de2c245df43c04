// Loads a channel's history: the cache seeds the list at once, then the service's
// pages bring it up to date, forward until the newest message is reached.
import { createLogger } from "../../base/logger";
import { loadChannel, putMessages, type CachedMessage } from "../../link/message-cache";
import { channelsStore, clearChannelUnread } from "../../link/stores/channels";
import { ownUserId } from "../../link/stores/auth";
import {
  messagesStore,
  prependMessages,
  selectChannelLoaded,
  selectHasNewer,
  setMessages,
  type HistoryMessage,
} from "../../link/stores/messages";

const log = createLogger("message-ctrl");

export const LATEST_PAGE = 50;
export const FORWARD_PAGE = 200;
export const OLDER_PAGE = 50;
/** Forward pages fetched after a cache seed before falling back to the latest page. */
export const MAX_FORWARD_PAGES = 5;

export interface HistoryApi {
  getMessages(
    channelId: number,
    query: { before?: number; after?: number; limit?: number },
    signal?: AbortSignal,
  ): Promise<{ messages: unknown[]; has_more: boolean }>;
}

export interface MessageController {
  loadMessages(channelId: number, signal: AbortSignal): Promise<void>;
  loadOlderMessages(channelId: number, signal: AbortSignal): Promise<void>;
  /** The page after the newest loaded message (the window holds an older page). */
  loadNewerMessages(channelId: number, signal: AbortSignal): Promise<void>;
  /** Replaces the window with the latest page. */
  loadLatestMessages(channelId: number, signal: AbortSignal): Promise<void>;
}

const idsOf = (channelId: number): number[] =>
  (messagesStore.getState().messagesByChannel.get(channelId) ?? []).map((m) => m.id).filter((id) => id > 0);

function cacheWrite(channelId: number, page: readonly HistoryMessage[]): void {
  void putMessages(channelId, page as CachedMessage[]).catch((error) =>
    log.debug("Cache write failed", { channelId, error }),
  );
}

export function createMessageController({
  api,
  showError,
}: {
  api: HistoryApi;
  showError: (text: string) => void;
}): MessageController {
  function clearOwnUnread(channelId: number, newestFirst: readonly HistoryMessage[]): void {
    const unread = channelsStore.getState().channels.get(channelId)?.unreadCount ?? 0;
    if (unread <= 0 || newestFirst.length < unread) return;
    const me = ownUserId();
    if (newestFirst.slice(0, unread).every((m) => m.user?.id === me)) clearChannelUnread(channelId);
  }

  async function latest(channelId: number, signal: AbortSignal): Promise<void> {
    const page = await api.getMessages(channelId, { limit: LATEST_PAGE }, signal);
    if (signal.aborted) return;
    const messages = page.messages as HistoryMessage[];
    log.info("Messages loaded", { channelId, count: messages.length, hasMore: page.has_more, mode: "latest" });
    setMessages(channelId, messages, page.has_more);
    cacheWrite(channelId, messages);
    clearOwnUnread(channelId, messages);
  }

  async function refresh(channelId: number, signal: AbortSignal): Promise<void> {
    const page = await api.getMessages(channelId, { limit: LATEST_PAGE }, signal);
    if (signal.aborted || page.messages.length === 0) return;
    const messages = page.messages as HistoryMessage[];
    setMessages(channelId, messages, true, { preserveHistory: true });
    cacheWrite(channelId, messages);
  }

  return {
    async loadMessages(channelId, signal) {
      if (selectChannelLoaded(channelId)) {
        log.debug("Messages already loaded", { channelId });
        return;
      }
      let seeded = 0;
      try {
        const cached = await loadChannel(channelId).catch(() => [] as CachedMessage[]);
        if (cached.length > 0 && !signal.aborted) {
          setMessages(channelId, [...cached].reverse() as HistoryMessage[], true, { preserveHistory: true });
          seeded = cached.length;
          log.debug("Seeded from cache", { channelId, count: seeded });
        }
        if (signal.aborted) return;
        if (seeded === 0) {
          await latest(channelId, signal);
          return;
        }
        // Page forward from the newest cached message until the service has no more.
        let after = cached[cached.length - 1].id;
        const newestFirst: HistoryMessage[] = [];
        for (let pageNo = 0; pageNo < MAX_FORWARD_PAGES; pageNo++) {
          const page = await api.getMessages(channelId, { after, limit: FORWARD_PAGE }, signal);
          if (signal.aborted) return;
          const ascending = page.messages as HistoryMessage[];
          log.info("Messages loaded", {
            channelId,
            count: ascending.length,
            hasMore: page.has_more,
            mode: "after-cursor",
          });
          const descending = [...ascending].reverse();
          if (descending.length > 0) {
            setMessages(channelId, descending, true, { preserveHistory: true });
            cacheWrite(channelId, ascending);
            newestFirst.unshift(...descending);
            after = ascending[ascending.length - 1].id;
          }
          if (!page.has_more || ascending.length === 0) {
            clearOwnUnread(channelId, newestFirst);
            // The cached copies in view may be stale (reactions, edits, pins since they were
            // written): the latest page brings their present state.
            if (newestFirst.length < LATEST_PAGE) await refresh(channelId, signal);
            return;
          }
        }
        // Too far behind: the seed gives way to the latest page.
        await latest(channelId, signal);
      } catch (error) {
        if (signal.aborted) return;
        log.error("Failed to load messages", { channelId, error });
        if (seeded === 0) showError("Failed to load messages");
      }
    },

    async loadOlderMessages(channelId, signal) {
      const ids = idsOf(channelId);
      if (ids.length === 0) return;
      try {
        const page = await api.getMessages(channelId, { before: Math.min(...ids), limit: OLDER_PAGE }, signal);
        if (signal.aborted) return;
        prependMessages(channelId, page.messages as HistoryMessage[], page.has_more);
        cacheWrite(channelId, page.messages as HistoryMessage[]);
      } catch (error) {
        if (signal.aborted) return;
        log.error("Failed to load older messages", { channelId, error });
        showError("Failed to load older messages");
      }
    },

    async loadNewerMessages(channelId, signal) {
      const ids = idsOf(channelId);
      if (ids.length === 0) return;
      try {
        const after = Math.max(...ids);
        const page = await api.getMessages(channelId, { after, limit: OLDER_PAGE }, signal);
        if (signal.aborted) return;
        // The window moved meanwhile (the latest page replaced it): this page no
        // longer continues it and would leave a gap.
        if (!selectHasNewer(channelId) || Math.max(...idsOf(channelId)) !== after) return;
        const ascending = page.messages as HistoryMessage[];
        setMessages(channelId, [...ascending].reverse(), true, { preserveHistory: true });
        if (page.has_more)
          messagesStore.setState((s) => ({ ...s, hasNewer: new Map(s.hasNewer).set(channelId, true) }));
        cacheWrite(channelId, ascending);
      } catch (error) {
        if (signal.aborted) return;
        log.error("Failed to load newer messages", { channelId, error });
        showError("Failed to load messages");
      }
    },

    async loadLatestMessages(channelId, signal) {
      try {
        await latest(channelId, signal);
      } catch (error) {
        if (signal.aborted) return;
        log.error("Failed to load messages", { channelId, error });
        showError("Failed to load messages");
      }
    },
  };
}
