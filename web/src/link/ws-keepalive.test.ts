import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createKeepAlive } from "./ws-keepalive";

const PERIOD = 1000;

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function keepAlive() {
  const silences: number[] = [];
  const pings: number[] = [];
  const alive = createKeepAlive({
    periodMs: () => PERIOD,
    ping: () => pings.push(Date.now()),
    onSilence: () => silences.push(Date.now()),
    now: () => Date.now(),
  });
  return { alive, silences, pings, start: Date.now() };
}

describe("keep-alive", () => {
  it.each([
    ["no frame at all", [], 2 * PERIOD],
    ["one frame", [1500], 1500 + 2 * PERIOD],
    ["a frame every 10 ms for 5 periods", Array.from({ length: 500 }, (_, i) => 10 * (i + 1)), 5000 + 2 * PERIOD],
    ["a frame just before the watch comes due", [2 * PERIOD - 1], 4 * PERIOD - 1],
    ["frames far apart, each within two periods", [1900, 3800, 5700], 5700 + 2 * PERIOD],
  ])("with %s, is silent exactly two periods after the last frame", async (_name, frames, silentAt) => {
    const { alive, silences, start } = keepAlive();
    alive.start();
    let at = 0;
    for (const t of frames) {
      await vi.advanceTimersByTimeAsync(t - at);
      at = t;
      alive.heard();
    }
    await vi.advanceTimersByTimeAsync(silentAt - at - 1);
    expect(silences).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(silences.map((t) => t - start)).toEqual([silentAt]);
    await vi.advanceTimersByTimeAsync(10 * PERIOD);
    expect(silences).toHaveLength(1);
    alive.stop();
  });

  it("pings every period; stopped, neither pings nor ends; started again, watches from then", async () => {
    const { alive, silences, pings, start } = keepAlive();
    alive.start();
    await vi.advanceTimersByTimeAsync(1.5 * PERIOD);
    alive.stop();
    await vi.advanceTimersByTimeAsync(10 * PERIOD);
    expect([pings.map((t) => t - start), silences]).toEqual([[PERIOD], []]);
    alive.heard(); // a frame while stopped starts nothing
    await vi.advanceTimersByTimeAsync(10 * PERIOD);
    expect(silences).toEqual([]);
    const again = Date.now();
    alive.start();
    await vi.advanceTimersByTimeAsync(2 * PERIOD);
    expect(silences.map((t) => t - again)).toEqual([2 * PERIOD]);
    alive.stop();
  });
});
