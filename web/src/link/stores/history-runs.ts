// What is known of a channel's history: runs of its messages, each known to hold
// every message between its two ends, with a gap between any two of them. A page
// joins a run only where it was asked against that run (its cursor is still
// there), or where it overlaps one; a page that reached the newest message when it
// was asked joins the run live messages join, when that run has held every live
// message since. What a page no longer meets is dropped. The window keeps the
// messages around where the user reads and the newest live ones; a cut ends a run
// there, and the end that live messages join is never cut. No DOM, no store: the
// messages store, the cache, the loads and the list all read it.

/** The server's messages of a window, ascending by id. */
export interface Identified {
  readonly id: number;
}

export interface Run {
  readonly first: number;
  readonly last: number;
  /** The run begins at the channel's first message. */
  readonly start: boolean;
  /** Live messages join its newest end. */
  readonly live: boolean;
}

export interface ChannelHistory {
  /** Ascending, disjoint, a gap between each two. */
  readonly runs: readonly Run[];
  /** Live messages heard in the channel; each is numbered by this count. */
  readonly heard: number;
  /** With a live run: it holds every live message from this number on. */
  readonly liveFrom: number;
  /** The window's first message around where the user reads (0: the newest are read). */
  readonly focusFrom: number;
  /** The message the user last read up to (0: none). */
  readonly readAt: number;
}

export const EMPTY_HISTORY: ChannelHistory = Object.freeze({
  runs: Object.freeze([]) as readonly Run[],
  heard: 0,
  liveFrom: 0,
  focusFrom: 0,
  readAt: 0,
});

/** The messages of a window kept around the user's reading place, and the newest live ones besides. */
export const WINDOW = 500;
/** Messages kept above the read place when the window moves forward past it. */
export const READ_MARGIN = 20;

export type PageKind = "older" | "newer" | "latest" | "around";

/** What a page was asked against; `cursor` is the id it was asked before or after (around: the target). */
export interface PageAsk {
  readonly kind: PageKind;
  readonly cursor: number;
  /** The live epoch (it ends when the link to the service is lost). */
  readonly epoch: number;
  /** `heard` when it was asked. */
  readonly heard: number;
}

export const liveRun = (h: ChannelHistory): Run | undefined => {
  const last = h.runs[h.runs.length - 1];
  return last?.live ? last : undefined;
};

/** The run holding id, by its ends. */
export const runAt = (h: ChannelHistory, id: number): Run | undefined =>
  h.runs.find((r) => r.first <= id && id <= r.last);

/** Index of the first element with id ≥ `id`. */
export function lowerBound(list: readonly Identified[], id: number, from = 0, to = list.length): number {
  let lo = from;
  let hi = to;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].id < id) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Where each run lies in the list: [from, to) indices. */
function spans(list: readonly Identified[], h: ChannelHistory): [number, number][] {
  return h.runs.map((r) => [lowerBound(list, r.first), lowerBound(list, r.last + 1)]);
}

export interface Placed<M extends Identified> {
  list: M[];
  history: ChannelHistory;
}

/** A live message: it joins the live run, or begins one after a gap. `prev`: the message it follows in that run. */
export function placeLive<M extends Identified>(
  list: readonly M[],
  h: ChannelHistory,
  message: M,
): Placed<M> & { prev: number | null } {
  const heard = h.heard + 1;
  const live = liveRun(h);
  if (live && message.id > live.last) {
    // An empty channel's run takes its first message.
    const first = live.first === 0 ? message.id : live.first;
    const runs = [...h.runs.slice(0, -1), { ...live, first, last: message.id }];
    return bounded([...list, message], { ...h, runs, heard }, live.last);
  }
  if (live && message.id >= live.first) {
    // Within the live run (an acknowledgement overtook the broadcasts before it).
    const at = lowerBound(list, message.id);
    if (list[at]?.id === message.id) return { list: [...list], history: { ...h, heard }, prev: null };
    const next = [...list];
    next.splice(at, 0, message);
    return { list: next, history: { ...h, heard }, prev: list[at - 1]?.id ?? null };
  }
  const holder = runAt(h, message.id);
  if (holder) {
    // An older message heard late: it stands where it belongs.
    const at = lowerBound(list, message.id);
    if (list[at]?.id === message.id) return { list: [...list], history: { ...h, heard }, prev: null };
    const next = [...list];
    next.splice(at, 0, message);
    return { list: next, history: { ...h, heard }, prev: null };
  }
  if (live || h.runs.some((r) => r.first > message.id)) {
    // Older than the live run and in no run: it stands in a gap, which loads when reached.
    return { list: [...list], history: { ...h, heard }, prev: null };
  }
  const runs = [...h.runs, { first: message.id, last: message.id, start: false, live: true }];
  return bounded([...list, message], { ...h, runs, heard, liveFrom: heard }, null);
}

