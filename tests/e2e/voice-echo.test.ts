// Echo on loudspeakers: the client plays and captures through a sound server of
// the test's own whose microphone is what its speakers play. Alice (in Debian's
// Chromium) speaks; whatever she then receives from the client is her own voice
// come back. (Speech, not a tone: a canceller leaves narrow-band sound alone.) With echo cancellation off the loop is plainly there; with it
// on, the canceller must hear what the speakers play and take it out.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchParticipants, type Participants } from "../service/src/media/browser-participants";
import { startMediaServer, type MediaServer } from "../service/src/media/server";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, waitFor, type Client } from "./harness";
import { startLoopbackSpeakers, type LoopbackSpeakers } from "./loopback-speakers";
import { signInOverSocket, type ServiceUser } from "./service-socket";
import { aliceHearsClient as hearsClient } from "./voice-page";
import { signInToWorkspace } from "./workspace-page";

let media: MediaServer;
let service: RunningService;
let speakers: LoopbackSpeakers;
let client: Client;
let participants: Participants;
let alice: ServiceUser;
let alicePage: Page;
let dir: string;

const lounge = () => [...service.control.data.channels.values()].find((c) => c.name === "Lounge")!.id;
const demoIdentity = () => `user-${service.control.data.findUser("demo")!.id}`;
const status = (page: Page) => page.$eval('[data-testid="vw-status"]', (e) => e.textContent ?? "").catch(() => "");

/** The loudest level alice receives from the client over `ms`. */
const aliceHearsClient = (ms: number) => hearsClient(alicePage, demoIdentity(), ms);

/** The loudest level the client's own capture reads from the speakers' monitor over `ms`. */
function clientMicHears(ms: number): Promise<number> {
  return client.page.evaluate(async (duration) => {
    const stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
    const context = new AudioContext();
    const analyser = context.createAnalyser();
    context.createMediaStreamSource(stream).connect(analyser);
    const samples = new Float32Array(analyser.fftSize);
    let peak = 0;
    const until = performance.now() + duration;
    while (performance.now() < until) {
      await new Promise((r) => setTimeout(r, 20));
      analyser.getFloatTimeDomainData(samples);
      let sum = 0;
      for (const s of samples) sum += s * s;
      peak = Math.max(peak, Math.sqrt(sum / samples.length));
    }
    stream.getTracks().forEach((t) => t.stop());
    await context.close();
    return peak;
  }, ms);
}

const SCHED_RR = 2;

/** The scheduling class of each playout and capture thread of the engine under `root`, by thread name. */
function engineAudioThreads(root: number): { name: string; policy: number }[] {
  const read = (file: string) => {
    try {
      return readFileSync(file, "utf8");
    } catch {
      return ""; // ended meanwhile
    }
  };
  const numbered = (dir: string) => {
    try {
      return readdirSync(dir).filter((n) => /^\d+$/.test(n));
    } catch {
      return [];
    }
  };
  const children = new Map<string, string[]>();
  for (const pid of numbered("/proc")) {
    const stat = read(`/proc/${pid}/stat`);
    const parent = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1];
    if (parent) children.set(parent, [...(children.get(parent) ?? []), pid]);
  }
  const threads: { name: string; policy: number }[] = [];
  const pending = [String(root)];
  while (pending.length) {
    const pid = pending.pop()!;
    for (const tid of numbered(`/proc/${pid}/task`)) {
      const name = read(`/proc/${pid}/task/${tid}/comm`).trim();
      if (name !== "AudioOutputDevi" && name !== "AudioInputDevic") continue;
      const stat = read(`/proc/${pid}/task/${tid}/stat`);
      // The class is the 41st field; the fields after the name start at the 3rd.
      threads.push({ name, policy: Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[38]) });
    }
    pending.push(...(children.get(pid) ?? []));
  }
  return threads;
}

async function joinVoice(): Promise<void> {
  const { page } = client;
  await page.click(`.channel-item.voice[data-channel-id="${lounge()}"]`);
  await waitFor("Voice Connected", async () => ((await status(page)) === "Voice Connected" ? true : undefined));
  await waitFor("the client's track at alice", () =>
    alicePage.evaluate(
      (id) => ((window as unknown as { levels: Record<string, unknown> }).levels[id] ? true : undefined),
      demoIdentity(),
    ),
  );
}

