// The media path's readings, and what the call shows of them. Invariant: while the
// room's transport is up, the status shows connected only if something arrived
// within the silence limit (give or take one reading); it shows reconnecting once
// nothing did, is connected again a reading after traffic is back, never shows
// reconnecting while nothing is expected and the library is content, and a path
// silent past the give-up limit is left for a connection of the page's own.
import fc from "fast-check";
import { describe, expect, it, vi } from "vitest";
import { setCurrentVoiceChannel, voiceStore } from "../../link/stores/voice";
import { propertyOptions } from "../../testing/property-runs";
import type { ScriptedRoom } from "../../testing/scripted-room";
import { flush, h, joinConnected, messages, types, useVoiceSessionHarness } from "../../testing/voice-session-harness";
import { PATH_GIVE_UP_MS, PATH_POLL_MS, PATH_SILENCE_MS, pathSample, PathWatch } from "./media-path";
import { AUTO_RECONNECT_ATTEMPTS, AUTO_RECONNECT_DELAY_MS } from "./voice-session";

useVoiceSessionHarness();

const status = () => voiceStore.getState().voiceConnectStatus;

/** What the engine reports of a transport: the selected pair and the inbound streams. */
interface Transport {
  up: boolean;
  responses: number;
  requests: number;
  bytes: number;
  packets: number;
}

function report(t: Transport): Map<string, Record<string, unknown>> {
  return new Map<string, Record<string, unknown>>([
    [
      "CP1",
      {
        type: "candidate-pair",
        state: t.up ? "succeeded" : "in-progress",
        nominated: t.up,
        responsesReceived: t.responses,
        requestsReceived: t.requests,
        bytesReceived: t.bytes,
        // Sent counts go on growing on a dead path: they prove nothing.
        bytesSent: 1000 + t.bytes * 3,
        requestsSent: t.responses + 9,
      },
    ],
    ["IT1", { type: "inbound-rtp", kind: "audio", packetsReceived: t.packets }],
    ["OT1", { type: "outbound-rtp", kind: "audio", packetsSent: 5000 }],
  ]);
}

describe("a reading of the transports", () => {
  const base: Transport = { up: true, responses: 4, requests: 3, bytes: 2000, packets: 10 };
  it.each([
    ["consent answers", { responses: 5 }],
    ["the server's checks", { requests: 4 }],
    ["RTCP or DTLS bytes", { bytes: 2070 }],
    ["media packets", { packets: 11 }],
  ])("counts %s as arrivals", (_, change) => {
    const before = pathSample([report(base)]);
    const after = pathSample([report({ ...base, ...change })]);
    expect(before.up).toBe(true);
    expect(after.received).toBeGreaterThan(before.received);
  });

  it("is not up before a pair succeeded, and reads nothing of a report it cannot walk", () => {
    expect(pathSample([report({ ...base, up: false })]).up).toBe(false);
    expect(pathSample([null, {}])).toEqual({ up: false, received: 0 });
  });

  it("takes a fall of the counts (new connections) as a new baseline, not an arrival", () => {
    const watch = new PathWatch();
    expect(watch.note({ up: true, received: 100 }, 0)).toBe("alive");
    expect(watch.note({ up: false, received: 0 }, 3000)).toBe("alive");
    expect(watch.note({ up: false, received: 0 }, PATH_SILENCE_MS)).toBe("silent");
    expect(watch.note({ up: false, received: 5 }, PATH_SILENCE_MS + 1000)).toBe("alive");
    expect(watch.note({ up: true, received: 5 }, PATH_SILENCE_MS + 1000 + PATH_GIVE_UP_MS)).toBe("gone");
  });
});

interface Model {
  now: number;
  /** A transport came up in the watched room. */
  expecting: boolean;
  /** The last arrival (or the transport coming up). */
  arrivedAt: number;
  /** The library says it is recovering the room. */
  libraryRecovering: boolean;
  /** The path is silent past the give-up limit: the page's own reconnect has (or is about to have) the call. */
  givenUp: boolean;
}

interface Real {
  room: ScriptedRoom;
  transport: Transport;
}

const show = (r: Real) => (r.room.transportStats = report(r.transport));

function check(m: Model, r: Real): void {
  const silence = m.now - m.arrivedAt;
  if (m.givenUp) {
    // Within a reading of the limit the room is given up, and the call reconnects (a connect that never settles here).
    if (silence >= PATH_GIVE_UP_MS + PATH_POLL_MS) expect(h.session.getRoom()).not.toBe(r.room);
    expect(status()).toBe("retrying");
    return;
  }
  const s = status();
  if (s === "connected") expect(!m.expecting || silence < PATH_SILENCE_MS + PATH_POLL_MS).toBe(true);
  if (!m.libraryRecovering && (!m.expecting || (silence >= PATH_POLL_MS && silence < PATH_SILENCE_MS)))
    expect(s).toBe("connected");
  if (m.expecting && silence >= PATH_SILENCE_MS + PATH_POLL_MS) expect(s).toBe("retrying");
}

class Tick implements fc.AsyncCommand<Model, Real> {
  constructor(readonly ms: number) {}
  check = () => true;
  async run(m: Model, r: Real): Promise<void> {
    // A step at a time, so that every change is seen where it happens.
    for (let left = this.ms; left > 0; left -= 250) {
      await vi.advanceTimersByTimeAsync(Math.min(250, left));
      m.now += Math.min(250, left);
      if (m.expecting && m.now - m.arrivedAt >= PATH_GIVE_UP_MS) m.givenUp = true;
      check(m, r);
    }
  }
  toString = () => `tick ${this.ms}`;
}