function bounded<M extends Identified>(
  list: M[],
  h: ChannelHistory,
  prev: number | null,
): Placed<M> & { prev: number | null } {
  return { ...bound(list, h), prev };
}

/**
 * A page, ascending and without holes, placed by what it was asked against;
 * null when it no longer meets it. `reachesNewest`: nothing came after it when it
 * was served. `start`: nothing is before it.
 */
export function placePage<M extends Identified>(
  list: readonly M[],
  h: ChannelHistory,
  page: readonly M[],
  ask: PageAsk,
  ends: { start: boolean; reachesNewest: boolean; epoch: number },
): (Placed<M> & { after: number | null; before: number | null }) | null {
  const joinedAt =
    ask.kind === "older" ? runAt(h, ask.cursor) : ask.kind === "newer" ? runAt(h, ask.cursor) : undefined;
  if ((ask.kind === "older" || ask.kind === "newer") && !joinedAt) return null;
  if (ask.kind === "older" && joinedAt && ask.cursor !== joinedAt.first && page.length === 0) {
    // The run was extended below the cursor meanwhile: an empty answer tells nothing more.
    return { list: [...list], history: h, after: null, before: null };
  }
  const live = liveRun(h);
  // Every message after the page came live, and the live run holds them all.
  const joinsLive =
    ends.reachesNewest && ends.epoch === ask.epoch && (live ? h.liveFrom <= ask.heard + 1 : h.heard === ask.heard);
  if (page.length === 0) {
    if (!joinedAt) {
      if (!joinsLive || h.runs.length > 0 || !ends.start)
        return { list: [...list], history: h, after: null, before: null };
      // The channel is empty: what comes live is all of it.
      const empty: Run = { first: 0, last: 0, start: true, live: true };
      return { list: [], history: { ...h, runs: [empty], liveFrom: ask.heard + 1 }, after: null, before: null };
    }
    const runs = h.runs.map((r) => {
      if (r !== joinedAt) return r;
      if (ask.kind === "older" && ends.start) return { ...r, start: true };
      return r;
    });
    let history: ChannelHistory = { ...h, runs };
    if (ask.kind === "newer" && joinsLive) history = joinLive(history, joinedAt, h.heard);
    return { list: [...list], history, after: null, before: null };
  }
  const lo = page[0].id;
  const hi = page[page.length - 1].id;
  let first = lo;
  let last = hi;
  let start = ends.start;
  let isLive = false;
  const kept: Run[] = [];
  for (const r of h.runs) {
    const overlaps = r.first <= hi && r.last >= lo;
    const joined = r === joinedAt || overlaps || (joinsLive && r.live);
    if (!joined) {
      kept.push(r);
      continue;
    }
    if (r.first < first) {
      first = r.first;
      start = r.start;
    } else if (r.first === first) start = start || r.start;
    if (r.last >= last) last = r.last;
    isLive = isLive || r.live;
  }
  if (joinsLive && !live) isLive = true;
  // The merged run keeps the listed messages of its members and the page's.
  const next: M[] = [];
  let i = 0;
  let j = 0;
  const inMerged = (id: number): boolean => id >= first && id <= last;
  while (i < list.length || j < page.length) {
    const a = list[i];
    const b = page[j];
    if (b === undefined || (a !== undefined && a.id < b.id)) {
      if (!inMerged(a.id) || kept.every((r) => a.id < r.first || a.id > r.last)) next.push(a);
      i++;
    } else if (a !== undefined && a.id === b.id) {
      next.push(b);
      i++;
      j++;
    } else {
      next.push(b);
      j++;
    }
  }
  const merged: Run = { first, last, start, live: isLive };
  // Only the newest run can be the one live messages join: one below a page that is newer was not.
  const runs = [...kept, merged]
    .sort((x, y) => x.first - y.first)
    .map((r, k, all) => (r.live && k < all.length - 1 ? { ...r, live: false } : r));
  let history: ChannelHistory = { ...h, runs, liveFrom: isLive ? (live ? h.liveFrom : ask.heard + 1) : h.liveFrom };
  history = { ...history, focusFrom: focusAfter(next, history, ask, lo, hi) };
  // The page's neighbours in its run as placed, before the window's cut: the cache
  // keeps what the window lets go, and a page cut away at once still follows them.
  const at = lowerBound(next, lo);
  const pageRun = runAt(history, lo);
  const has = (id: number | undefined): id is number => id !== undefined && runAt(history, id) === pageRun;
  const after = next[at - 1]?.id;
  const before = next[lowerBound(next, hi + 1)]?.id;
  return { ...bound(next, history), after: has(after) ? after : null, before: has(before) ? before : null };
}

