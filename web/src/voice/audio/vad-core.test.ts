import { describe, expect, it } from "vitest";
import { sensitivityToThreshold, vadAdaptiveConfig, vadStartConfig, type VadFromWorklet } from "./gate";
import { FallbackVadCore, rms, VadCore, zeroCrossingRate } from "./vad-core";

/** A steady quantum: constant (no zero crossings) or alternating (hiss-like). */
const quantum = (level: number, alternating = false): Float32Array =>
  Float32Array.from({ length: 128 }, (_, i) => (alternating && i % 2 ? -level : level));

function detector(config = vadStartConfig(sensitivityToThreshold(88), false, 2)) {
  const posted: VadFromWorklet[] = [];
  const core = new VadCore((m) => posted.push({ ...m }));
  core.handleMessage(config);
  const feed = (level: number, times = 1, alternating = false) => {
    const q = quantum(level, alternating);
    for (let i = 0; i < times; i++) core.process(q);
  };
  const gates = () => posted.filter((m) => m.type === "gate");
  return { core, posted, feed, gates };
}

describe("VadCore", () => {
  it("at threshold 0.0048 decides nothing in the grace, closes after 75 quiet quanta, opens after 6 loud", () => {
    const { feed, gates } = detector();
    feed(0, 188);
    expect(gates()).toEqual([]);
    feed(0.001, 74);
    expect(gates()).toEqual([]);
    feed(0.001);
    expect(gates()).toEqual([{ type: "gate", gated: true }]);
    feed(0.0048, 5); // at the threshold counts as voice
    expect(gates()).toHaveLength(1);
    feed(0.0048);
    expect(gates()).toEqual([
      { type: "gate", gated: true },
      { type: "gate", gated: false },
    ]);
  });

  it("a quiet quantum between loud ones restarts the speech count", () => {
    const { feed, gates } = detector();
    feed(0, 188 + 75);
    feed(0.01, 5);
    feed(0);
    feed(0.01, 5);
    expect(gates()).toHaveLength(1);
    feed(0.01);
    expect(gates()).toHaveLength(2);
  });

  it("a configuration keeps the decision and restarts the grace unless told to skip it", () => {
    const { core, feed, gates } = detector();
    feed(0, 188 + 75);
    core.handleMessage({ type: "config", threshold: 0.01 });
    expect(gates()).toEqual([{ type: "gate", gated: true }]);
    expect(core.isGated).toBe(true);
    expect(core.config.threshold).toBe(0.01);
    expect(core.config.gateOnFrames).toBe(75); // fields left out keep their value
    feed(0.05, 188);
    expect(gates()).toHaveLength(1); // the grace decides nothing
    feed(0.05, 6);
    expect(gates()).toHaveLength(2);

    // A raised threshold does not open a gate the input stays below; a lowered one opens it at once.
    feed(0, 75);
    expect(gates()).toHaveLength(3);
    core.handleMessage({ type: "config", threshold: 0.04, skipStartup: true });
    feed(0.02, 400);
    expect(gates()).toHaveLength(3);
    core.handleMessage({ type: "config", threshold: 0.01, skipStartup: true });
    feed(0.02, 6);
    expect(gates().at(-1)).toEqual({ type: "gate", gated: false });
  });

  it("starts from the decision it is given, and holds it through the grace", () => {
    const { core, feed, gates } = detector({ ...vadStartConfig(0.04, false, 2), gated: true });
    expect(core.isGated).toBe(true);
    expect(gates()).toEqual([{ type: "gate", gated: true }]);
    feed(0.03, 188 + 400);
    expect(gates()).toHaveLength(1);
  });

  it("posts the RMS of every 6th quantum once the grace is over", () => {
    const { core, posted } = detector();
    for (let i = 0; i < 188; i++) core.process(quantum(0.5));
    expect(posted).toEqual([]);
    for (let i = 1; i <= 12; i++) core.process(quantum(i / 100));
    expect(posted.filter((m) => m.type === "rms").map((m) => (m as { value: number }).value)).toEqual([
      expect.closeTo(0.06, 6),
      expect.closeTo(0.12, 6),
    ]);
  });

  it("stops on 'stop' and ignores empty input and malformed messages", () => {
    const { core, posted } = detector();
    expect(core.process(undefined)).toBe(true);
    expect(core.process(new Float32Array(0))).toBe(true);
    core.handleMessage(null);
    core.handleMessage({ type: "config", threshold: "loud", gateOnFrames: Number.NaN });
    expect(core.config.threshold).toBeCloseTo(0.0048, 12);
    expect(core.config.gateOnFrames).toBe(75);
    core.handleMessage({ type: "stop" });
    expect(core.process(quantum(0.1))).toBe(false);
    expect(posted).toEqual([]);
  });

  it("counts a quiet hissy quantum against voice only when the quiet factor exceeds 1", () => {
    const config = { ...vadStartConfig(0.01, false, 2), skipStartup: true };
    const loudHiss = () => {
      const d = detector(config);
      d.feed(0, 75); // gated
      d.feed(0.015, 6, true);
      return d.core.isGated;
    };
    expect(loudHiss()).toBe(false);
    const strict = detector({ ...config, rmsLoFactor: 2 });
    strict.feed(0, 75);
    strict.feed(0.015, 6, true);
    expect(strict.core.isGated).toBe(true);
    strict.feed(0.015, 6); // the same level without hiss is voice
    expect(strict.core.isGated).toBe(false);
  });

  it("with the adaptive floor, steady noise while gated lifts the threshold towards margin × noise", () => {
    const { core, feed } = detector(vadStartConfig(0.015, true, 2));
    feed(0.01, 188 + 75);
    expect(core.isGated).toBe(true);
    feed(0.01, 5 * 375 * 5); // five attack time constants
    expect(core.isGated).toBe(true);
    expect(core.effectiveThreshold).toBeGreaterThan(0.0198);
    expect(core.effectiveThreshold).toBeLessThan(0.02);

    // Speech opens the gate; while open, speech never lifts the floor.
    feed(0.08, 6);
    expect(core.isGated).toBe(false);
    const floor = core.noiseFloor;
    feed(0.08, 2000);
    expect(core.noiseFloor).toBe(floor);

    // Re-enabling starts the floor over; disabling keeps it.
    core.handleMessage(vadAdaptiveConfig(0.015, false, 2));
    expect(core.noiseFloor).toBe(floor);
    core.handleMessage(vadAdaptiveConfig(0.015, true, 2));
    expect(core.noiseFloor).toBe(0);
  });
});

describe("the fallback detector", () => {
  it("decides nothing for 31 polls, closes after 13 quiet polls, opens on 1 loud, publishes every third", () => {
    const core = new FallbackVadCore(0.01);
    const steps = Array.from({ length: 31 }, () => core.poll(0));
    expect(steps.filter((s) => s.gated !== undefined)).toEqual([]);
    expect(steps.filter((s) => s.publishRms)).toHaveLength(10);
    for (let i = 0; i < 12; i++) expect(core.poll(0.001).gated).toBeUndefined();
    expect(core.poll(0.001).gated).toBe(true);
    expect(core.poll(0.01).gated).toBe(false);
  });
});

describe("signal measures", () => {
  it("RMS and zero-crossing rate of small signals", () => {
    expect(rms([3, -4, 0, 0])).toBeCloseTo(2.5, 12);
    expect(rms([])).toBe(0);
    // 0 counts as non-negative: 1 → -1 → 0 → 0 → -2 is three changes in five samples.
    expect(zeroCrossingRate([1, -1, 0, 0, -2])).toBeCloseTo(3 / 5, 12);
  });
});
