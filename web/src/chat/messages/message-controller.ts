// Loads a channel's history: the cache seeds the list at once with the runs it
// holds, then the service's pages bring it up to date. Every page is asked
// against a run of the window (history-runs.ts) and joins it only where it still
// meets what it was asked against; the cache takes it where the window did. A
// page never undoes a live change that came while it was asked for.
import { createLogger } from "../../base/logger";
import { loadChannelRuns, putMessages, type CachedMessage } from "../../link/message-cache";
import { channelsStore, clearChannelUnread } from "../../link/stores/channels";
import { ownUserId } from "../../link/stores/auth";
import { liveRun, type PageKind } from "../../link/stores/history-runs";
import {
  askPage,
  liveChangeMark,
  placeHistoryPage,
  reconcilePage,
  seedRuns,
  selectChannelLoaded,
  selectChannelMessages,
  selectHistory,
  setReadAt,
  setReadingPlace,
  type HistoryAsk,
  type HistoryMessage,
} from "../../link/stores/messages";

const log = createLogger("message-ctrl");

export const LATEST_PAGE = 50;
export const FORWARD_PAGE = 200;
export const OLDER_PAGE = 50;
/** Asks of one page again when a reaction counted meanwhile may or may not be in it. */
const SURE_TRIES = 3;

export interface HistoryApi {
  getMessages(
    channelId: number,
    query: { before?: number; after?: number; limit?: number },
    signal?: AbortSignal,
  ): Promise<{ messages: HistoryMessage[]; has_more: boolean }>;
}

export interface MessageController {
  /**
   * `readingAt`: the message the user reads in older history (a reconnect): the
   * window stays there and loads around it, the rest as the user reaches it.
   */
  loadMessages(channelId: number, signal: AbortSignal, readingAt?: number): Promise<void>;
  /** The page before `before` (default: the window's oldest); true once placed. */
  loadOlderMessages(channelId: number, signal: AbortSignal, before?: number): Promise<boolean>;
  /** The page after `after` (default: the window's newest); true once placed. */
  loadNewerMessages(channelId: number, signal: AbortSignal, after?: number): Promise<boolean>;
  /** The latest page: it joins the run live messages join. */
  loadLatestMessages(channelId: number, signal: AbortSignal): Promise<boolean>;
  /** The page around a message (a search result beyond the window). */
  loadAround(channelId: number, messageId: number, signal: AbortSignal): Promise<boolean>;
}

type Query = { before?: number; after?: number; limit?: number };
/** `at`: the live change mark when the page came; nothing after it is in the page. */
type Page = { ask: HistoryAsk; messages: HistoryMessage[]; hasMore: boolean; at: number };

/** A page of the service with the live changes that came while it was asked for. */
async function fetchPage(
  api: HistoryApi,
  channelId: number,
  kind: PageKind,
  cursor: number,
  query: Query,
  signal: AbortSignal,
): Promise<Page> {
  for (let tries = 1; ; tries++) {
    const ask = askPage(channelId, kind, cursor);
    const page = await api.getMessages(channelId, query, signal);
    const known = reconcilePage(channelId, page.messages, ask.mark);
    if (!known.unsure || tries >= SURE_TRIES || signal.aborted)
      return { ask, messages: known.messages, hasMore: page.has_more, at: liveChangeMark() };
  }
}

/** Places a page (ascending) and caches it where it went; false when it no longer met its run. */
function place(
  page: Page,
  ascending: readonly HistoryMessage[],
  ends: { start: boolean; reachesNewest: boolean },
): boolean {
  const placed = placeHistoryPage(page.ask, ascending, ends);
  log.info("Messages loaded", {
    channelId: page.ask.channelId,
    count: ascending.length,
    hasMore: page.hasMore,
    mode: page.ask.kind,
    placed: placed !== null,
  });
  // A page the window no longer takes still lies next to its cursor, as the service
  // listed it: the cache keeps that, so a run the window let go is not split there.
  const link = placed ?? cursorLink(page.ask);
  if (link)
    void putMessages(page.ask.channelId, ascending as CachedMessage[], link).catch((error) =>
      log.debug("Cache write failed", { channelId: page.ask.channelId, error }),
    );
  return placed !== null;
}

function cursorLink(ask: HistoryAsk): { after?: number; before?: number } | null {
  if (ask.kind === "newer") return { after: ask.cursor };
  if (ask.kind === "older") return { before: ask.cursor };
  return null;
}

/**
 * The channel's unread count goes when everything after its last read is the user's
 * own: the window must hold all of that to tell.
 */
function clearOwnUnread(channelId: number): void {
  const channel = channelsStore.getState().channels.get(channelId);
  const unread = channel?.unreadCount ?? 0;
  if (!channel || unread <= 0) return;
  const runs = selectHistory(channelId).runs;
  const newest = runs[runs.length - 1];
  if (!newest || !(newest.start || newest.first <= channel.lastReadMessageId)) return;
  const me = ownUserId();
  const after = selectChannelMessages(channelId).filter((m) => m.id > channel.lastReadMessageId);
  if (after.length >= unread && after.every((m) => m.user.id === me)) clearChannelUnread(channelId);
}

async function latest(api: HistoryApi, channelId: number, signal: AbortSignal): Promise<boolean> {
  const page = await fetchPage(api, channelId, "latest", 0, { limit: LATEST_PAGE }, signal);
  if (signal.aborted) return false;
  const done = place(page, [...page.messages].reverse(), { start: !page.hasMore, reachesNewest: true });
  if (done) clearOwnUnread(channelId);
  return done;
}

async function forward(api: HistoryApi, channelId: number, after: number, limit: number, signal: AbortSignal) {
  const page = await fetchPage(api, channelId, "newer", after, { after, limit }, signal);
  if (signal.aborted) return null;
  const reachesNewest = !page.hasMore;
  return place(page, page.messages, { start: false, reachesNewest }) ? page : null;
}

