// The voice relay as the page drives it: a call's end stops it, the next start
// waits for that stop, and no log line carries its path secret.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { clearLogBuffer, getLogBuffer } from "../../base/logger";
import { VoiceRelay } from "./relay";

const secretOf = (n: number) => n.toString(16).padStart(32, "0");

describe("voice relay lifetime", () => {
  let calls: string[];
  let finishStop: (() => void) | null;
  let starts: number;
  let relay: VoiceRelay;

  beforeEach(() => {
    calls = [];
    finishStop = null;
    starts = 0;
    relay = new VoiceRelay(
      async () => {
        calls.push("start");
        starts++;
        return { port: 40000 + starts, pathPrefix: `/${secretOf(0xabc0 + starts)}` };
      },
      () => {
        calls.push("stop");
        return new Promise<void>((resolve) => (finishStop = resolve));
      },
    );
    relay.serverHost = "chat.example.com";
    clearLogBuffer();
  });
  afterEach(() => clearLogBuffer());

  it("a start after the call's end waits for the stop, and dials a new secret", async () => {
    const first = await relay.resolve("/lk", null);
    let goodbye!: () => void;
    relay.release(new Promise<void>((resolve) => (goodbye = resolve)));
    expect(relay.port).toBeNull();
    const second = relay.resolve("/lk", null);
    await Promise.resolve();
    // The room's goodbye still goes through the relay: no stop before it.
    expect(calls).toEqual(["start"]);
    goodbye();
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toEqual(["start", "stop"]);
    finishStop!();
    const dialled = await second;
    expect(calls).toEqual(["start", "stop", "start"]);
    expect(first).toBe(`ws://127.0.0.1:40001/${secretOf(0xabc1)}/lk`);
    expect(dialled).toBe(`ws://127.0.0.1:40002/${secretOf(0xabc2)}/lk`);
  });

  it("a failed stop does not hold the next start", async () => {
    const failing = new VoiceRelay(
      async () => ({ port: 40001, pathPrefix: `/${secretOf(1)}` }),
      () => Promise.reject(new Error("gone")),
    );
    failing.serverHost = "chat.example.com";
    failing.release();
    expect(await failing.resolve("/lk", null)).toBe(`ws://127.0.0.1:40001/${secretOf(1)}/lk`);
  });

  it("logs a relayed URL with its secret masked", async () => {
    const url = await relay.resolve("/lk/rtc", null);
    const { createLogger } = await import("../../base/logger");
    createLogger("join").info("Connected to LiveKit room", { url });
    const logged = JSON.stringify(getLogBuffer());
    expect(logged).not.toContain(secretOf(0xabc1));
    expect(logged).toContain("ws://127.0.0.1:40001/[redacted]/lk/rtc");
  });
});