async function leaveVoice(): Promise<void> {
  const from = alice.frames.length;
  await client.page.click('[data-testid="vw-disconnect"]');
  await waitFor("the client's voice_leave", async () =>
    alice.frames.slice(from).some((f) => f.type === "voice_leave") ? true : undefined,
  );
  await alicePage.evaluate(
    (id) => delete (window as unknown as { levels: Record<string, unknown> }).levels[id],
    demoIdentity(),
  );
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "zorvane-echo-"));
  const speech = join(dir, "speech.wav");
  execFileSync("bash", [join(dirname(fileURLToPath(import.meta.url)), "../fixtures/speech-fixture.sh"), speech]);
  media = await startMediaServer();
  service = await startService({ controlPort: null, demo: true, media });
  speakers = await startLoopbackSpeakers();
  [client, participants] = await Promise.all([
    // No fake capture device: the client's microphone is the speakers' monitor.
    launchClient({
      env: {
        ...speakers.env,
        ZORVANE_SERVICE_HOST: `localhost:${service.port}`,
        QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu",
      },
    }),
    launchParticipants({ audioFile: speech }),
  ]);
  expect(await client.withOutput(() => signInToWorkspace(client.page, "demo", service.demoPassword!))).toBe(true);
  // The gate stays open throughout, so what alice hears is the canceller's work alone.
  await client.page.evaluate(() => {
    localStorage.setItem("zorvane:settings:voiceSensitivity", "100");
    localStorage.setItem("zorvane:settings:adaptiveVoiceSensitivity", "false");
  });
  alice = await signInOverSocket(service, "alice");
  alice.send("voice_join", { channel_id: lounge() });
  const token = (await alice.next("voice_token")).payload.token as string;
  alicePage = await participants.page();
  await alicePage.evaluate(
    (url, t) => (window as unknown as { joinRoom(u: string, t: string): Promise<void> }).joinRoom(url, t),
    media.url,
    token,
  );
}, 120_000);

afterAll(async () => {
  alice?.close();
  await participants?.close();
  await client?.close();
  await speakers?.stop();
  await service?.stop();
  await media?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("alice's voice played on the client's loudspeakers", () => {
  // The canceller needs some seconds of far-end speech to learn the loop.
  const CONVERGE_MS = 15_000;
  /** One pass of the spoken fixture, pauses included. */
  const SPEECH_LOOP_MS = 7500;

  it("reaches the client's microphone, and without echo cancellation alice hears herself", async () => {
    await client.page.evaluate(() => localStorage.setItem("zorvane:settings:echoCancellation", "false"));
    try {
      await joinVoice();
      const mic = await clientMicHears(SPEECH_LOOP_MS);
      const echo = await aliceHearsClient(SPEECH_LOOP_MS);
      console.log(`rig: the microphone hears ${mic.toFixed(4)}; alice hears back ${echo.toFixed(4)}`);
      expect(mic).toBeGreaterThan(0.05);
      expect(echo).toBeGreaterThan(0.05);
    } finally {
      await leaveVoice();
      await client.page.evaluate(() => localStorage.removeItem("zorvane:settings:echoCancellation"));
    }
  }, 60_000);

  it("with echo cancellation on, alice no longer hears herself", async () => {
    await joinVoice();
    await new Promise((r) => setTimeout(r, CONVERGE_MS));
    const echo = await aliceHearsClient(SPEECH_LOOP_MS);
    console.log(`echo cancellation on: alice hears back ${echo.toFixed(4)}`);
    // Played through an audio context's mix it came back at the level heard without cancellation.
    expect(echo).toBeLessThan(0.05);
    // As ordinary threads the engine's playout and capture fell behind each other
    // on a busy machine, and the canceller let the voice back after each stall.
    const threads = engineAudioThreads(client.proc.pid!);
    expect(new Set(threads.map((t) => t.name))).toEqual(new Set(["AudioOutputDevi", "AudioInputDevic"]));
    expect(threads.filter((t) => t.policy !== SCHED_RR)).toEqual([]);
  }, 60_000);
});
