// Where a channel's window of messages stands in the channel's history: at the
// newest, where live messages join it and the list follows them; on an older
// page; or on its way to another page. One owner, so that the store, the loads
// and the list agree on it. Live messages that arrive while the window is away
// from the newest are counted, and the last ones kept to join the newest page.

/** The live messages kept while away; past it only the count goes on. */
export const ARRIVALS_KEPT = 500;

export type PositionName = "latest" | "older" | "loading-newer" | "loading-latest" | "jumping";

export interface WindowPosition<M = unknown> {
  readonly at: PositionName;
  /** Live messages that arrived while away from the newest. */
  readonly arrived: number;
  /** The ones kept, oldest first; fewer than `arrived` once more came than are kept. */
  readonly kept: readonly M[];
  /** `loading-newer` right after a seed: the list may follow the bottom meanwhile. */
  readonly catchingUp: boolean;
  /** `jumping`: where a failed jump goes back to. */
  readonly from: "latest" | "older";
  /** The window came from a jump: it does not continue what the cache holds until it reaches the newest. */
  readonly detached: boolean;
}

export type PositionEvent<M = unknown> =
  /** The window was seeded from the cache; the pages after it are being fetched. */
  | { type: "seeded" }
  /** An older page pushed the newest messages out of a full window. */
  | { type: "newest-cut" }
  | { type: "ask-newer" }
  | { type: "ask-latest" }
  | { type: "ask-jump" }
  /** A page arrived; `newest` when it reaches the channel's newest message. */
  | { type: "page"; kind: "newer" | "latest" | "around"; newest: boolean }
  /** A load of that kind ended without its page; nothing when another load took over meanwhile. */
  | { type: "failed"; kind: "newer" | "latest" | "around" }
  | { type: "arrived"; message: M };

export const LATEST: WindowPosition<never> = Object.freeze({
  at: "latest",
  arrived: 0,
  kept: Object.freeze([]) as readonly never[],
  catchingUp: false,
  from: "latest",
  detached: false,
});

/** The position that waits for each kind of page. */
const WAITED = { newer: "loading-newer", latest: "loading-latest", around: "jumping" } as const;

function away<M>(p: WindowPosition<M>, at: PositionName, extra: Partial<WindowPosition<M>> = {}): WindowPosition<M> {
  return { ...p, at, catchingUp: false, ...extra };
}

/**
 * The position after an event; the same object when the event does not apply
 * there (a page nobody waits for any more, an ask that is already running).
 */
export function nextPosition<M>(p: WindowPosition<M>, e: PositionEvent<M>): WindowPosition<M> {
  switch (e.type) {
    case "seeded":
      return p.at === "latest" ? away(p, "loading-newer", { catchingUp: true }) : p;
    case "newest-cut":
      // A forward load in flight no longer continues the window: its page is dropped.
      return p.at === "latest" || p.at === "loading-newer" ? away(p, "older") : p;
    case "ask-newer":
      return p.at === "older" ? away(p, "loading-newer") : p;
    case "ask-latest":
      return p.at === "latest" || p.at === "loading-latest" ? p : away(p, "loading-latest");
    case "ask-jump":
      return p.at === "jumping" ? p : away(p, "jumping", { from: p.at === "latest" ? "latest" : "older" });
    case "page": {
      if (p.at !== WAITED[e.kind]) return p;
      // Live messages past the kept ones would leave a hole after the page: not the newest yet.
      if (e.newest && p.kept.length === p.arrived) return LATEST;
      if (e.kind === "around") return away(p, "older", { detached: true });
      return p.catchingUp && !e.newest ? p : away(p, "older");
    }
    case "failed":
      if (p.at !== WAITED[e.kind]) return p;
      return p.at === "jumping" && p.from === "latest" && p.arrived === 0 ? LATEST : away(p, "older");
    case "arrived": {
      if (p.at === "latest") return p;
      const kept = p.kept.length < ARRIVALS_KEPT ? [...p.kept, e.message] : p.kept;
      return { ...p, arrived: p.arrived + 1, kept };
    }
  }
}

/** Live messages join the window, and the list follows them at the bottom. */
export const followsNewest = (p: WindowPosition): boolean => p.at === "latest";

/**
 * The list at the bottom follows what arrives: at the newest, while the pages after
 * a seed arrive, and on the way to the latest page. Reading forward does not.
 */
export const followsBottom = (p: WindowPosition): boolean =>
  p.at === "latest" || p.at === "loading-latest" || p.catchingUp;

/** Reaching the bottom may ask for the next page. */
export const mayLoadNewer = (p: WindowPosition): boolean => p.at === "older";
