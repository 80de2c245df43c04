// Loads a channel's history: the cache seeds the list at once, then the service's
// pages bring it up to date, forward until the newest message is reached. Every
// load moves the window's position (window-position.ts) and applies its page only
// while the position still waits for it; a page never undoes a live change that
// came while it was asked for.
import { createLogger } from "../../base/logger";
import { loadChannel, putMessages, type CachedMessage } from "../../link/message-cache";
import { channelsStore, clearChannelUnread } from "../../link/stores/channels";
import { ownUserId } from "../../link/stores/auth";
import {
  liveChangeMark,
  messagesStore,
  movePosition,
  prependMessages,
  reconcilePage,
  selectChannelLoaded,
  selectPosition,
  setMessages,
  type HistoryMessage,
} from "../../link/stores/messages";
import { followsNewest } from "../../link/stores/window-position";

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
  ): Promise<{ messages: HistoryMessage[]; has_more: boolean }>;
}

export interface MessageController {
  loadMessages(channelId: number, signal: AbortSignal): Promise<void>;
  loadOlderMessages(channelId: number, signal: AbortSignal): Promise<void>;
  /** The page after the newest loaded message (the window holds an older page). */
  loadNewerMessages(channelId: number, signal: AbortSignal): Promise<void>;
  /** Replaces the window with the latest page. */
  loadLatestMessages(channelId: number, signal: AbortSignal): Promise<void>;
  /** Replaces the window with the page around a message (a search result beyond it). */
  loadAround(channelId: number, messageId: number, signal: AbortSignal): Promise<void>;
}

/** The ids of the window's server messages; a copy confirmed at the end of an older page is no cursor. */
const idsOf = (channelId: number): number[] =>
  (messagesStore.getState().messagesByChannel.get(channelId) ?? [])
    .filter((m) => m.id > 0 && m.correlationId === null)
    .map((m) => m.id);

/** How a page meets what the cache holds; a latest page that does not join it replaces it. */
type CacheLink = "joins" | { latest: { complete: boolean } };

function cacheWrite(channelId: number, page: readonly HistoryMessage[], link: CacheLink): void {
  const replaceUnlessJoined = link === "joins" ? undefined : link.latest;
  void putMessages(channelId, page as CachedMessage[], replaceUnlessJoined).catch((error) =>
    log.debug("Cache write failed", { channelId, error }),
  );
}

/** A page of the service with the live changes that came while it was asked for. */
async function fetchPage(
  api: HistoryApi,
  channelId: number,
  query: { before?: number; after?: number; limit?: number },
  signal: AbortSignal,
): Promise<{ messages: HistoryMessage[]; hasMore: boolean }> {
  const mark = liveChangeMark();
  const page = await api.getMessages(channelId, query, signal);
  return { messages: reconcilePage(channelId, page.messages, mark), hasMore: page.has_more };
}

/**
 * Runs a load that moved the window's position; one that ends without its page
 * gives the move up, unless another load has taken the position over meanwhile.
 */
async function settling(
  channelId: number,
  kind: "newer" | "latest" | "around",
  load: () => Promise<boolean>,
): Promise<void> {
  let done = false;
  try {
    done = await load();
  } finally {
    if (!done) movePosition(channelId, { type: "failed", kind });
  }
}

function clearOwnUnread(channelId: number, newestFirst: readonly HistoryMessage[]): void {
  const unread = channelsStore.getState().channels.get(channelId)?.unreadCount ?? 0;
  if (unread <= 0 || newestFirst.length < unread) return;
  const me = ownUserId();
  if (newestFirst.slice(0, unread).every((m) => m.user?.id === me)) clearChannelUnread(channelId);
}

/** The latest page replaces the window; true once it is in. */
async function latest(api: HistoryApi, channelId: number, signal: AbortSignal): Promise<boolean> {
  movePosition(channelId, { type: "ask-latest" });
  const page = await fetchPage(api, channelId, { limit: LATEST_PAGE }, signal);
  const at = selectPosition(channelId).at;
  // Aborted, or a jump took the window meanwhile.
  if (signal.aborted || (at !== "latest" && at !== "loading-latest")) return false;
  log.info("Messages loaded", { channelId, count: page.messages.length, hasMore: page.hasMore, mode: "latest" });
  setMessages(channelId, page.messages, page.hasMore);
  movePosition(channelId, { type: "page", kind: "latest", newest: true });
  cacheWrite(channelId, page.messages, { latest: { complete: !page.hasMore } });
  clearOwnUnread(channelId, page.messages);
  return true;
}

async function refresh(api: HistoryApi, channelId: number, signal: AbortSignal): Promise<void> {
  const page = await fetchPage(api, channelId, { limit: LATEST_PAGE }, signal);
  if (signal.aborted || page.messages.length === 0 || !followsNewest(selectPosition(channelId))) return;
  setMessages(channelId, page.messages, true, { preserveHistory: true });
  cacheWrite(channelId, page.messages, { latest: { complete: !page.hasMore } });
}

