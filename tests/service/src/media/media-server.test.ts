// Two livekit-client participants in Chromium against the media server on loopback.
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchParticipants, type Participants } from "./browser-participants";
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

const peakOf = (page: Page, identity: string) =>
  page.evaluate((id) => (window as unknown as { levels: Record<string, { peak: number }> }).levels[id]?.peak ?? 0, identity);

describe("media server with two browser participants", () => {
  let media: MediaServer;
  let browsers: Participants;
  let alice: Page;
  let bob: Page;

  beforeAll(async () => {
    [media, browsers] = await Promise.all([startMediaServer(), launchParticipants()]);
    [alice, bob] = await Promise.all([browsers.page(), browsers.page()]);
  }, 60_000);

  afterAll(async () => {
    await browsers?.close();
    await media?.stop();
  });

  it("joins both, and each hears the other", async () => {
    const join = async (page: Page, identity: string) => {
      const token = await media.token({ identity, room: "lounge" });
      return page.evaluate((url, t) => (window as unknown as { tryJoin: (u: string, t: string) => Promise<string> }).tryJoin(url, t), media.url, token);
    };
    expect(await join(alice, "user-1")).toBe("joined");
    expect(await join(bob, "user-2")).toBe("joined");

    await seen(alice, "trackSubscribed", "user-2");
    await seen(bob, "trackSubscribed", "user-1");
    await until("audible audio at alice", async () => (await peakOf(alice, "user-2")) > 0.02);
    await until("audible audio at bob", async () => (await peakOf(bob, "user-1")) > 0.02);
    expect(media.rooms()).toEqual([
      expect.objectContaining({ name: "lounge", participants: [expect.anything(), expect.anything()] }),
    ]);
  }, 40_000);
});
