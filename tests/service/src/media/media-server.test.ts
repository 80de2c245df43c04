// Two livekit-client participants in Chromium against the media server on loopback:
// one dials it directly, the other through the service's TLS port.
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchParticipants, type Participants } from "./browser-participants";
import { startService, type RunningService } from "../service";
import { startMediaServer, type MediaServer } from "./server";

type Event = { type: string; identity?: string; identities?: string[] };

const events = (page: Page) => page.evaluate(() => (window as unknown as { events: Event[] }).events);

async function until<T>(what: string, probe: () => Promise<T | undefined | false>, timeoutMs = 15000): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const seen = (page: Page, type: string, identity: string, from = 0) =>
  until(`${type} of ${identity}`, async () =>
    (await events(page)).slice(from).find((e) => e.type === type && e.identity === identity),
  );

const lastOf = (page: Page, identity: string) =>
  page.evaluate(
    (id) => (window as unknown as { levels: Record<string, { last: number }> }).levels[id]?.last ?? 0,
    identity,
  );

const peakOf = (page: Page, identity: string) =>
  page.evaluate(
    (id) => (window as unknown as { levels: Record<string, { peak: number }> }).levels[id]?.peak ?? 0,
    identity,
  );

describe("media server with two browser participants", () => {
  let media: MediaServer;
  let service: RunningService;
  let browsers: Participants;
  let alice: Page;
  let bob: Page;

  beforeAll(async () => {
    media = await startMediaServer();
    service = await startService({ media });
    browsers = await launchParticipants({ trust: service.snapshot().certificate.cert });
    [alice, bob] = await Promise.all([browsers.page(), browsers.page()]);
  }, 60_000);

  afterAll(async () => {
    await browsers?.close();
    await service?.stop();
    await media?.stop();
  });

  const call = <T>(page: Page, name: string, ...args: unknown[]) =>
    page.evaluate((n, a) => (window as unknown as Record<string, (...x: unknown[]) => T>)[n](...a), name, args);

  const relayed = () => `wss://localhost:${service.port}/livekit`;
  const join = async (page: Page, identity: string, url = media.url) =>
    call<Promise<string>>(page, "tryJoin", url, await media.token({ identity, room: "lounge" }));

  it("joins both, one of them through the service, and each hears the other", async () => {
    expect(await join(alice, "user-1")).toBe("joined");
    expect(await join(bob, "user-2", relayed())).toBe("joined");

    await seen(alice, "trackSubscribed", "user-2");
    await seen(bob, "trackSubscribed", "user-1");
    await until("audible audio at alice", async () => (await peakOf(alice, "user-2")) > 0.02);
    await until("audible audio at bob", async () => (await peakOf(bob, "user-1")) > 0.02);
    const [room] = media.rooms();
    expect(room.name).toBe("lounge");
    expect(room.participants.map((p) => p.identity).sort()).toEqual(["user-1", "user-2"]);
    for (const p of room.participants) expect(p.tracks[0].packetsIn).toBeGreaterThan(0);
    // The tone file is on and off, so each side sees the other speak.
    await until("alice speaking at bob", async () =>
      (await events(bob)).some((e) => e.type === "speakers" && e.identities?.includes("user-1")),
    );
  }, 40_000);

  it("shows a mute and an unmute to the other side, and stops the muted voice", async () => {
    const from = (await events(bob)).length;
    await call(alice, "setMuted", true);
    await seen(bob, "trackMuted", "user-1", from);
    await until("alice no longer speaking at bob", async () => {
      const speakers = (await events(bob)).slice(from).filter((e) => e.type === "speakers");
      return speakers.length > 0 && !speakers[speakers.length - 1].identities?.includes("user-1");
    });
    await call(alice, "setMuted", false);
    await seen(bob, "trackUnmuted", "user-1", from);
  }, 20_000);

  it("stops sending a track to a participant that unsubscribes, and sends it again on subscribing", async () => {
    const bobRecord = () => media.rooms()[0].participants.find((p) => p.identity === "user-2")!;
    const from = (await events(bob)).length;
    await call(bob, "setAudioSubscribed", false);
    let before = -1;
    await until("no more audio packets to bob", async () => {
      const now = bobRecord().audioPacketsOut;
      const still = now === before;
      before = now;
      if (!still) await new Promise((r) => setTimeout(r, 500));
      return still;
    });
    await call(bob, "setAudioSubscribed", true);
    await seen(bob, "trackSubscribed", "user-1", from);
    await until("audio packets to bob again", async () => bobRecord().audioPacketsOut > before + 50);
    await until("audible audio at bob again", async () => (await peakOf(bob, "user-1")) > 0.02);
  }, 30_000);

  it("carries nothing of a cut media path either way while its signalling lives, and carries it again once restored", async () => {
    const record = (identity: string) => media.rooms()[0].participants.find((p) => p.identity === identity)!;
    const fromAlice = () => record("user-1").tracks[0].packetsIn;
    const toAlice = () => record("user-1").audioPacketsOut;
    await until("alice sending", async () => fromAlice() > 0);
    const restore = media.cutMediaPath("user-1");
    let inAtCut = 0;
    try {
      // What was on its way when the cut came in is let through, and bob's engine fades out
      // what it conceals of the loss; then nothing.
      await new Promise((r) => setTimeout(r, 300));
      inAtCut = fromAlice();
      await new Promise((r) => setTimeout(r, 1000));
      const outAtCut = toAlice();
      let loudest = 0;
      for (const end = Date.now() + 1500; Date.now() < end; await new Promise((r) => setTimeout(r, 50)))
        loudest = Math.max(loudest, await lastOf(bob, "user-1"));
      expect(loudest).toBeLessThan(0.003);
      expect(fromAlice()).toBe(inAtCut);
      // The media server still writes to alice's socket; none of it leaves the server.
      expect(toAlice()).toBeGreaterThan(outAtCut);
      expect(record("user-1")).toBeDefined();
    } finally {
      restore();
    }
    await until("alice's packets again", async () => fromAlice() > inAtCut + 50);
    await until("audible audio of alice at bob again", async () => (await lastOf(bob, "user-1")) > 0.02);
  }, 30_000);

  it("shows a published camera on the other side, and takes it away when unpublished", async () => {
    const from = (await events(bob)).length;
    await call(alice, "publishCamera");
    try {
      await seen(bob, "trackSubscribed", "user-1", from);
      // Software decoding on two busy cores can take a while to show the first frame.
      await until(
        "a decoded frame of alice's camera at bob",
        async () => {
          const [width, height] = await call<[number, number]>(bob, "videoSize", "user-1");
          return width > 0 && height > 0;
        },
        25_000,
      );
    } finally {
      // Taken away even when the frame never came, so the cases after this one start as they expect.
      await call(alice, "unpublishCamera");
    }
    await seen(bob, "trackUnpublished", "user-1", from);
    expect(media.rooms()[0].participants.find((p) => p.identity === "user-1")!.tracks).toHaveLength(1);
  }, 45_000);

  it("refuses a token signed with another key, a malformed one and a tampered one, directly and through the service", async () => {
    const stranger = await startMediaServer();
    try {
      const page = await browsers.page();
      const tokens = [
        await stranger.token({ identity: "user-9", room: "lounge" }),
        "not-a-token",
        (await media.token({ identity: "user-9", room: "lounge" })).slice(0, -3) + "abc",
      ];
      for (const [i, token] of tokens.entries()) {
        const outcome = await call<Promise<string>>(page, "tryJoin", i === 0 ? relayed() : media.url, token);
        expect(outcome).toMatch(/invalid token|no access token/);
      }
      expect(media.refusals()).toHaveLength(3);
      expect(media.rooms().flatMap((r) => r.participants.map((p) => p.identity))).not.toContain("user-9");
      await page.close();
    } finally {
      await stranger.stop();
    }
  }, 30_000);

  // A draining server's leave, and a restarted one that refuses to resume a session it does not hold:
  // either way the client joins afresh and publishes its tracks again.
  it.each([
    ["asked to reconnect", async () => media.askToReconnect("user-1")],
    [
      "resuming with a restarted server",
      async () => {
        const { port, keys } = media;
        await media.stop();
        media = await startMediaServer({ port, keys });
      },
    ],
  ])(
    "a participant %s joins afresh, publishes again and is heard",
    async (_, cause) => {
      const before = media.rooms()[0]?.participants.map((p) => p.sid) ?? [];
      const from = (await events(bob)).length;
      await cause();
      await until(
        "alice in a new session, sending her track",
        async () => {
          const p = media.rooms()[0]?.participants.find((x) => x.identity === "user-1");
          return p && !before.includes(p.sid) && (p.tracks[0]?.packetsIn ?? 0) > 0;
        },
        30_000,
      );
      await seen(bob, "trackSubscribed", "user-1", from);
    },
    60_000,
  );

  it("shows a leave to the one who stays", async () => {
    const from = (await events(alice)).length;
    await call(bob, "leaveRoom");
    await seen(alice, "participantDisconnected", "user-2", from);
    expect(await call(alice, "remoteCount")).toBe(0);
    await until("bob gone from the room", async () => media.rooms()[0]?.participants.length === 1);
  }, 20_000);
});
