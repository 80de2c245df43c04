// The voice tests' client and far end: the client's fake microphone plays a quiet
// spoken sentence; alice (signed in to the service from here, her media in
// Debian's Chromium) listens to it.
import { execFileSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "puppeteer-core";
import type { Participants } from "../service/src/media/browser-participants";
import type { RunningService } from "../service/src/service";
import { launchClient, waitFor, type Client } from "./harness";
import { signInOverSocket, type ServiceUser } from "./service-socket";
import { signInToWorkspace } from "./workspace-page";

const fixtureScript = join(dirname(fileURLToPath(import.meta.url)), "../fixtures/speech-fixture.sh");

export const SILENT = 0.003;
export const AUDIBLE = 0.02;
/** The fixture's loudest 128-sample RMS is about 0.43; the gate's highest threshold is 0.04. */
export const QUIET_SPEECH = 0.05;

export const voiceStatus = (page: Page) => page.$eval('[data-testid="vw-status"]', (e) => e.textContent ?? "");
export const toasts = (page: Page) =>
  page.$$eval('[data-testid="toast"]', (els) => els.map((e) => e.textContent ?? "")).catch(() => [] as string[]);
export const widgetShown = (page: Page) =>
  page.$eval('[data-testid="voice-widget"]', (e) => e.classList.contains("visible"));

/** Launches the client on the quiet sentence in `dir` and signs demo in. */
export async function launchVoiceClient(service: RunningService, dir: string): Promise<Client> {
  const loud = join(dir, "loud.wav");
  const wav = join(dir, "speech.wav");
  execFileSync("bash", [fixtureScript, loud]);
  // Quiet enough that the speech itself stays below the gate's highest threshold.
  execFileSync("sox", [loud, wav, "vol", String(QUIET_SPEECH)]);
  const client = await launchClient({
    env: {
      ZORVANE_SERVICE_HOST: `localhost:${service.port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: `--use-fake-device-for-media-stream --use-file-for-fake-audio-capture=${wav} --disable-gpu`,
    },
  });
  await client.page.setViewport({ width: 1280, height: 720 });
  if (!(await signInToWorkspace(client.page, "demo", service.demoPassword!))) throw new Error("demo not signed in");
  // The quiet speech at the full input volume is still plainly audible at the far end.
  await client.page.evaluate(() => localStorage.setItem("zorvane:settings:inputVolume", "200"));
  // The fake microphone hears nothing the client plays, but a canceller that hears alice's
  // tone as the far end holds the quiet speech down while it learns there is no echo
  // (voice-echo.test.ts measures cancellation on loudspeakers).
  await client.page.evaluate(() => localStorage.setItem("zorvane:settings:echoCancellation", "false"));
  return client;
}

/** Alice joins the channel through the service and her page joins its media room. */
export async function aliceJoins(
  service: RunningService,
  participants: Participants,
  channelId: number,
  mediaUrl: string,
): Promise<{ alice: ServiceUser; alicePage: Page; token: string }> {
  const alice = await signInOverSocket(service, "alice");
  alice.send("voice_join", { channel_id: channelId });
  const token = (await alice.next("voice_token")).payload.token as string;
  const alicePage = await participants.page();
  await alicePage.evaluate(
    (url, t) => (window as unknown as { joinRoom(u: string, t: string): Promise<void> }).joinRoom(url, t),
    mediaUrl,
    token,
  );
  return { alice, alicePage, token };
}

/** The loudest level alice receives from the client over `ms` (the fixture's pauses are shorter than 4 s). */
export function aliceHearsClient(alicePage: Page, identity: string, ms = 4500): Promise<number> {
  return alicePage.evaluate(
    async (id, duration) => {
      const levels = (window as unknown as { levels: Record<string, { last: number }> }).levels;
      let peak = 0;
      const until = performance.now() + duration;
      while (performance.now() < until) {
        await new Promise((r) => setTimeout(r, 20));
        peak = Math.max(peak, levels[id]?.last ?? 0);
      }
      return peak;
    },
    identity,
    ms,
  );
}

/** Waits until alice hears the client plainly. */
export const untilAliceHears = (alicePage: Page, identity: string, what: string, timeoutMs = 60_000) =>
  waitFor(
    what,
    async () => ((await aliceHearsClient(alicePage, identity, 1000)) > AUDIBLE ? true : undefined),
    timeoutMs,
  );

export async function openVoiceSettings(page: Page): Promise<void> {
  await page.click('[data-testid="open-settings"]');
  await page.click('.settings-nav-item[data-tab="voice_audio"]');
  await page.waitForSelector('[data-testid="voice-audio-pane"]');
}

export async function closeSettings(page: Page): Promise<void> {
  await page.click('[data-testid="settings-close"]');
  await waitFor("the settings closed", async () =>
    (await page.$('[data-testid="settings-overlay"].open')) ? undefined : true,
  );
}
