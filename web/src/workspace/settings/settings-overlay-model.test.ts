import { describe, expect, it } from "vitest";
import { createSettingsFlow } from "./settings-overlay-model";

describe("settings flow", () => {
  it("builds on first opening only, and drops and rebuilds Voice & Audio around a close", () => {
    const flow = createSettingsFlow("appearance");
    expect(flow.shown(false)).toEqual({ fill: false, drop: false });
    expect(flow.filled).toBe(false);
    expect(flow.shown(true)).toEqual({ fill: true, drop: false });
    expect(flow.shown(true)).toEqual({ fill: false, drop: false });
    expect(flow.shown(false)).toEqual({ fill: false, drop: false });
    flow.select("voice_audio");
    expect(flow.shown(false)).toEqual({ fill: false, drop: true });
    expect(flow.shown(true)).toEqual({ fill: true, drop: false });
  });
});