/** Pages forward from the seed's newest message; true once the newest is reached. */
async function catchUp(api: HistoryApi, channelId: number, after: number, signal: AbortSignal): Promise<boolean> {
  const newestFirst: HistoryMessage[] = [];
  for (let pageNo = 0; pageNo < MAX_FORWARD_PAGES; pageNo++) {
    const page = await fetchPage(api, channelId, { after, limit: FORWARD_PAGE }, signal);
    if (signal.aborted || selectPosition(channelId).at !== "loading-newer") return false;
    const ascending = page.messages;
    log.info("Messages loaded", { channelId, count: ascending.length, hasMore: page.hasMore, mode: "after-cursor" });
    const descending = [...ascending].reverse();
    const newest = !page.hasMore || ascending.length === 0;
    if (descending.length > 0) {
      setMessages(channelId, descending, true, { preserveHistory: true });
      cacheWrite(channelId, ascending, "joins");
      newestFirst.unshift(...descending);
      after = ascending[ascending.length - 1].id;
    }
    movePosition(channelId, { type: "page", kind: "newer", newest });
    if (newest) {
      clearOwnUnread(channelId, newestFirst);
      // The cached copies in view may be stale (reactions, edits, pins since they were
      // written): the latest page brings their present state.
      if (newestFirst.length < LATEST_PAGE) await refresh(api, channelId, signal);
      return true;
    }
  }
  // Too far behind: the seed gives way to the latest page.
  await settling(channelId, "latest", () => latest(api, channelId, signal));
  return true;
}

export function createMessageController({
  api,
  showError,
}: {
  api: HistoryApi;
  showError: (text: string) => void;
}): MessageController {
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
          setMessages(channelId, [...cached].reverse(), true, { preserveHistory: true });
          movePosition(channelId, { type: "seeded" });
          seeded = cached.length;
          log.debug("Seeded from cache", { channelId, count: seeded });
        }
        if (signal.aborted) return;
        if (seeded === 0) await settling(channelId, "latest", () => latest(api, channelId, signal));
        else await settling(channelId, "newer", () => catchUp(api, channelId, cached[cached.length - 1].id, signal));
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
        const page = await fetchPage(api, channelId, { before: Math.min(...ids), limit: OLDER_PAGE }, signal);
        if (signal.aborted) return;
        prependMessages(channelId, page.messages, page.hasMore);
        // A window a jump brought does not join what the cache holds: its pages would leave a hole there.
        if (!selectPosition(channelId).detached) cacheWrite(channelId, page.messages, "joins");
      } catch (error) {
        if (signal.aborted) return;
        log.error("Failed to load older messages", { channelId, error });
        showError("Failed to load older messages");
      }
    },

    async loadNewerMessages(channelId, signal) {
      const ids = idsOf(channelId);
      if (ids.length === 0 || !movePosition(channelId, { type: "ask-newer" })) return;
      try {
        await settling(channelId, "newer", async () => {
          const page = await fetchPage(api, channelId, { after: Math.max(...ids), limit: OLDER_PAGE }, signal);
          // The window moved meanwhile (the latest page replaced it): this page no longer continues it.
          if (signal.aborted || selectPosition(channelId).at !== "loading-newer") return false;
          setMessages(channelId, [...page.messages].reverse(), true, { preserveHistory: true });
          const detached = selectPosition(channelId).detached;
          movePosition(channelId, { type: "page", kind: "newer", newest: !page.hasMore });
          if (!detached) cacheWrite(channelId, page.messages, "joins");
          return true;
        });
      } catch (error) {
        if (signal.aborted) return;
        log.error("Failed to load newer messages", { channelId, error });
        showError("Failed to load messages");
      }
    },

    async loadAround(channelId, messageId, signal) {
      if (!movePosition(channelId, { type: "ask-jump" })) return;
      try {
        await settling(channelId, "around", async () => {
          const half = Math.floor(LATEST_PAGE / 2);
          const [before, after] = await Promise.all([
            fetchPage(api, channelId, { before: messageId + 1, limit: half }, signal),
            fetchPage(api, channelId, { after: messageId, limit: half }, signal),
          ]);
          if (signal.aborted || selectPosition(channelId).at !== "jumping") return false;
          const newestFirst = [...[...after.messages].reverse(), ...before.messages];
          setMessages(channelId, newestFirst, before.hasMore, { replace: true });
          movePosition(channelId, { type: "page", kind: "around", newest: !after.hasMore });
          return true;
        });
      } catch (error) {
        if (signal.aborted) return;
        log.error("Failed to load messages", { channelId, error });
        showError("Failed to load messages");
      }
    },

    async loadLatestMessages(channelId, signal) {
      try {
        await settling(channelId, "latest", () => latest(api, channelId, signal));
      } catch (error) {
        if (signal.aborted) return;
        log.error("Failed to load messages", { channelId, error });
        showError("Failed to load messages");
      }
    },
  };
}
