// Voice in the real client against the service and media server stand-ins on
// loopback, with a second participant (livekit-client in Debian's Chromium) already
// in the room:
// - time from the click on the voice channel to "Voice Connected" and to the first
//   audio received from the other participant, with the service offering a direct URL
//   and only the relayed path (a media server on this machine is reached through the
//   client's voice relay either way);
// - mouth to ear of the clicks in the client's speech fixture, stage by stage (see
//   mouth-to-ear.ts), with and without noise suppression, beside a bare peer
//   connection from the client's capture to the other participant hearing the same
//   clicks, and (as earlier figures were given) a bare one inside Chromium;
// - CPU of the client's processes in the two-person call beside the other
//   participant's Chromium over the same seconds (and idle on the main page);
// - push-to-talk: from releasing the key to silence at the other participant
//   (p50, p95 over 50 presses), beside the key watcher's 20 ms poll period.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "puppeteer-core";
import { xdotool } from "../tests/e2e/desktop";
import { launchClient, waitFor } from "../tests/e2e/harness";
import { signInToWorkspace } from "../tests/e2e/workspace-page";
import { launchParticipants } from "../tests/service/src/media/browser-participants";
import { startMediaServer } from "../tests/service/src/media/server";
import { startService } from "../tests/service/src/service";
import { median, treeCpuPercent } from "./baseline";
import {
  installClientTaps,
  measureMouthToEar,
  ONSET_DETECTOR,
  onsetsOf,
  printMouthToEar,
  delays,
  medianOf,
  type ClientTaps,
  type OnsetWindow,
} from "./mouth-to-ear";
import { sized } from "./workload";

// ZORVANE_VOICE_PARTS picks some of the measurements (comma-separated) when running by hand.
const PARTS = new Set((process.env.ZORVANE_VOICE_PARTS ?? "joins,cpu,latency,push-to-talk").split(","));
const RUNS = sized(5, 1);
const CLICKS = sized(24, 2);
// "Voice Connected" comes after the microphone and its processing are set up, the
// first audio as soon as the subscriber connection plays a packet of alice's.
const CPU_MS = sized(5000, 500);
// The click stands well above the speech, which is mixed in quieter.
const CLICK_LEVEL = 0.6;
const PRESSES = sized(50, 3);
const PTT_POLL_MS = 20;
const PTT_KEY = "55"; // V, key code 86
// Below this the other side hears silence; it must stay there for SILENCE_HOLD_MS.
const SILENT = 0.003;
const SILENCE_HOLD_MS = 200;
// How long after a key-up the trace is read for the silence before the press counts as never quiet.
const RELEASE_READ_MS = 3000;

const dir = mkdtempSync(join(tmpdir(), "zorvane-voice-bench-"));
const speech = join(dir, "speech.wav");
const click = join(dir, "click.wav");
const wav = join(dir, "speech-click.wav");
execFileSync("bash", ["tests/fixtures/speech-fixture.sh", speech]);
// Ten 10 ms near-full-scale clicks inside the sentence, 0.4 s apart, where the
// microphone gate is open (it closes in the pause after "Hello there", 2.50–2.71 s).
const CLICKS_AT = [1.8, 2.2, 3.0, 3.4, 3.8, 4.2, 4.6, 5.0, 5.4, 5.8];
const sox = (...args: string[]) => execFileSync("sox", args);
const one = join(dir, "one.wav");
sox("-n", "-r", "48000", "-c", "1", "-b", "16", one, "synth", "0.01", "square", "1000", "vol", "0.95");
const gaps = CLICKS_AT.map((at, i) => {
  const gap = join(dir, `gap${i}.wav`);
  const from = i === 0 ? 0 : CLICKS_AT[i - 1] + 0.01;
  sox("-n", "-r", "48000", "-c", "1", "-b", "16", gap, "trim", "0", (at - from).toFixed(3));
  return gap;
});
sox(...gaps.flatMap((gap) => [gap, one]), click);
sox("-m", "-v", "0.2", speech, "-v", "1", click, "-b", "16", wav);

