// What a call leaves behind on the real client: once the user has left, every audio
// context the call made (the capture's graph, the media library's, the interface
// sounds') is closed or suspended, so the idle client costs what it did before.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { startMediaServer, type MediaServer } from "../service/src/media/server";
import { startService, type RunningService } from "../service/src/service";
import { waitFor, type Client } from "./harness";
import { launchVoiceClient, voiceStatus } from "./voice-page";

let media: MediaServer;
let service: RunningService;
let client: Client;
let dir: string;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "zorvane-after-call-"));
  media = await startMediaServer();
  service = await startService({ controlPort: null, demo: true, media });
  client = await launchVoiceClient(service, dir);
}, 120_000);

afterAll(async () => {
  await client?.close();
  await service?.stop();
  await media?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

it("after leaving, every audio context the call made is closed or suspended", async () => {
  const { page } = client;
  // Every context made from here on, with where it was made.
  await page.evaluate(() => {
    const w = window as unknown as { contexts: { context: AudioContext; made: string }[] };
    w.contexts = [];
    const Engine = window.AudioContext;
    window.AudioContext = class extends Engine {
      constructor(options?: AudioContextOptions) {
        super(options);
        w.contexts.push({ context: this, made: (new Error().stack ?? "").split("\n").slice(2, 5).join(" < ") });
      }
    };
  });
  const running = () =>
    page.evaluate(() =>
      (window as unknown as { contexts: { context: AudioContext; made: string }[] }).contexts
        .filter((c) => c.context.state === "running")
        .map((c) => c.made),
    );
  const lounge = [...service.control.data.channels.values()].find((c) => c.name === "Lounge")!.id;
  await page.click(`.channel-item.voice[data-channel-id="${lounge}"]`);
  await waitFor("Voice Connected", async () => ((await voiceStatus(page)) === "Voice Connected" ? true : undefined));
  expect((await running()).length).toBeGreaterThan(0);
  await page.click('[data-testid="vw-disconnect"]');
  // The leave sound plays first; the contexts go quiet after it.
  await waitFor(
    "no audio context running",
    async () => ((await running()).length === 0 ? true : undefined),
    10_000,
  ).catch(async (e: unknown) => {
    throw new Error(`${String(e)}; still running: ${(await running()).join("\n")}`);
  });
}, 90_000);