function joinLive(h: ChannelHistory, run: Run, heard: number): ChannelHistory {
  const live = liveRun(h);
  if (!live) {
    return { ...h, runs: h.runs.map((r) => (r === run ? { ...r, live: true } : r)), liveFrom: heard + 1 };
  }
  if (live === run) return h;
  const runs = h.runs.filter((r) => r !== run && r !== live);
  return {
    ...h,
    runs: [...runs, { first: run.first, last: live.last, start: run.start, live: true }].sort(
      (a, b) => a.first - b.first,
    ),
  };
}

/** Where the window's first kept message lies after a page: the side the user reads on. */
function focusAfter(list: readonly Identified[], h: ChannelHistory, ask: PageAsk, lo: number, hi: number): number {
  if (ask.kind === "latest") return 0;
  const run = runAt(h, lo)!;
  const [from, to] = [lowerBound(list, run.first), lowerBound(list, run.last + 1)];
  if (ask.kind === "older") return lo;
  if (ask.kind === "around") {
    const at = lowerBound(list, ask.cursor, from, to);
    return list[Math.max(from, at - (WINDOW >> 1))].id;
  }
  // Forward: the newest page, but never past what was just above the read place.
  let begin = Math.max(from, lowerBound(list, hi + 1, from, to) - WINDOW);
  if (h.readAt >= run.first && h.readAt <= run.last) {
    const read = lowerBound(list, h.readAt, from, to);
    begin = Math.max(from, Math.min(begin, read - READ_MARGIN));
  }
  return list[begin].id;
}

/**
 * The window cut to what it keeps: `WINDOW` messages from the focus on, and the
 * newest `WINDOW` of the live run, and the `WINDOW` messages from the last read on,
 * across gaps, so that the first unread is there to come back to. Without a focus
 * and nothing live, the newest run's newest. Everything else goes; each cut ends its run.
 */
export function bound<M extends Identified>(list: M[], h: ChannelHistory): Placed<M> {
  if (list.length <= WINDOW) return { list, history: h };
  const keep = new Uint8Array(list.length);
  const ranges = spans(list, h);
  const live = liveRun(h);
  if (live) {
    const [, to] = ranges[ranges.length - 1];
    keep.fill(1, Math.max(ranges[ranges.length - 1][0], to - WINDOW), to);
  }
  const focus = h.focusFrom > 0 ? runAt(h, h.focusFrom) : undefined;
  if (focus) {
    const k = h.runs.indexOf(focus);
    const at = lowerBound(list, h.focusFrom, ranges[k][0], ranges[k][1]);
    keep.fill(1, at, Math.min(ranges[k][1], at + WINDOW));
  }
  if (h.readAt > 0) {
    // What follows the last read stays, in the runs after a gap too.
    const at = Math.max(0, lowerBound(list, h.readAt) - READ_MARGIN);
    keep.fill(1, at, Math.min(list.length, at + WINDOW));
  }
  if (!focus && !live) {
    // No focus and nothing live: the newest run's newest.
    const [from, to] = ranges[ranges.length - 1];
    keep.fill(1, Math.max(from, to - WINDOW), to);
  }
  if (keep.every((k) => k === 1)) return { list, history: h };
  const next: M[] = [];
  const runs: Run[] = [];
  h.runs.forEach((r, k) => {
    const [from, to] = ranges[k];
    let open = -1;
    for (let i = from; i <= to; i++) {
      const on = i < to && keep[i] === 1;
      if (on && open < 0) open = i;
      if (!on && open >= 0) {
        runs.push({
          first: open === from ? r.first : list[open].id,
          last: i === to ? r.last : list[i - 1].id,
          start: r.start && open === from,
          live: r.live && i === to,
        });
        open = -1;
      }
      if (on) next.push(list[i]);
    }
  });
  const stillLive = runs.length > 0 && runs[runs.length - 1].live;
  const liveCut = live && stillLive && runs[runs.length - 1].first !== live.first;
  const focusFrom = h.focusFrom > 0 && runAt({ ...h, runs }, h.focusFrom) ? h.focusFrom : 0;
  return {
    list: next,
    history: { ...h, runs, focusFrom, liveFrom: liveCut ? h.heard + 1 : h.liveFrom },
  };
}

/** The link to the service was lost: what comes next may not join any run. */
export function endLive(h: ChannelHistory): ChannelHistory {
  if (!liveRun(h)) return h;
  return { ...h, runs: h.runs.filter((r) => r.last > 0).map((r) => (r.live ? { ...r, live: false } : r)) };
}

/** The gaps the list shows: after each run that a gap follows, with the first id past it. */
export function gapsOf(h: ChannelHistory): { after: number; before: number | null }[] {
  return h.runs
    .map((r, k) => ({ r, next: h.runs[k + 1] }))
    .filter(({ r, next }) => next !== undefined || !r.live)
    .map(({ r, next }) => ({ after: r.last, before: next?.first ?? null }));
}