const media = await startMediaServer();
const service = await startService({ controlPort: null, demo: true, media });
const data = service.control.data;
const lounge = [...data.channels.values()].find((c) => c.name === "Lounge")!.id;
const aliceIdentity = `user-${data.findUser("alice")!.id}`;
const demoIdentity = `user-${data.findUser("demo")!.id}`;

const [client, participants] = await Promise.all([
  launchClient({
    env: {
      ZORVANE_SERVICE_HOST: `localhost:${service.port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: `--use-fake-device-for-media-stream --use-file-for-fake-audio-capture=${wav} --disable-gpu`,
    },
  }),
  launchParticipants(),
]);

type Probe = ClientTaps & {
  joinRoom(url: string, token: string): Promise<void>;
};

/**
 * Flips "Enhanced Noise Suppression" in the settings, as a user does, and waits
 * until the capture graph reads the suppressor's output (or the capture again).
 */
async function setNoiseSuppression(page: Page, on: boolean): Promise<void> {
  await page.click('[data-testid="open-settings"]');
  await page.click('.settings-nav-item[data-tab="voice_audio"]');
  await page.evaluate((wanted) => {
    const row = [...document.querySelectorAll(".setting-row")].find(
      (r) => r.querySelector(".setting-label")?.textContent === "Enhanced Noise Suppression",
    );
    const toggle = row?.querySelector<HTMLElement>(".toggle");
    if (!toggle) throw new Error("no noise suppression switch");
    if (toggle.classList.contains("on") !== wanted) toggle.click();
  }, on);
  await page.click('[data-testid="settings-close"]');
  await waitFor(
    `noise suppression ${on ? "on" : "off"} in the capture graph`,
    () =>
      page.evaluate((wanted) => {
        const taps = (window as unknown as ClientTaps).__micTaps;
        return taps.capture() && taps.sent() && !!taps.suppressed() === wanted ? true : undefined;
      }, on),
    20_000,
  );
  // The suppressor's worklet passes the microphone through until its module is ready.
  await new Promise((r) => setTimeout(r, 1500));
}

try {
  const { page } = client;
  await page.setViewport({ width: 1280, height: 720 });
  if (!(await signInToWorkspace(page, "demo", service.demoPassword!))) throw new Error("sign-in failed");
  // Every peer connection the page makes, so the bench can read its senders and receivers.
  await page.evaluate(() => {
    const w = window as unknown as Probe;
    const Base = window.RTCPeerConnection;
    w.__pcs = [];
    window.RTCPeerConnection = class extends Base {
      constructor(...args: ConstructorParameters<typeof RTCPeerConnection>) {
        super(...args);
        w.__pcs.push(this);
      }
    };
  });
  await page.evaluate(installClientTaps);

  const alice = await participants.page();
  await alice.evaluate(
    (url, token) => (window as unknown as Probe).joinRoom(url, token),
    media.url,
    await media.token({ identity: aliceIdentity, name: "alice", room: `channel-${lounge}` }),
  );

  const idle = PARTS.has("cpu") ? await treeCpuPercent(client.proc.pid!, CPU_MS) : NaN;

  /** Clicks the channel in the page; answers ms to "Voice Connected" and to the first audio from alice. */
  const timedJoin = (p: Page) =>
    p.evaluate(
      (channelId) =>
        new Promise<{ connected: number; heard: number }>((resolve, reject) => {
          const w = window as unknown as Probe;
          w.__pcs.length = 0;
          const t0 = performance.now();
          let connected = 0;
          let heard = 0;
          const timer = setInterval(() => {
            const now = performance.now();
            const status = document.querySelector('[data-testid="vw-status"]')?.textContent;
            if (!connected && status === "Voice Connected") connected = now - t0;
            if (!heard)
              for (const pc of w.__pcs)
                for (const r of pc.getReceivers())
                  if (r.track.kind === "audio" && r.getSynchronizationSources().length > 0) heard = now - t0;
            if (connected && heard) {
              clearInterval(timer);
              resolve({ connected, heard });
            } else if (now - t0 > 30_000) {
              clearInterval(timer);
              reject(new Error(`no join in 30 s (status ${status})`));
            }
          }, 2);
          document.querySelector<HTMLElement>(`.channel-item.voice[data-channel-id="${channelId}"]`)!.click();
        }),
      lounge,
    );

  const leave = async () => {
    await page.click('[data-testid="vw-disconnect"]');
    await waitFor("the client out of the room", async () => {
      const room = media.rooms().find((r) => r.name === `channel-${lounge}`);
      return room && !room.participants.some((p) => p.identity === demoIdentity) ? true : undefined;
    });
    await new Promise((r) => setTimeout(r, 500));
  };

  if (PARTS.has("joins")) {
    // The page dials a media server on this machine only through its relay, so both
    // offers of the service (a direct URL or only the relayed path) join relayed; the
    // offer of the relayed path alone is the baseline.
    const joins: Record<"direct" | "relay", { connected: number; heard: number }[]> = { direct: [], relay: [] };
    // One join first that counts for nothing: the first sets up the audio processing.
    await timedJoin(page);
    await leave();
    for (let i = 0; i < RUNS; i++) {
      // Each offer goes first every other time, so neither always follows the other's leave.
      for (const route of i % 2 ? (["relay", "direct"] as const) : (["direct", "relay"] as const)) {
        service.control.offerDirectMediaUrl(route === "direct");
        const forwards = service.control.mediaForwards().length;
        joins[route].push(await timedJoin(page));
        if (service.control.mediaForwards().length === forwards) throw new Error(`the ${route} offer joined directly`);
        await leave();
      }
    }
    service.control.offerDirectMediaUrl(true);
    for (const key of ["connected", "heard"] as const) {
      const runs = (route: "direct" | "relay") => joins[route].map((j) => j[key]);
      const range = (xs: number[]) => `${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)}`;
      const offered = median(runs("direct"));
      const relay = median(runs("relay"));
      console.log(
        `click to ${key === "connected" ? '"Voice Connected"' : "first received audio"}: a direct URL offered ${offered.toFixed(0)} ms (${range(runs("direct"))}), the relayed path only ${relay.toFixed(0)} ms (${range(runs("relay"))}) (ratio ${(offered / relay).toFixed(2)}), median of ${RUNS}, both relayed`,
      );
    }
  }

  // The call: CPU first, before the click detectors add their own polling.
  await timedJoin(page);
  await new Promise((r) => setTimeout(r, 2000));
  if (PARTS.has("cpu")) {
    // The other participant's Chromium over the same seconds is the baseline.
    const [inCall, other] = await Promise.all([
      treeCpuPercent(client.proc.pid!, CPU_MS),
      treeCpuPercent(participants.browser.process()!.pid!, CPU_MS),
    ]);
    console.log(
      `client CPU (one core = 100%): two-person call ${inCall.toFixed(1)}%, the other participant's Chromium ${other.toFixed(1)}% (ratio ${(inCall / Math.max(other, 0.1)).toFixed(2)}); idle on the main page ${idle.toFixed(1)}%`,
    );
  }

  // Mouth to ear, stage by stage, without and with noise suppression.
  if (PARTS.has("latency")) {
    const theirs = `[...room.remoteParticipants.values()].find((p) => p.identity === ${JSON.stringify(demoIdentity)}).audioTrackPublications.values().next().value.track`;
    const measure = () =>
      measureMouthToEar(page, alice, {
        clicks: CLICKS,
        level: CLICK_LEVEL,
        callTrack: `${theirs}.mediaStreamTrack`,
        callReceiver: `${theirs}.receiver`,
        timeoutMs: 90_000,
      });
    printMouthToEar("noise suppression off", await measure());
    await setNoiseSuppression(page, true);
    printMouthToEar("noise suppression on", await measure());
    await setNoiseSuppression(page, false);
  }

  if (PARTS.has("push-to-talk")) {
    // Push-to-talk: the key released while alice hears the client, to silence at her end.
    await page.evaluate(() => localStorage.setItem("zorvane:settings:pttVk", "86"));
    await page.click('[data-testid="open-settings"]');
    await page.click('.settings-nav-item[data-tab="voice_audio"]');
    await page.click('[data-testid="ptt-mode-toggle"]');
    await page.click('[data-testid="settings-close"]');
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await alice.evaluate((identity) => {
      const w = window as unknown as { levels: Record<string, { last: number }>; __trace: [number, number][] };
      w.__trace = [];
      setInterval(() => {
        w.__trace.push([Date.now(), w.levels[identity]?.last ?? 0]);
        if (w.__trace.length > 2000) w.__trace.splice(0, 1000);
      }, 5);
    }, demoIdentity);
    // What the client sends, measured on its sender's track: the client's own share of the release.
    await page.evaluate(() => {
      const w = window as unknown as Probe & { __sentTrace: [number, number][] };
      const sender = w.__pcs.flatMap((pc) => pc.getSenders()).find((s) => s.track?.kind === "audio");
      if (!sender) throw new Error("no sent audio track");
      const ctx = new AudioContext();
      const analyser = ctx.createAnalyser();
      const samples = new Float32Array(analyser.fftSize);
      let measured: MediaStreamTrack | null = null;
      let source: MediaStreamAudioSourceNode | null = null;
      w.__sentTrace = [];
      setInterval(() => {
        if (sender.track !== measured) {
          source?.disconnect();
          measured = sender.track;
          source = measured ? ctx.createMediaStreamSource(new MediaStream([measured])) : null;
          source?.connect(analyser);
        }
        analyser.getFloatTimeDomainData(samples);
        let sum = 0;
        for (const v of samples) sum += v * v;
        w.__sentTrace.push([Date.now(), Math.sqrt(sum / samples.length)]);
        if (w.__sentTrace.length > 2000) w.__sentTrace.splice(0, 1000);
      }, 5);
    });
    const trace = () => alice.evaluate(() => (window as unknown as { __trace: [number, number][] }).__trace.slice());
    const sentTrace = () =>
      page.evaluate(() => (window as unknown as { __sentTrace: [number, number][] }).__sentTrace.slice());
    /** Alice's jitter buffer for the client's audio so far: total delay and samples emitted. */
    const jitterBuffer = () =>
      alice.evaluate(async (identity) => {
        const room = (0, eval)("room") as {
          remoteParticipants: Map<string, { identity: string; audioTrackPublications: Map<string, unknown> }>;
        };
        const them = [...room.remoteParticipants.values()].find((p) => p.identity === identity);
        const pub = [...(them?.audioTrackPublications.values() ?? [])][0] as
          { track?: { receiver?: RTCRtpReceiver } } | undefined;
        const stats = await pub?.track?.receiver?.getStats();
        let delay = 0;
        let emitted = 0;
        stats?.forEach((r: { type: string; jitterBufferDelay?: number; jitterBufferEmittedCount?: number }) => {
          if (r.type !== "inbound-rtp") return;
          delay += r.jitterBufferDelay ?? 0;
          emitted += r.jitterBufferEmittedCount ?? 0;
        });
        return { delay, emitted };
      }, demoIdentity);
    /** When the level falls below silence for good after `from` (it must stay there SILENCE_HOLD_MS); -1 if not yet. */
    const quietFrom = (t: [number, number][], from: number): number => {
      const after = t.filter(([at]) => at >= from);
      const i = after.findIndex(
        ([at], k) =>
          after.slice(k).every(([a, level]) => a > at + SILENCE_HOLD_MS || level < SILENT) &&
          after.at(-1)![0] > at + SILENCE_HOLD_MS,
      );
      return i < 0 ? -1 : after[i][0];
    };
    const releases: number[] = [];
    const sentReleases: number[] = [];
    let inPause = 0;
    let neverQuiet = 0;
    const jitterBefore = await jitterBuffer();
    for (let attempt = 0; releases.length < PRESSES && attempt < PRESSES * 3; attempt++) {
      xdotool(["keydown", PTT_KEY]);
      await new Promise((r) => setTimeout(r, 700));
      xdotool(["keyup", PTT_KEY]);
      // xdotool has returned: the key is up from here on.
      const releasedAt = Date.now();
      let t: [number, number][] = [];
      let quiet = -1;
      while (quiet < 0 && Date.now() < releasedAt + RELEASE_READ_MS) {
        await new Promise((r) => setTimeout(r, 100));
        t = await trace();
        quiet = quietFrom(t, releasedAt);
      }
      // Only a release while she heard the client counts: the speech has pauses.
      if (!t.some(([at, level]) => at > releasedAt - 60 && at <= releasedAt && level > 0.02)) {
        inPause++;
        continue;
      }
      if (quiet < 0) {
        neverQuiet++;
        continue;
      }
      releases.push(quiet - releasedAt);
      const sentQuiet = quietFrom(await sentTrace(), releasedAt);
      if (sentQuiet >= 0) sentReleases.push(sentQuiet - releasedAt);
    }
    const jitterAfter = await jitterBuffer();
    const jitterMs =
      (1000 * (jitterAfter.delay - jitterBefore.delay)) / Math.max(1, jitterAfter.emitted - jitterBefore.emitted);
    const pct = (values: number[], q: number) => {
      const sorted = [...values].sort((x, y) => x - y);
      return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] : NaN;
    };
    console.log(
      `push-to-talk key released (after the key-up) to silence at alice: p50 ${pct(releases, 0.5).toFixed(0)} ms, p95 ${pct(releases, 0.95).toFixed(0)} ms over ${releases.length} presses; the key watcher polls every ${PTT_POLL_MS} ms`,
    );
    console.log(
      `push-to-talk release, the client's own share (its sent track to silence): p50 ${pct(sentReleases, 0.5).toFixed(0)} ms, p95 ${pct(sentReleases, 0.95).toFixed(0)} ms over ${sentReleases.length} presses; alice's jitter buffer meanwhile ${jitterMs.toFixed(1)} ms`,
    );
    console.log(
      `push-to-talk presses dropped: ${inPause} released in a pause of the speech, ${neverQuiet} not silent at alice within ${RELEASE_READ_MS} ms`,
    );
  }
  await leave();

  // As the earlier figures were given: alice's own microphone tone over two peer
  // connections inside her Chromium, no media server and no client between them.
  if (PARTS.has("latency")) {
    await alice.evaluate(ONSET_DETECTOR);
    await alice.evaluate(
      async (seconds) => {
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        const a = new RTCPeerConnection();
        const b = new RTCPeerConnection();
        a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
        b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
        const received = new Promise<MediaStreamTrack>((r) => (b.ontrack = (e) => r(e.track)));
        a.addTrack(stream.getAudioTracks()[0], stream);
        await a.setLocalDescription();
        await b.setRemoteDescription(a.localDescription!);
        await b.setLocalDescription();
        await a.setRemoteDescription(b.localDescription!);
        const w = window as unknown as OnsetWindow;
        w.__onsets.watch("tone", stream.getAudioTracks()[0], 0.2);
        w.__onsets.watch("tone-heard", await received, 0.2);
        await new Promise((r) => setTimeout(r, seconds * 1000));
        a.close();
        b.close();
        for (const t of stream.getTracks()) t.stop();
      },
      sized(12, 3),
    );
    const tone = medianOf(delays(await onsetsOf(alice, "tone"), await onsetsOf(alice, "tone-heard")));
    console.log(
      `for comparison with earlier figures: tone onsets over a bare peer connection inside alice's Chromium ${tone.ms.toFixed(1)} ms (median of ${tone.n})`,
    );
  }
} finally {
  await participants.close();
  await client.close();
  await service.stop();
  await media.stop();
  rmSync(dir, { recursive: true, force: true });
}
