// A media path that dies under a live signalling connection, on the real client
// with alice listening: the widget stops saying "Voice Connected" within seconds,
// says it again once the path carries, and a path that stays dead ends in a call
// that works again or out of the channel with the loss told, never in a call that
// stays "Reconnecting...".
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchParticipants, type Participants } from "../service/src/media/browser-participants";
import { startMediaServer, type MediaServer } from "../service/src/media/server";
import { startService, type RunningService } from "../service/src/service";
import { waitFor, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";
import {
  aliceHearsClient,
  aliceJoins,
  launchVoiceClient,
  SILENT,
  toasts,
  untilAliceHears,
  voiceStatus,
  widgetShown,
} from "./voice-page";

let media: MediaServer;
let service: RunningService;
let client: Client;
let participants: Participants;
let alicePage: Page;
let dir: string;

const userId = (name: string) => service.control.data.findUser(name)!.id;
const lounge = () => [...service.control.data.channels.values()].find((c) => c.name === "Lounge")!.id;
const demoIdentity = () => `user-${userId("demo")}`;

interface Sample {
  at: number;
  status: string;
  shown: boolean;
}

/** Reads the widget until stopped. */
function watchCall(page: Page): { stop(): Promise<Sample[]> } {
  const samples: Sample[] = [];
  let running = true;
  const loop = (async () => {
    while (running) {
      const [status, shown] = await Promise.all([
        voiceStatus(page).catch(() => ""),
        widgetShown(page).catch(() => false),
      ]);
      samples.push({ at: Date.now(), status, shown });
      await new Promise((r) => setTimeout(r, 150));
    }
  })();
  return {
    async stop() {
      running = false;
      await loop;
      return samples;
    },
  };
}

const connectedBetween = (samples: Sample[], from: number, to: number) =>
  samples.filter((s) => s.at >= from && s.at <= to && s.shown && s.status === "Voice Connected");

const joinLounge = async (page: Page) => {
  await page.click(`.channel-item.voice[data-channel-id="${lounge()}"]`);
  await waitFor(
    "Voice Connected",
    async () => ((await voiceStatus(page)) === "Voice Connected" ? true : undefined),
    30_000,
  );
};

const untilStatus = (page: Page, status: string, timeoutMs: number) =>
  waitFor(status, async () => ((await voiceStatus(page)) === status ? Date.now() : undefined), timeoutMs);

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "zorvane-voice-dead-path-"));
  media = await startMediaServer();
  service = await startService({ controlPort: null, demo: true, media });
  [client, participants] = await Promise.all([launchVoiceClient(service, dir), launchParticipants()]);
  ({ alicePage } = await aliceJoins(service, participants, lounge(), media.url));
}, 120_000);

