// Transport statistics of the media room, polled from its two peer connections
// every 2 s: round-trip time and its quality class, rates, packets and totals.
import { createLogger } from "../../base/logger";

const log = createLogger("connection-stats");

export const STATS_POLL_MS = 2000;
export const QUALITY_REPORT_DELAY_MS = 3000;

export type QualityClass = "excellent" | "fair" | "poor" | "bad";

export interface ConnectionStats {
  /** Milliseconds; 0 while unknown. */
  rtt: number;
  quality: QualityClass;
  /** Bytes per second. */
  outRate: number;
  inRate: number;
  outPackets: number;
  inPackets: number;
  /** Bytes. */
  totalUp: number;
  totalDown: number;
}

export const EMPTY_STATS: ConnectionStats = Object.freeze({
  rtt: 0,
  quality: "excellent",
  outRate: 0,
  inRate: 0,
  outPackets: 0,
  inPackets: 0,
  totalUp: 0,
  totalDown: 0,
});

// The text shades of the theme: the figures beside the bars must read at 4.5:1.
const GREEN = "var(--text-positive, #23a559)";
const YELLOW = "var(--text-warning, #f0b232)";
const RED = "var(--text-danger, #f23f43)";

export const QUALITY_STYLE: Readonly<Record<QualityClass, { colour: string; bars: number }>> = {
  excellent: { colour: GREEN, bars: 4 },
  fair: { colour: YELLOW, bars: 3 },
  poor: { colour: RED, bars: 2 },
  bad: { colour: RED, bars: 1 },
};

/** The class of a round-trip time in ms; 0 (unknown) counts as excellent. */
export function qualityClass(rttMs: number): QualityClass {
  if (rttMs < 100) return "excellent";
  if (rttMs < 200) return "fair";
  if (rttMs < 400) return "poor";
  return "bad";
}

export function formatBytes(bytes: number): string {
  if (bytes < 1000) return `${Math.round(bytes)} B`;
  if (bytes < 1_000_000) return `${(bytes / 1000).toFixed(2)} kB`;
  return `${(bytes / 1_000_000).toFixed(2)} MB`;
}

export function formatBitrate(bytesPerSecond: number): string {
  const mbps = (bytesPerSecond * 8) / 1_000_000;
  if (mbps < 0.01) return "0 Mbps";
  if (mbps < 1) return `${Math.round(mbps * 1000)} Kbps`;
  return `${mbps.toFixed(1)} Mbps`;
}

export function formatRate(bytesPerSecond: number): string {
  return `${formatBytes(bytesPerSecond)}/s (${formatBitrate(bytesPerSecond)})`;
}

/** mm:ss, from one hour on hh:mm:ss. */
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const two = (n: number): string => String(n).padStart(2, "0");
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${two(h)}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

type StatsEntry = Record<string, unknown>;

/** What the poller reads of the room. */
export interface StatsSource {
  peerConnections(): {
    publisher?: { getStats(): Promise<unknown> };
    subscriber?: { getStats(): Promise<unknown> };
  };
}

