import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createConnectionStatsPoller,
  formatBytes,
  formatElapsed,
  formatRate,
  QUALITY_REPORT_DELAY_MS,
  qualityClass,
  STATS_POLL_MS,
  type ConnectionStatsPoller,
  type StatsSource,
} from "./connection-stats";

describe("formatters", () => {
  it.each([
    [1500, "1.50 kB/s (12 Kbps)"],
    [150_000, "150.00 kB/s (1.2 Mbps)"],
    [0, "0 B/s (0 Mbps)"],
    [1249, "1.25 kB/s (0 Mbps)"],
    [1250, "1.25 kB/s (10 Kbps)"],
    [2_500_000, "2.50 MB/s (20.0 Mbps)"],
  ])("%d bytes per second shows as %s", (rate, text) => {
    expect(formatRate(rate)).toBe(text);
  });

  it.each([
    [0, "00:00"],
    [65_000, "01:05"],
    [3_599_999, "59:59"],
    [3_605_000, "01:00:05"],
  ])("%d ms in a call shows as %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it("sizes", () => {
    expect([formatBytes(999), formatBytes(1000), formatBytes(1_234_567)]).toEqual(["999 B", "1.00 kB", "1.23 MB"]);
  });

  it.each([
    [0, "excellent"],
    [99, "excellent"],
    [100, "fair"],
    [199, "fair"],
    [200, "poor"],
    [399, "poor"],
    [400, "bad"],
  ])("RTT %d ms is %s", (rtt, cls) => {
    expect(qualityClass(rtt)).toBe(cls);
  });
});

type Entry = Record<string, unknown>;

function source(entries: () => Entry[]): StatsSource & { fail: boolean } {
  const s = {
    fail: false,
    peerConnections() {
      if (s.fail) throw new TypeError("pcManager is undefined");
      return { publisher: { getStats: async () => new Map(entries().map((e, i) => [String(i), e])) } };
    },
  };
  return s;
}

describe("poller", () => {
  let clock = 0;
  let poller: ConnectionStatsPoller;
  let rtt = 0.05;
  let sent = 0;
  beforeEach(() => {
    vi.useFakeTimers();
    clock = 0;
  });
  afterEach(() => poller.stop());

  const entries = (): Entry[] => [
    { type: "candidate-pair", currentRoundTripTime: rtt, bytesSent: sent + 100, bytesReceived: 50 },
    { type: "candidate-pair", currentRoundTripTime: 0, bytesSent: 10 },
    { type: "outbound-rtp", packetsSent: 10, bytesSent: sent },
    { type: "inbound-rtp", packetsReceived: 4, bytesReceived: 40 },
  ];
  const tick = async (): Promise<void> => {
    clock += STATS_POLL_MS;
    await vi.advanceTimersByTimeAsync(STATS_POLL_MS);
  };

  it("the first poll only sets the baseline; RTT comes in seconds and shows in ms", async () => {
    let room: StatsSource = source(entries);
    poller = createConnectionStatsPoller(
      () => room,
      () => clock,
    );
    poller.start();
    sent = 1_000_000;
    await tick();
    expect(poller.getStats()).toMatchObject({ rtt: 50, outRate: 0, outPackets: 10, totalUp: 1_000_100, totalDown: 50 });
    sent += 3000;
    await tick();
    expect(poller.getStats().outRate).toBe(1500);
    // A new room (a reconnect) starts its counters again.
    room = source(entries);
    sent = 500;
    await tick();
    expect(poller.getStats().outRate).toBe(0);
  });

  it("reports a class 3 s after it first shows, and not when it reverts first", async () => {
    poller = createConnectionStatsPoller(
      () => source(entries),
      () => clock,
    );
    const changes: string[][] = [];
    poller.onQualityChanged((next, old) => changes.push([next, old]));
    poller.start();
    rtt = 0.25;
    await tick();
    rtt = 0.05;
    await tick();
    await vi.advanceTimersByTimeAsync(QUALITY_REPORT_DELAY_MS);
    expect(changes).toEqual([]);
    rtt = 0.25;
    await tick();
    await vi.advanceTimersByTimeAsync(QUALITY_REPORT_DELAY_MS);
    expect(changes).toEqual([["poor", "excellent"]]);
    rtt = 0.05;
  });

  it("library internals out of reach skip the poll; stopping resets the snapshot", async () => {
    const room = source(entries);
    poller = createConnectionStatsPoller(
      () => room,
      () => clock,
    );
    const updates: number[] = [];
    poller.onUpdate((s) => updates.push(s.rtt));
    poller.start();
    room.fail = true;
    await tick();
    expect(updates).toEqual([]);
    room.fail = false;
    await tick();
    expect(updates).toEqual([50]);
    poller.stop();
    expect(poller.getStats().rtt).toBe(0);
  });
});