/** The pages on both sides of a message, placed as one. */
async function around(api: HistoryApi, channelId: number, messageId: number, signal: AbortSignal): Promise<boolean> {
  const half = Math.floor(LATEST_PAGE / 2);
  const [before, after] = await Promise.all([
    fetchPage(api, channelId, "around", messageId, { before: messageId + 1, limit: half }, signal),
    fetchPage(api, channelId, "around", messageId, { after: messageId, limit: half }, signal),
  ]);
  if (signal.aborted) return false;
  // The older ask's marks: what came live after it may not be in the page.
  const ask = before.ask.heard <= after.ask.heard ? before.ask : after.ask;
  // What came live while the other page was on its way is not in this one.
  const since = (page: Page): HistoryMessage[] => reconcilePage(channelId, page.messages, page.at).messages;
  const ascending = [...since(before).reverse(), ...since(after)];
  return place({ ask, messages: ascending, hasMore: after.hasMore, at: liveChangeMark() }, ascending, {
    start: !before.hasMore,
    reachesNewest: !after.hasMore,
  });
}

/** Logs a failed load; true when it failed for another reason than the channel being left. */
function failed(error: unknown, signal: AbortSignal, what: string, channelId: number): boolean {
  if (signal.aborted) return false;
  log.error(what, { channelId, error });
  return true;
}

export function createMessageController({
  api,
  showError,
}: {
  api: HistoryApi;
  showError: (text: string) => void;
}): MessageController {
  // A page forward from one cursor is asked once at a time: the list's gap at the
  // bottom of a seed and the catch-up after it ask the same.
  const forwards = new Map<string, { signal: AbortSignal; page: Promise<Page | null> }>();
  const forwardOnce = (channelId: number, after: number, limit: number, signal: AbortSignal) => {
    const key = `${channelId}:${after}`;
    const known = forwards.get(key);
    if (known && known.signal === signal && !signal.aborted) return known.page;
    const flight = { signal, page: forward(api, channelId, after, limit, signal) };
    forwards.set(key, flight);
    const done = (): void => void (forwards.get(key) === flight && forwards.delete(key));
    flight.page.then(done, done);
    return flight.page;
  };
  const ctrl: MessageController = {
    async loadMessages(channelId, signal, readingAt) {
      if (selectChannelLoaded(channelId)) {
        log.debug("Messages already loaded", { channelId });
        return;
      }
      const reading = readingAt !== undefined && readingAt > 0 ? readingAt : undefined;
      if (reading !== undefined && selectChannelMessages(channelId).some((m) => m.id === reading)) {
        // The window still holds what is read: it stays, and what lies around it comes anew.
        setReadingPlace(channelId, reading);
        await ctrl.loadAround(channelId, reading, signal);
        return;
      }
      const readAt = channelsStore.getState().channels.get(channelId)?.lastReadMessageId ?? 0;
      let seeded = false;
      try {
        const cached = await loadChannelRuns(channelId).catch(() => [] as CachedMessage[][]);
        if (signal.aborted) return;
        if (cached.length > 0) {
          seedRuns(channelId, cached as HistoryMessage[][], readAt);
          seeded = true;
          log.debug("Seeded from cache", { channelId, count: cached.flat().length });
        } else setReadAt(channelId, readAt);
        const runs = selectHistory(channelId).runs;
        const top = runs[runs.length - 1];
        if (!top || top.live) {
          await latest(api, channelId, signal);
          return;
        }
        // From the newest run known, forward: the user reads on from the first unread,
        // and the rest comes as they reach it.
        const page = await forwardOnce(channelId, top.last, FORWARD_PAGE, signal);
        if (!page || page.hasMore) return;
        clearOwnUnread(channelId);
        // The cached copies in view may be stale (reactions, edits, pins since they were
        // written): the latest page brings their present state.
        if (page.messages.length < LATEST_PAGE) await latest(api, channelId, signal);
      } catch (error) {
        if (!failed(error, signal, "Failed to load messages", channelId)) return;
        if (!seeded) showError("Failed to load messages");
      }
    },

    async loadOlderMessages(channelId, signal, before) {
      const cursor = before ?? selectHistory(channelId).runs[0]?.first;
      if (cursor === undefined) return false;
      try {
        const page = await fetchPage(api, channelId, "older", cursor, { before: cursor, limit: OLDER_PAGE }, signal);
        if (signal.aborted) return false;
        return place(page, [...page.messages].reverse(), { start: !page.hasMore, reachesNewest: false });
      } catch (error) {
        if (failed(error, signal, "Failed to load older messages", channelId))
          showError("Failed to load older messages");
        return false;
      }
    },

    async loadNewerMessages(channelId, signal, after) {
      const runs = selectHistory(channelId).runs;
      const cursor = after ?? runs[runs.length - 1]?.last;
      if (cursor === undefined) return false;
      try {
        return (await forwardOnce(channelId, cursor, OLDER_PAGE, signal)) !== null;
      } catch (error) {
        if (failed(error, signal, "Failed to load newer messages", channelId)) showError("Failed to load messages");
        return false;
      }
    },

    async loadAround(channelId, messageId, signal) {
      try {
        return await around(api, channelId, messageId, signal);
      } catch (error) {
        if (failed(error, signal, "Failed to load messages", channelId)) showError("Failed to load messages");
        return false;
      }
    },

    async loadLatestMessages(channelId, signal) {
      try {
        return await latest(api, channelId, signal);
      } catch (error) {
        if (failed(error, signal, "Failed to load messages", channelId)) showError("Failed to load messages");
        return false;
      }
    },
  };
  return ctrl;
}