class TransportUp implements fc.AsyncCommand<Model, Real> {
  check = (m: Readonly<Model>) => !m.expecting && !m.givenUp;
  async run(m: Model, r: Real): Promise<void> {
    r.transport.up = true;
    show(r);
    m.expecting = true;
    m.arrivedAt = m.now;
    check(m, r);
  }
  toString = () => "up";
}

class Arrives implements fc.AsyncCommand<Model, Real> {
  constructor(readonly what: "responses" | "requests" | "bytes" | "packets") {}
  check = (m: Readonly<Model>) => !m.givenUp;
  async run(m: Model, r: Real): Promise<void> {
    r.transport[this.what] += this.what === "bytes" ? 70 : 1;
    show(r);
    m.arrivedAt = m.now;
    check(m, r);
  }
  toString = () => `arrive ${this.what}`;
}

class LibraryLost implements fc.AsyncCommand<Model, Real> {
  check = (m: Readonly<Model>) => !m.libraryRecovering && !m.givenUp;
  async run(m: Model, r: Real): Promise<void> {
    r.room.listener!.reconnecting();
    m.libraryRecovering = true;
    expect(status()).toBe("retrying");
  }
  toString = () => "library reconnecting";
}

class LibraryBack implements fc.AsyncCommand<Model, Real> {
  check = (m: Readonly<Model>) => m.libraryRecovering && !m.givenUp;
  async run(m: Model, r: Real): Promise<void> {
    r.room.serverSays();
    r.room.listener!.reconnected();
    m.libraryRecovering = false;
    check(m, r);
  }
  toString = () => "library reconnected";
}

const commands = [
  fc.integer({ min: 1, max: 16 }).map((n) => new Tick(n * 250)),
  fc.integer({ min: 20, max: 60 }).map((n) => new Tick(n * 250)),
  fc.constant(new TransportUp()),
  fc.constantFrom("responses", "requests", "bytes", "packets").map((w) => new Arrives(w)),
  fc.constant(new LibraryLost()),
  fc.constant(new LibraryBack()),
];

describe("what the call shows of its media path", () => {
  it("holds over any sequence of readings, silences and the library's recovery", async () => {
    await fc.assert(
      fc.asyncProperty(fc.commands(commands, { maxCommands: 30 }), async (cmds) => {
        h.session.leaveVoice(false, false);
        await joinConnected(7);
        const real: Real = {
          room: h.backend.last,
          transport: { up: false, responses: 0, requests: 0, bytes: 0, packets: 0 },
        };
        show(real);
        const model: Model = { now: 0, expecting: false, arrivedAt: 0, libraryRecovering: false, givenUp: false };
        await fc.asyncModelRun(() => ({ model, real }), cmds);
      }),
      propertyOptions(58, 40),
    );
  });

  it("keeps a muted call alone in its channel connected on the consent answers alone", async () => {
    await joinConnected(7);
    const room = h.backend.last;
    const transport: Transport = { up: true, responses: 1, requests: 0, bytes: 0, packets: 0 };
    for (let n = 0; n < 24; n++) {
      room.transportStats = report(transport);
      await vi.advanceTimersByTimeAsync(2500);
      transport.responses++;
    }
    expect(h.statuses).toEqual(["connecting", "connected"]);
  });
});

describe("a path that stays dead", () => {
  async function deadPath(): Promise<ScriptedRoom> {
    await joinConnected(7);
    const room = h.backend.last;
    room.transportStats = report({ up: true, responses: 3, requests: 2, bytes: 900, packets: 40 });
    await vi.advanceTimersByTimeAsync(PATH_SILENCE_MS + PATH_POLL_MS);
    expect(status()).toBe("retrying");
    expect(messages()).toContain("Voice media path silent — nothing received");
    await vi.advanceTimersByTimeAsync(PATH_GIVE_UP_MS - PATH_SILENCE_MS);
    expect(h.session.getRoom()).toBeNull();
    expect(room.disconnects).toBe(1);
    return room;
  }

  it("ends in a working call again when the page's own reconnect succeeds", async () => {
    const dead = await deadPath();
    await vi.advanceTimersByTimeAsync(AUTO_RECONNECT_DELAY_MS);
    const fresh = h.backend.last;
    expect(fresh).not.toBe(dead);
    fresh.settle();
    await flush();
    expect(status()).toBe("connected");
    // The new room is watched as the first was.
    fresh.transportStats = report({ up: true, responses: 1, requests: 0, bytes: 0, packets: 0 });
    await vi.advanceTimersByTimeAsync(PATH_SILENCE_MS + PATH_POLL_MS);
    expect(status()).toBe("retrying");
  });

  it("ends out of the channel, the service told and the user too, when it cannot reconnect", async () => {
    setCurrentVoiceChannel(7);
    await deadPath();
    for (let n = 0; n < AUTO_RECONNECT_ATTEMPTS; n++) {
      await vi.advanceTimersByTimeAsync(AUTO_RECONNECT_DELAY_MS);
      h.backend.last.settle(new Error("could not establish pc connection"));
      await flush();
    }
    expect(status()).toBe("idle");
    expect(types()).toContain("voice_leave");
    expect(h.errors).toEqual(["Voice connection lost — failed to reconnect"]);
    expect(voiceStore.getState().currentChannelId).toBeNull();
  });
});
