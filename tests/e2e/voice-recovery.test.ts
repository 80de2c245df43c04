// A call the media server fails, on the real client with alice listening: a join the
// server cannot take or refuses ends out of the channel, visibly, with the service
// told; a server restarted mid-call comes back to her ears, and the widget never
// says "Voice Connected" while nothing reaches the server. The chosen microphone
// stays chosen through every capture-processing switch.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchParticipants, type Participants } from "../service/src/media/browser-participants";
import { startMediaServer, type MediaServer, type MediaServerOptions } from "../service/src/media/server";
import { makeKeys } from "../service/src/media/tokens";
import { startService, type RunningService } from "../service/src/service";
import { waitFor, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";
import {
  aliceJoins,
  closeSettings,
  launchVoiceClient,
  openVoiceSettings,
  toasts,
  untilAliceHears,
  voiceStatus,
  widgetShown,
} from "./voice-page";

let media: MediaServer;
let service: RunningService;
let client: Client;
let participants: Participants;
let dir: string;

const userId = (name: string) => service.control.data.findUser(name)!.id;
const lounge = () => [...service.control.data.channels.values()].find((c) => c.name === "Lounge")!.id;
const demoIdentity = () => `user-${userId("demo")}`;
/** What the media server got from the client's tracks so far, in its current session. */
const packetsFromClient = () =>
  media
    .rooms()
    .flatMap((r) => r.participants)
    .filter((p) => p.identity === demoIdentity())
    .flatMap((p) => p.tracks)
    .reduce((sum, t) => sum + t.packetsIn, 0);

/** Stops the media server; the answer starts it again on its port, with its keys unless others are given. */
async function stopMedia(): Promise<(options?: MediaServerOptions) => Promise<void>> {
  const { port, keys } = media;
  await media.stop();
  return async (options = {}) => {
    media = await startMediaServer({ port, keys, ...options });
  };
}

interface Sample {
  at: number;
  status: string;
  shown: boolean;
  packets: number;
}

/** Reads the widget and the server's count of the client's packets until stopped. */
function watchCall(page: Page): { stop(): Promise<Sample[]> } {
  const samples: Sample[] = [];
  let running = true;
  const loop = (async () => {
    while (running) {
      const [status, shown] = await Promise.all([
        voiceStatus(page).catch(() => ""),
        widgetShown(page).catch(() => false),
      ]);
      samples.push({ at: Date.now(), status, shown, packets: packetsFromClient() });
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

/** The longest the widget said "Voice Connected" while the server got nothing new from the client, in ms. */
function longestConnectedWhileSilent(samples: Sample[]): number {
  let flowingAt = samples[0]?.at ?? 0;
  let previous = -1;
  let longest = 0;
  for (const s of samples) {
    if (s.packets > 0 && s.packets !== previous) flowingAt = s.at;
    previous = s.packets;
    if (s.shown && s.status === "Voice Connected") longest = Math.max(longest, s.at - flowingAt);
  }
  return longest;
}

const joinLounge = async (page: Page) => {
  await page.click(`.channel-item.voice[data-channel-id="${lounge()}"]`);
  await waitFor(
    "Voice Connected",
    async () => ((await voiceStatus(page)) === "Voice Connected" ? true : undefined),
    30_000,
  );
};

const leave = async (page: Page) => {
  const from = service.control.frames().length;
  await page.click('[data-testid="vw-disconnect"]');
  await service.control.waitForFrame("voice_leave", { from });
};

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "zorvane-voice-recovery-"));
  media = await startMediaServer();
  service = await startService({ controlPort: null, demo: true, media });
  [client, participants] = await Promise.all([launchVoiceClient(service, dir), launchParticipants()]);
}, 120_000);

afterAll(async () => {
  await participants?.close();
  await client?.close();
  await service?.stop();
  await media?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("a join the media server cannot take", () => {
  // The server down, or up with other keys than the service signs its tokens with.
  const cases: [string, MediaServerOptions | null, string][] = [
    ["stopped", null, "voice-after-failed-join"],
    ["refusing the token", { keys: makeKeys() }, "voice-after-refused-join"],
  ];

  it.each(cases)(
    "%s: fails visibly, out of the channel, the service told",
    async (_, serving, shot) => {
      const { page } = client;
      const start = await stopMedia();
      if (serving) await start(serving);
      const refusedBefore = serving ? media.refusals().length : 0;
      try {
        const from = service.control.frames().length;
        const call = watchCall(page);
        await page.click(`.channel-item.voice[data-channel-id="${lounge()}"]`);
        await waitFor("the failure told", async () =>
          (await toasts(page)).some((t) => t.includes("Failed to join voice — connection error")) ? true : undefined,
        );
        await service.control.waitForFrame("voice_leave", { from });
        await waitFor("the widget gone", async () => ((await widgetShown(page)) ? undefined : true));
        await waitFor("the client no longer listed in the channel", async () =>
          (await page.$(`.voice-user-item[data-voice-uid="${userId("demo")}"]`)) ? undefined : true,
        );
        const samples = await call.stop();
        expect(samples.filter((s) => s.shown).map((s) => s.status)).not.toContain("Voice Connected");
        if (serving) expect(media.refusals().length).toBeGreaterThan(refusedBefore);
        await saveScreenshot(page, shot);
      } finally {
        await media.stop();
        await start();
      }
    },
    60_000,
  );
});

describe("a media server restarted mid-call", () => {
  let alicePage: Page;
  let aliceToken: string;

  beforeAll(async () => {
    ({ alicePage, token: aliceToken } = await aliceJoins(service, participants, lounge(), media.url));
  }, 60_000);

  // A restarted server holds no session: it refuses the resume, or (a faulty one) takes it as a new join.
  const cases: [string, MediaServerOptions][] = [
    ["refusing the old session", {}],
    ["taking the old session's resume as a new join", { takesUnknownResumes: true }],
  ];

  it.each(cases)(
    "%s: alice hears the client again, never Connected while nothing flows",
    async (name, serving) => {
      const { page } = client;
      await joinLounge(page);
      await untilAliceHears(alicePage, demoIdentity(), "alice to hear the client");
      const call = watchCall(page);
      const start = await stopMedia();
      try {
        await waitFor("Reconnecting while the media server is down", async () =>
          (await voiceStatus(page)) === "Reconnecting..." ? true : undefined,
        );
        if (!serving.takesUnknownResumes) await saveScreenshot(page, "voice-media-server-restarting");
      } finally {
        await start(serving);
      }
      if (serving.takesUnknownResumes) {
        // Her library is stranded on that server as the client's would be, and she has no check: she joins afresh.
        await alicePage.evaluate(
          async (url, t) => {
            const w = window as unknown as {
              leaveRoom(): Promise<void>;
              joinRoom(u: string, t: string): Promise<void>;
            };
            await w.leaveRoom();
            await w.joinRoom(url, t);
          },
          media.url,
          aliceToken,
        );
      }
      await untilAliceHears(alicePage, demoIdentity(), "alice to hear the client again", 90_000);
      await waitFor("Voice Connected again", async () =>
        (await voiceStatus(page)) === "Voice Connected" ? true : undefined,
      );
      const samples = await call.stop();
      expect(longestConnectedWhileSilent(samples), name).toBeLessThan(3000);
      if (!serving.takesUnknownResumes) {
        expect(media.refusals()).toContain("resume refused");
        await saveScreenshot(page, "voice-after-media-server-restart");
      }
      await leave(page);
    },
    150_000,
  );
});

describe("the chosen microphone", () => {
  it("stays chosen through every capture-processing switch, on and off again", async () => {
    const { page } = client;
    await joinLounge(page);
    // What every capture was asked for, and which device it got.
    await page.evaluate(() => {
      const devices = navigator.mediaDevices;
      const capture = devices.getUserMedia.bind(devices);
      const w = window as unknown as { captures: { asked: unknown; got: string }[] };
      w.captures = [];
      devices.getUserMedia = async (constraints) => {
        const stream = await capture(constraints);
        const audio = stream.getAudioTracks()[0];
        if (audio) w.captures.push({ asked: constraints?.audio, got: audio.getSettings().deviceId ?? "" });
        return stream;
      };
    });
    const captures = () =>
      page.evaluate(() => (window as unknown as { captures: { asked: unknown; got: string }[] }).captures);
    await openVoiceSettings(page);
    const chosen = await waitFor("another microphone in the list", async () =>
      page.$eval('[data-testid="voice-input-device"]', (s) => {
        const select = s as HTMLSelectElement;
        return [...select.options].find((o) => o.value && o.value !== "default" && o.value !== select.value)?.value;
      }),
    );
    await page.select('[data-testid="voice-input-device"]', chosen);
    await waitFor("the chosen microphone captured", async () =>
      (await captures()).some((c) => c.got === chosen) ? true : undefined,
    );
    const switches = await page.$$('[data-testid="voice-audio-pane"] .settings-section:last-child .toggle');
    expect(switches).toHaveLength(4);
    const processed = () =>
      page.evaluate(() =>
        (window as unknown as { __zorvane: { lkDebug(): { hasRNNoiseProcessor: boolean } } }).__zorvane.lkDebug(),
      );
    for (const round of [1, 2])
      for (const [index, toggle] of switches.entries()) {
        const before = (await captures()).length;
        const wasProcessed = (await processed()).hasRNNoiseProcessor;
        await toggle.click();
        // The three filters restart the capture; the enhanced suppression attaches or drops its processor.
        await waitFor(`switch ${index + 1} applied (round ${round})`, async () =>
          (index < 3 ? (await captures()).length > before : (await processed()).hasRNNoiseProcessor !== wasProcessed)
            ? true
            : undefined,
        );
      }
    await closeSettings(page);
    const all = await captures();
    const afterChoice = all.slice(all.findIndex((c) => c.got === chosen));
    expect(afterChoice.length).toBeGreaterThanOrEqual(7);
    for (const c of afterChoice) {
      expect(c.got).toBe(chosen);
      expect((c.asked as { deviceId?: unknown }).deviceId).toEqual({ exact: chosen });
    }
    await leave(page);
  }, 90_000);
});
