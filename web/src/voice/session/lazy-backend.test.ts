// The media engine loaded on first use: a join waits for it, a leave while it
// loads drops the join, and an engine that cannot be loaded fails the join
// plainly instead of leaving it connecting.
import { describe, expect, it } from "vitest";
import { voiceStore } from "../../link/stores/voice";
import type { ScriptedBackend } from "../../testing/scripted-room";
import { flush, h, messages, useVoiceSessionHarness } from "../../testing/voice-session-harness";
import { ENGINE_LOAD_FAILED, lazyBackend } from "./lazy-backend";
import type { MediaBackend } from "./media-room";
import { JOIN_FAILED } from "./join";

/** The engine's load, settled by the test. */
const engine = {
  loads: 0,
  settle: (_outcome: Error | null): void => undefined,
};

useVoiceSessionHarness((scripted: ScriptedBackend): MediaBackend => {
  engine.loads = 0;
  return lazyBackend(() => {
    engine.loads++;
    return new Promise<MediaBackend>((resolve, reject) => {
      engine.settle = (failure) => (failure ? reject(failure) : resolve(scripted));
    });
  });
});

const status = (): string => voiceStore.getState().voiceConnectStatus;

describe("the media engine loaded on first use", () => {
  it("a join waits for the engine, then connects on it; later joins load nothing", async () => {
    const join = h.session.handleVoiceToken("tok", "wss://media.example/", 7);
    await flush();
    expect(engine.loads).toBe(1);
    expect(h.backend.rooms).toHaveLength(0);
    engine.settle(null);
    await flush();
    expect(h.backend.rooms).toHaveLength(1);
    h.backend.last.settle();
    await join;
    expect(status()).toBe("connected");

    h.session.leaveVoice(true, false);
    const again = h.session.handleVoiceToken("tok", "wss://media.example/", 8);
    await flush();
    h.backend.last.settle();
    await again;
    expect(engine.loads).toBe(1);
    expect(h.backend.rooms).toHaveLength(2);
  });

  it("a leave while the engine loads drops the join", async () => {
    const join = h.session.handleVoiceToken("tok", "wss://media.example/", 7);
    await flush();
    h.session.leaveVoice(false, false);
    engine.settle(null);
    await join;
    expect(h.backend.rooms).toHaveLength(0);
    expect(status()).toBe("idle");
    expect(h.errors).toEqual([]);
  });

  it("an engine that cannot be loaded fails the join with its reason, and the next join loads again", async () => {
    const join = h.session.handleVoiceToken("tok", "wss://media.example/", 7);
    await flush();
    engine.settle(new Error("chunk not found"));
    await join;
    expect(h.errors).toEqual([JOIN_FAILED]);
    expect(h.sounds).toContain("voiceConnectError");
    expect(status()).toBe("idle");
    const failure = h.logs.find((l) => l.message === "Failed to connect to LiveKit");
    expect(failure?.data).toMatchObject({ error: `${ENGINE_LOAD_FAILED}: chunk not found` });

    const retry = h.session.handleVoiceToken("tok", "wss://media.example/", 7);
    await flush();
    expect(engine.loads).toBe(2);
    engine.settle(null);
    await flush();
    h.backend.last.settle();
    await retry;
    expect(status()).toBe("connected");
    expect(messages()).toContain("Connected to LiveKit room");
  });

  it("a camera waits for the engine and fails with its reason", async () => {
    const backend = lazyBackend(() => Promise.reject(new Error("chunk not found")));
    await expect(backend.createCameraTrack({ resolution: { width: 1, height: 1, frameRate: 1 } })).rejects.toThrow(
      `${ENGINE_LOAD_FAILED}: chunk not found`,
    );
    expect(() => backend.createRoom({} as never)).toThrow(`${ENGINE_LOAD_FAILED}: chunk not found`);
  });
});