afterAll(async () => {
  await participants?.close();
  await client?.close();
  await service?.stop();
  await media?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("a media path that dies while the signalling lives", () => {
  it("a live path on which no media arrives, the client and alice muted, stays Voice Connected", async () => {
    const { page } = client;
    await joinLounge(page);
    const mute = (on: boolean) =>
      alicePage.evaluate((m) => (window as unknown as { setMuted(m: boolean): Promise<void> }).setMuted(m), on);
    await page.click('[data-testid="vw-mute"]');
    await mute(true);
    try {
      const record = () =>
        media
          .rooms()
          .flatMap((r) => r.participants)
          .find((p) => p.identity === demoIdentity())!;
      const before = record();
      const call = watchCall(page);
      // Well past the silence limit twice over: only the transport's checks and reports come in.
      await new Promise((r) => setTimeout(r, 12_000));
      const samples = await call.stop();
      const after = record();
      // No media came down to the client all that time.
      expect(after.audioPacketsOut).toBe(before.audioPacketsOut);
      expect(samples.length).toBeGreaterThan(20);
      expect(samples.filter((s) => s.status !== "Voice Connected")).toEqual([]);
    } finally {
      await mute(false);
      await page.click('[data-testid="vw-mute"]');
    }
  }, 60_000);

  it("shows Reconnecting... within seconds, and Voice Connected once it carries again; alice hears the client again", async () => {
    const { page } = client;
    await untilAliceHears(alicePage, demoIdentity(), "alice to hear the client");
    const call = watchCall(page);
    const cutAt = Date.now();
    const restore = media.cutMediaPath(demoIdentity());
    let restoredAt = 0;
    try {
      const shownAt = await untilStatus(page, "Reconnecting...", 20_000);
      console.log(`Reconnecting... shown ${shownAt - cutAt} ms after the cut`);
      // Nothing arrives for five seconds before it says so; a reading a second, and the page's own pace.
      expect(shownAt - cutAt).toBeGreaterThanOrEqual(4500);
      expect(shownAt - cutAt).toBeLessThan(10_000);
      expect(await aliceHearsClient(alicePage, demoIdentity(), 1500)).toBeLessThan(SILENT);
      await saveScreenshot(page, "voice-dead-path-reconnecting");
    } finally {
      restore();
      restoredAt = Date.now();
    }
    const backAt = await untilStatus(page, "Voice Connected", 45_000);
    console.log(`Voice Connected ${backAt - restoredAt} ms after the path carried again`);
    await untilAliceHears(alicePage, demoIdentity(), "alice to hear the client again", 45_000);
    const samples = await call.stop();
    expect(connectedBetween(samples, cutAt + 7000, restoredAt)).toEqual([]);
  }, 150_000);

  it("dead past the library's patience, then carrying: the page's own reconnect brings the call back", async () => {
    const { page } = client;
    if ((await voiceStatus(page)) !== "Voice Connected") await joinLounge(page);
    await untilAliceHears(alicePage, demoIdentity(), "alice to hear the client");
    const call = watchCall(page);
    const cutAt = Date.now();
    const restore = media.cutMediaPath(demoIdentity());
    try {
      await untilStatus(page, "Reconnecting...", 20_000);
      // Long enough for the engine's checks to give the old connections up.
      await new Promise((r) => setTimeout(r, 25_000 - (Date.now() - cutAt)));
    } finally {
      restore();
    }
    const restoredAt = Date.now();
    const backAt = await untilStatus(page, "Voice Connected", 60_000);
    console.log(`after a 25 s cut, Voice Connected ${backAt - restoredAt} ms after the path carried again`);
    await untilAliceHears(alicePage, demoIdentity(), "alice to hear the client again", 45_000);
    const samples = await call.stop();
    expect(connectedBetween(samples, cutAt + 7000, restoredAt)).toEqual([]);
    expect(samples.every((s) => s.shown)).toBe(true);
  }, 150_000);

  it("dead for good: ends out of the channel with the loss told and the service told, never stuck Reconnecting...", async () => {
    const { page } = client;
    if ((await voiceStatus(page)) !== "Voice Connected") await joinLounge(page);
    await untilAliceHears(alicePage, demoIdentity(), "alice to hear the client");
    const from = service.control.frames().length;
    const cutAt = Date.now();
    const restore = media.cutMediaPath(demoIdentity());
    try {
      await untilStatus(page, "Reconnecting...", 20_000);
      await waitFor(
        "the loss told",
        async () => ((await toasts(page)).some((t) => t.startsWith("Voice connection lost")) ? true : undefined),
        120_000,
      );
      console.log(`a path dead for good ended the call ${Date.now() - cutAt} ms after the cut`);
      await service.control.waitForFrame("voice_leave", { from });
      await waitFor("the widget gone", async () => ((await widgetShown(page)) ? undefined : true));
      await waitFor("the client no longer listed in the channel", async () =>
        (await page.$(`.voice-user-item[data-voice-uid="${userId("demo")}"]`)) ? undefined : true,
      );
      expect(await toasts(page)).toContain("Voice connection lost — failed to reconnect");
    } finally {
      restore();
    }
  }, 180_000);
});
