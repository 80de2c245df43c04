import { describe, expect, it } from "vitest";
import { voiceStore, type VoiceState } from "../../link/stores/voice";
import { widgetModel, widgetPhase } from "./voice-widget-model";

const state = (over: Partial<VoiceState>): VoiceState => ({ ...voiceStore.getState(), ...over });

describe("widget model", () => {
  it.each([
    [null, "connected", "hidden"],
    [5, "connecting", "connecting"],
    [5, "retrying", "retrying"],
    [5, "connected", "connected"],
    [5, "idle", "connected"],
  ] as const)("channel %s, status %s → %s", (currentChannelId, voiceConnectStatus, phase) => {
    expect(widgetPhase(state({ currentChannelId, voiceConnectStatus }))).toBe(phase);
  });

  it("falls back when the channel has no name", () => {
    expect(widgetModel(state({ currentChannelId: 5 }), () => "").channelName).toBeNull();
    expect(widgetModel(state({ currentChannelId: 5 }), () => "Lounge").channelName).toBe("Lounge");
  });
});
