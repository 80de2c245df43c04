// The voice relay as the page drives it: a call's end stops it, the next start
// waits for that stop, and no log line carries its path secret; an address the
// page would dial itself is dialled only once its host resolved to public addresses.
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

describe("voice addresses the page dials itself", () => {
  // What the native check says of each host: public ones pass.
  const REFUSED: Record<string, string> = {
    "media.resolves-here.test":
      "refused to connect to media.resolves-here.test: its address 127.0.0.1 is local, private or reserved",
    "192.168.1.5": "refused to connect to 192.168.1.5: its address 192.168.1.5 is local, private or reserved",
    "fd00::5": "refused to connect to [fd00::5]: its address [fd00::5] is local, private or reserved",
  };
  const RELAYED = `ws://127.0.0.1:40001/${secretOf(1)}/lk`;

  function relayWith(serverHost: string | null) {
    const checks: string[][] = [];
    const starts: string[] = [];
    const relay = new VoiceRelay(
      async (remoteHost) => {
        starts.push(remoteHost);
        return { port: 40001, pathPrefix: `/${secretOf(1)}` };
      },
      async () => undefined,
      async (host, port) => {
        checks.push([host, port]);
        if (REFUSED[host]) throw new Error(REFUSED[host]);
      },
    );
    relay.serverHost = serverHost;
    return { relay, checks, starts };
  }

  it.each([
    [
      "a public direct address is dialled",
      "localhost:8443",
      "/lk",
      "wss://media.example:7880/",
      "wss://media.example:7880/",
      [["media.example", "7880"]],
    ],
    [
      "a direct name that resolves to this machine goes through the relay",
      "localhost:8443",
      "/lk",
      "wss://media.resolves-here.test:7880/",
      RELAYED,
      [["media.resolves-here.test", "7880"]],
    ],
    [
      "a direct private address goes through the relay",
      "localhost:8443",
      "/lk",
      "ws://192.168.1.5:7880/",
      RELAYED,
      [["192.168.1.5", "7880"]],
    ],
    [
      "a direct private IPv6 address goes through the relay",
      "localhost:8443",
      "/lk",
      "wss://[fd00::5]/",
      RELAYED,
      [["fd00::5", "443"]],
    ],
    [
      "a public absolute address is dialled",
      "chat.example.com",
      "wss://media.example/",
      null,
      "wss://media.example/",
      [["media.example", "443"]],
    ],
  ])("%s", async (_name, serverHost, url, direct, expected, checked) => {
    const { relay, checks } = relayWith(serverHost);
    expect(await relay.resolve(url, direct)).toBe(expected);
    expect(checks).toEqual(checked);
  });

  it.each([
    ["chat.example.com", "wss://media.resolves-here.test/", REFUSED["media.resolves-here.test"]],
    ["chat.example.com", "ws://192.168.1.5:7880/", REFUSED["192.168.1.5"]],
    [null, "wss://[fd00::5]:7880/", REFUSED["fd00::5"]],
    ["chat.example.com", "wss://localhost/", "voice URL on this machine refused"],
    ["chat.example.com", "ftp://media.example/", "ftp: is not a voice address"],
  ])("service host %s: %s is refused with the reason", async (serverHost, url, reason) => {
    const { relay, starts } = relayWith(serverHost);
    await expect(relay.resolve(url, null)).rejects.toThrow(reason);
    expect(starts).toEqual([]);
  });

  it("dials nothing directly without a native check", async () => {
    const relay = new VoiceRelay(
      async () => ({ port: 40001, pathPrefix: `/${secretOf(1)}` }),
      async () => undefined,
    );
    await expect(relay.resolve("wss://media.example/", null)).rejects.toThrow("voice URL refused");
  });
});
