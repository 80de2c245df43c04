import { describe, expect, it } from "vitest";
import {
  FALLBACK_GATE_OFF_POLLS,
  FALLBACK_GATE_ON_POLLS,
  FALLBACK_STARTUP_GRACE_POLLS,
  gateClosed,
  gateCloseReason,
  inputGainFromPercent,
  msToQuanta,
  sensitivityToThreshold,
  VAD_GATE_OFF_FRAMES,
  VAD_GATE_ON_FRAMES,
  VAD_STARTUP_GRACE_FRAMES,
  ADAPTIVE_ATTACK_ALPHA,
  ADAPTIVE_RELEASE_ALPHA,
} from "./gate";

describe("gate numbers", () => {
  it("turns times into counts with halves going up and at least 1", () => {
    expect([VAD_GATE_ON_FRAMES, VAD_GATE_OFF_FRAMES, VAD_STARTUP_GRACE_FRAMES]).toEqual([75, 6, 188]);
    expect([FALLBACK_GATE_ON_POLLS, FALLBACK_GATE_OFF_POLLS, FALLBACK_STARTUP_GRACE_POLLS]).toEqual([13, 1, 31]);
    expect(msToQuanta(0)).toBe(1);
    expect(ADAPTIVE_ATTACK_ALPHA).toBeCloseTo(0.000533191, 8);
    expect(ADAPTIVE_RELEASE_ALPHA).toBeCloseTo(0.002663114, 8);
  });

  it.each([
    [88, 0.0048],
    [100, 0],
    [0, 0.04],
    [-20, 0.04],
    [140, 0],
    [50, 0.02],
  ])("sensitivity %d gives threshold %d", (sensitivity, threshold) => {
    expect(sensitivityToThreshold(sensitivity)).toBeCloseTo(threshold, 12);
  });

  it.each([
    [150, 2.25],
    [200, 4],
    [0, 0],
    [250, 4],
    [100, 1],
  ])("input volume %d %% is a gain of %d", (percent, gain) => {
    expect(inputGainFromPercent(percent)).toBeCloseTo(gain, 12);
  });

  it.each([
    // hardMuted, pttMode, pttHeld, vadGated -> why closed
    [true, false, false, false, "muted"],
    [true, true, true, false, "muted"],
    [false, true, false, false, "key-released"],
    [false, true, true, true, null],
    [false, false, true, true, "speech-ended"],
    [false, false, false, false, null],
  ] as const)("muted %s, ptt %s, held %s, gated %s: closed by %s", (hardMuted, pttMode, pttHeld, vadGated, why) => {
    const inputs = { hardMuted, pttMode, pttHeld, vadGated };
    expect([gateCloseReason(inputs), gateClosed(inputs)]).toEqual([why, why !== null]);
  });
});