export interface ConnectionStatsPoller {
  start(): void;
  stop(): void;
  getStats(): ConnectionStats;
  onUpdate(listener: (stats: ConnectionStats) => void): () => void;
  onQualityChanged(listener: (next: QualityClass, previous: QualityClass) => void): () => void;
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

function entriesOf(report: unknown): StatsEntry[] {
  const list: StatsEntry[] = [];
  (report as { forEach?: (f: (v: StatsEntry) => void) => void } | null)?.forEach?.((v) => list.push(v));
  return list;
}

export function createConnectionStatsPoller(
  getRoom: () => StatsSource | null,
  now: () => number = () => performance.now(),
): ConnectionStatsPoller {
  let timer: ReturnType<typeof setInterval> | null = null;
  let reportTimer: ReturnType<typeof setTimeout> | null = null;
  let stats: ConnectionStats = EMPTY_STATS;
  // The previous poll's byte counts, per room: a new room's counters start again.
  let baseline: { room: StatsSource; at: number; sent: number; received: number } | null = null;
  let reported: QualityClass = "excellent";
  let newest: QualityClass = "excellent";
  let generation = 0;
  let polling = false;
  const updateListeners = new Set<(stats: ConnectionStats) => void>();
  const qualityListeners = new Set<(next: QualityClass, previous: QualityClass) => void>();

  function cancelReport(): void {
    if (reportTimer !== null) clearTimeout(reportTimer);
    reportTimer = null;
  }

  function noteClass(cls: QualityClass): void {
    newest = cls;
    if (cls === reported) {
      cancelReport();
      return;
    }
    if (reportTimer !== null) return;
    reportTimer = setTimeout(() => {
      reportTimer = null;
      if (newest === reported) return;
      const previous = reported;
      reported = newest;
      for (const l of [...qualityListeners]) l(newest, previous);
    }, QUALITY_REPORT_DELAY_MS);
  }

  async function poll(): Promise<void> {
    const room = getRoom();
    if (!room || polling) return;
    const mine = generation;
    let reports: unknown[];
    try {
      const { publisher, subscriber } = room.peerConnections();
      const pcs = [publisher, subscriber].filter((pc) => pc !== undefined);
      polling = true;
      reports = (await Promise.all(pcs.map((pc) => pc.getStats().catch(() => null)))).filter((r) => r !== null);
    } catch (e) {
      log.warn("Failed to access peer connection stats — LiveKit SDK internals may have changed", e);
      reports = [];
    } finally {
      polling = false;
    }
    if (mine !== generation || reports.length === 0) return;

    let rtt = 0;
    let totalUp = 0;
    let totalDown = 0;
    let outPackets = 0;
    let inPackets = 0;
    let sent = 0;
    let received = 0;
    for (const report of reports) {
      for (const e of entriesOf(report)) {
        if (e.type === "candidate-pair") {
          // The browser reports seconds.
          const ms = num(e.currentRoundTripTime) * 1000;
          if (ms > 0 && (rtt === 0 || ms < rtt)) rtt = ms;
          totalUp = Math.max(totalUp, num(e.bytesSent));
          totalDown = Math.max(totalDown, num(e.bytesReceived));
        } else if (e.type === "outbound-rtp") {
          outPackets += num(e.packetsSent);
          sent += num(e.bytesSent);
        } else if (e.type === "inbound-rtp") {
          inPackets += num(e.packetsReceived);
          received += num(e.bytesReceived);
        }
      }
    }
    const at = now();
    let outRate = 0;
    let inRate = 0;
    // The first poll of a room only sets the baseline: there is no rate yet.
    if (baseline && baseline.room === room && at > baseline.at) {
      const seconds = (at - baseline.at) / 1000;
      outRate = Math.max(0, (sent - baseline.sent) / seconds);
      inRate = Math.max(0, (received - baseline.received) / seconds);
    }
    baseline = { room, at, sent, received };
    const quality = qualityClass(rtt);
    stats = { rtt, quality, outRate, inRate, outPackets, inPackets, totalUp, totalDown };
    for (const l of [...updateListeners]) l(stats);
    noteClass(quality);
  }

  return {
    start() {
      if (timer !== null) return;
      log.info("Starting connection stats poller");
      timer = setInterval(() => void poll(), STATS_POLL_MS);
    },
    stop() {
      if (timer === null) return;
      log.info("Stopping connection stats poller");
      clearInterval(timer);
      timer = null;
      cancelReport();
      generation++;
      stats = EMPTY_STATS;
      baseline = null;
      reported = newest = "excellent";
    },
    getStats: () => stats,
    onUpdate(listener) {
      updateListeners.add(listener);
      return () => void updateListeners.delete(listener);
    },
    onQualityChanged(listener) {
      qualityListeners.add(listener);
      return () => void qualityListeners.delete(listener);
    },
  };
}
