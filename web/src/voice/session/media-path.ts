// Whether the room's media path still carries anything. A live path receives
// something every few seconds even when nobody speaks and nothing is published:
// the engine's ICE consent checks are answered about every 2.5 s, and the server
// sends its own checks and RTCP. So a path that received nothing for a while is
// dead, whatever the library says: it notices only once the consent has expired.

/** Nothing received for this long while the path was up: the call shows it is not connected. */
export const PATH_SILENCE_MS = 5000;
/** Nothing received for this long: the page stops waiting for the library and reconnects itself. */
export const PATH_GIVE_UP_MS = 20000;
/** How often the path's counters are read. */
export const PATH_POLL_MS = 1000;

/** One reading of the room's transports. */
export interface PathSample {
  /** A transport of the room has been connected (a candidate pair succeeded). */
  up: boolean;
  /** Everything the transports received so far, in any unit, growing while anything arrives. */
  received: number;
}

export type PathVerdict = "alive" | "silent" | "gone";

type StatsEntry = Record<string, unknown>;

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** Reads what arrived on the transports of these statistics reports: check answers and requests, bytes, packets. */
export function pathSample(reports: readonly unknown[]): PathSample {
  let up = false;
  let received = 0;
  for (const report of reports)
    (report as { forEach?: (f: (e: StatsEntry) => void) => void } | null)?.forEach?.((e) => {
      if (e.type === "candidate-pair") {
        if (e.state === "succeeded" || e.nominated === true) up = true;
        received += num(e.responsesReceived) + num(e.requestsReceived) + num(e.bytesReceived);
      } else if (e.type === "inbound-rtp") received += num(e.packetsReceived);
    });
  return { up, received };
}

/**
 * Tells from readings over time whether the path is alive. Before a transport
 * came up nothing is expected, so nothing is missed. A count that fell (the
 * library built new connections) is a new baseline, not an arrival.
 */
export class PathWatch {
  private expecting = false;
  private last = 0;
  private arrivedAt = 0;

  note(sample: PathSample, at: number): PathVerdict {
    if (!this.expecting) {
      if (!sample.up) return "alive";
      this.expecting = true;
      this.arrivedAt = at;
    } else if (sample.received > this.last) this.arrivedAt = at;
    this.last = sample.received;
    const silence = at - this.arrivedAt;
    if (silence >= PATH_GIVE_UP_MS) return "gone";
    return silence >= PATH_SILENCE_MS ? "silent" : "alive";
  }
}
