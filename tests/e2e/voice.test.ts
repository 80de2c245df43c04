// Voice on the real client against the service and media server stand-ins: the
// client's fake microphone plays a spoken sentence; a second participant (alice,
// signed in to the service from here, her media in Debian's Chromium) joins the
// same room. Each hears the other, speaking and voice users show in the sidebar,
// mute silences the client for her, her camera shows as a tile in the client's
// video grid, and leaving sends one voice_leave. Then the client joins again with
// only the service's relative path, through its voice relay and the service's port.
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchParticipants, type Participants } from "../service/src/media/browser-participants";
import { startMediaServer, type MediaServer } from "../service/src/media/server";
import { startService, type RunningService } from "../service/src/service";
import { xdotool } from "./desktop";
import { waitFor, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";
import type { ServiceUser } from "./service-socket";
import {
  AUDIBLE,
  aliceHearsClient,
  aliceJoins,
  closeSettings,
  launchVoiceClient,
  openVoiceSettings,
  SILENT,
  toasts,
  voiceStatus as status,
} from "./voice-page";
import { setTheme } from "./workspace-page";

let media: MediaServer;
let service: RunningService;
let client: Client;
let participants: Participants;
let dir: string;

const userId = (name: string) => service.control.data.findUser(name)!.id;
const lounge = () => [...service.control.data.channels.values()].find((c) => c.name === "Lounge")!.id;
const demoIdentityOf = () => `user-${userId("demo")}`;
const mediaSession = (identity: string) =>
  media
    .rooms()
    .flatMap((r) => r.participants)
    .find((p) => p.identity === identity);

/**
 * The media server asks the client to connect afresh, as a draining server does: the media
 * library joins again and republishes the microphone on a new sender, by itself.
 */
async function mediaServerAsksToReconnect(page: Page, identity: string): Promise<void> {
  const before = mediaSession(identity)?.sid;
  media.askToReconnect(identity);
  await waitFor(
    "the client in a new media session, sending its microphone",
    async () => {
      const p = mediaSession(identity);
      return p && p.sid !== before && (p.tracks[0]?.packetsIn ?? 0) > 0 ? true : undefined;
    },
    30_000,
  );
  await waitFor("Voice Connected", async () => ((await status(page)) === "Voice Connected" ? true : undefined));
}

/** The loudest RMS the client's page hears from its remote audio elements over `ms`. */
function clientHears(page: Page, ms: number): Promise<number> {
  return page.evaluate(async (duration) => {
    const elements = [...document.querySelectorAll("audio")].filter((a) => a.srcObject instanceof MediaStream);
    if (elements.length === 0) return -1;
    const context = new AudioContext();
    const analyser = context.createAnalyser();
    for (const a of elements) context.createMediaStreamSource(a.srcObject as MediaStream).connect(analyser);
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
    await context.close();
    return peak;
  }, ms);
}

const PTT_KEY = "55"; // V, the key code 86 stands for

/** What the client's page did with one track it put on its microphone senders. */
interface SentTrackWatch {
  /** How long after the capture was first audible the sent track was; null: not while watched. */
  sentAfterMs: number | null;
  /** How long the capture was audible while watched. */
  capturedMs: number;
  /** The loudest the sent track was meanwhile. */
  sentPeak: number;
  /** Another track took its place on the senders before the watch ended. */
  replaced: boolean;
  done: boolean;
}

/**
 * From now on, each new track the client's page puts on a sender is measured beside the
 * capture it carries: whether, and how soon after the capture, what is sent is audible
 * (the gate's own delay, whatever the far end's path adds). Until `unwatchSentTracks`.
 */
function watchSentTracks(page: Page): Promise<void> {
  return page.evaluate((audible) => {
    type Watch = { sentAfterMs: number | null; capturedMs: number; sentPeak: number; replaced: boolean; done: boolean };
    const w = window as unknown as { __sentWatches: Watch[]; __unwatchSent?: () => void };
    w.__unwatchSent?.();
    const watches: Watch[] = (w.__sentWatches = []);
    const captures: MediaStreamTrack[] = [];
    const devices = navigator.mediaDevices;
    const { getUserMedia } = devices;
    const { addTransceiver, addTrack } = RTCPeerConnection.prototype;
    const { replaceTrack } = RTCRtpSender.prototype;
    let stopped = false;
    let current: MediaStreamTrack | null = null;
    const captured = (t: unknown) => {
      if (t instanceof MediaStreamTrack && t.kind === "audio" && t !== current) captures.push(t);
    };
    devices.getUserMedia = async function (constraints) {
      const stream = await getUserMedia.call(devices, constraints);
      stream.getAudioTracks().forEach(captured);
      return stream;
    };
    // The media library hands a sender its capture; the page's graph then replaces it.
    RTCPeerConnection.prototype.addTransceiver = function (track, init) {
      captured(track);
      return addTransceiver.call(this, track, init);
    };
    RTCPeerConnection.prototype.addTrack = function (track, ...streams) {
      captured(track);
      return addTrack.call(this, track, ...streams);
    };
    const seen = new Set<MediaStreamTrack>();
    RTCRtpSender.prototype.replaceTrack = function (track) {
      const mic = captures.filter((t) => t.readyState === "live").at(-1);
      if (track && track.kind === "audio" && mic && !captures.includes(track)) {
        current = track;
        if (!seen.has(track)) {
          seen.add(track);
          void watch(track, mic);
        }
      }
      return replaceTrack.call(this, track);
    };
    w.__unwatchSent = () => {
      stopped = true;
      devices.getUserMedia = getUserMedia;
      Object.assign(RTCPeerConnection.prototype, { addTransceiver, addTrack });
      RTCRtpSender.prototype.replaceTrack = replaceTrack;
    };
    async function watch(sent: MediaStreamTrack, mic: MediaStreamTrack): Promise<void> {
      const entry: Watch = { sentAfterMs: null, capturedMs: 0, sentPeak: 0, replaced: false, done: false };
      watches.push(entry);
      const context = new AudioContext();
      const level = (track: MediaStreamTrack) => {
        const analyser = context.createAnalyser();
        context.createMediaStreamSource(new MediaStream([track])).connect(analyser);
        const samples = new Float32Array(analyser.fftSize);
        return () => {
          analyser.getFloatTimeDomainData(samples);
          let sum = 0;
          for (const x of samples) sum += x * x;
          return Math.sqrt(sum / samples.length);
        };
      };
      const micLevel = level(mic);
      const sentLevel = level(sent);
      let audibleAt: number | null = null;
      let last = performance.now();
      // A stalled loop sees both at once: a late tick hides a delay, it never makes one.
      while (!stopped && entry.sentAfterMs === null && entry.capturedMs < 3000) {
        await new Promise((r) => setTimeout(r, 10));
        if (current !== sent) {
          entry.replaced = true;
          break;
        }
        const now = performance.now();
        const [m, o] = [micLevel(), sentLevel()];
        if (m > audible) {
          audibleAt ??= now;
          entry.capturedMs += now - last;
          entry.sentPeak = Math.max(entry.sentPeak, o);
        }
        if (o > audible) entry.sentAfterMs = Math.max(0, now - (audibleAt ?? now));
        last = now;
      }
      entry.done = true;
      await context.close();
    }
  }, SILENT);
}

function unwatchSentTracks(page: Page): Promise<void> {
  return page.evaluate(() => (window as unknown as { __unwatchSent?: () => void }).__unwatchSent?.());
}

/** The watches of tracks that stayed on the senders, once the newest is done. */
function sentTrackWatches(page: Page): Promise<SentTrackWatch[]> {
  return waitFor(
    "the sent track measured beside its capture",
    async () => {
      const all = await page.evaluate(() => (window as unknown as { __sentWatches: SentTrackWatch[] }).__sentWatches);
      const kept = all.filter((w) => !w.replaced);
      return kept.length > 0 && kept.every((w) => w.done) ? kept : undefined;
    },
    20_000,
  );
}

/** Entries of the page's daily log file since `from` (an ISO time). */
function pageLogSince(client: Client, from: string): { message: string; timestamp: string }[] {
  const file = join(
    client.home,
    ".local/share/com.zorvane.client/logs/client-logs",
    `${new Date().toISOString().slice(0, 10)}.jsonl`,
  );
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => JSON.parse(line) as { message: string; timestamp: string })
    .filter((e) => e.timestamp >= from);
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "zorvane-voice-"));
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

describe("voice with a second participant", () => {
  let alice: ServiceUser;
  let alicePage: Page;
  const demoIdentity = () => `user-${userId("demo")}`;

  it("joins the voice channel: the widget connects and the media server gets the microphone", async () => {
    const { page } = client;
    const forwardsBefore = service.control.mediaForwards().length;
    await page.click(`.channel-item.voice[data-channel-id="${lounge()}"]`);
    await waitFor(
      "Voice Connected",
      async () => ((await status(page)) === "Voice Connected" ? true : undefined),
      30_000,
    );
    expect(await page.$eval('[data-testid="vw-channel"]', (e) => e.textContent)).toBe("Lounge");
    await waitFor("the microphone's packets at the media server", async () => {
      const room = media.rooms().find((r) => r.name === `channel-${lounge()}`);
      const me = room?.participants.find((p) => p.identity === demoIdentity());
      return me && me.tracks.some((t) => t.packetsIn > 50) ? true : undefined;
    });
    await waitFor("the own voice user", async () =>
      (await page.$(`.voice-user-item[data-voice-uid="${userId("demo")}"]`)) ? true : undefined,
    );
    // The service on loopback hands out the media server's own URL on loopback too, which the
    // client does not dial: the signalling went through its relay to the service's TLS port.
    expect(service.control.mediaForwards().slice(forwardsBefore)).toContainEqual({
      kind: "upgrade",
      path: "/livekit/rtc",
    });
  });

  it("each hears the other, and the client shows alice speaking in the sidebar", async () => {
    ({ alice, alicePage } = await aliceJoins(service, participants, lounge(), media.url));
    // She hears the spoken sentence of the client's microphone.
    await waitFor(
      "alice to hear the client",
      async () =>
        (await alicePage.evaluate(
          (id) => (window as unknown as { levels: Record<string, { peak: number }> }).levels[id]?.peak ?? 0,
          demoIdentity(),
        )) > 0.02
          ? true
          : undefined,
      30_000,
    );
    // The client hears her tone.
    await waitFor(
      "the client to hear alice",
      async () => ((await clientHears(client.page, 1200)) > 0.02 ? true : undefined),
      30_000,
    );
    const aliceRow = `.voice-user-item[data-voice-uid="${userId("alice")}"]`;
    await waitFor("alice in the sidebar, speaking", async () =>
      (await client.page.$(`${aliceRow}.speaking`)) ? true : undefined,
    );
  });

  it("shows the connection statistics", async () => {
    const { page } = client;
    await page.click('[data-testid="vw-signal"]');
    await waitFor("a ping", async () => {
      const ping = await page.$eval('[data-testid="vw-ping"]', (e) => e.textContent ?? "");
      return /^\d+ms$/.test(ping) ? ping : undefined;
    });
    const panel = await page.$eval('[data-testid="vw-stats"]', (e) => e.textContent ?? "");
    expect(panel).toMatch(/Outgoing.*Rate: [\d.]+ k?B\/s \(\d+(\.\d)? [KM]bps\)/);
    // Each row, a rate with its bit figure included, keeps one line in the sidebar.
    const lines = await page.$$eval('[data-testid="vw-stats"] .vw-stats-row', (rows) =>
      rows.map((row) => [
        row.textContent,
        Math.round(row.getBoundingClientRect().height / parseFloat(getComputedStyle(row).lineHeight)),
      ]),
    );
    expect(lines).toEqual(lines.map(([text]) => [text, 1]));
    const sidebar = await page.$('[data-testid="unified-sidebar"]');
    for (const theme of ["dark", "light"]) {
      await setTheme(page, theme);
      await sidebar!.screenshot({
        path: join(dirname(await saveScreenshot(page, `voice-main-page-${theme}`)), `voice-widget-stats-${theme}.png`),
      });
    }
    await setTheme(page, "dark");
  });

  it("shows the call's diagnostics in the Logs tab of the settings", async () => {
    const { page } = client;
    await page.click('[data-testid="open-settings"]');
    await page.click('.settings-nav-item[data-tab="logs"]');
    const block = await page.waitForSelector('[data-testid="logs-diagnostics"]');
    const snapshot = JSON.parse((await block!.evaluate((e) => e.textContent)) ?? "null");
    expect(snapshot).toMatchObject({ hasRoom: true, currentChannelId: lounge(), localParticipant: demoIdentity() });
    expect(snapshot.remoteParticipants.map((p: { identity: string }) => p.identity)).toContain(
      `user-${userId("alice")}`,
    );
    await block!.scrollIntoView();
    await saveScreenshot(page, "voice-logs-diagnostics");
    await page.click('[data-testid="settings-close"]');
    await waitFor("the settings closed", async () =>
      (await page.$('[data-testid="settings-overlay"].open')) ? undefined : true,
    );
  });

  it("mute stops the client's speaking for alice, and the state reaches the service", async () => {
    const { page } = client;
    const from = alice.frames.length;
    await page.click('[data-testid="vw-mute"]');
    await waitFor("the mute at the service", async () =>
      alice.frames
        .slice(from)
        .find((f) => f.type === "voice_state" && f.payload.user_id === userId("demo") && f.payload.muted === true),
    );
    await waitFor("silence at alice", async () => {
      const last = await alicePage.evaluate(
        (id) => (window as unknown as { levels: Record<string, { last: number }> }).levels[id]?.last ?? 1,
        demoIdentity(),
      );
      return last < 0.005 ? true : undefined;
    });
    const speakers = () =>
      alicePage.evaluate(
        (id) =>
          (window as unknown as { events: { type: string; identities?: string[] }[] }).events
            .filter((e) => e.type === "speakers")
            .at(-1)
            ?.identities?.includes(id) ?? false,
        demoIdentity(),
      );
    await waitFor("the client out of alice's speakers", async () => ((await speakers()) ? undefined : true));
    await page.click('[data-testid="vw-mute"]');
  });

  it("deafened, the client is sent no audio at all; undeafened it hears alice again", async () => {
    const { page } = client;
    const me = () =>
      media
        .rooms()
        .find((r) => r.name === `channel-${lounge()}`)!
        .participants.find((p) => p.identity === demoIdentity())!;
    await page.click('[data-testid="vw-deafen"]');
    let before = -1;
    await waitFor("no more audio packets to the client", async () => {
      const now = me().audioPacketsOut;
      const still = now === before;
      before = now;
      if (!still) await new Promise((r) => setTimeout(r, 500));
      return still ? true : undefined;
    });
    await new Promise((r) => setTimeout(r, 1000));
    expect(me().audioPacketsOut).toBe(before);
    await page.click('[data-testid="vw-deafen"]');
    await waitFor("audio packets to the client again", async () =>
      me().audioPacketsOut > before + 50 ? true : undefined,
    );
    await waitFor(
      "the client to hear alice again",
      async () => ((await clientHears(page, 1200)) > AUDIBLE ? true : undefined),
      20_000,
    );
  });

  it("a one-second blip of the chat link keeps the call: re-joined at the service, alice hears the client on", async () => {
    const { page } = client;
    const room = () => media.rooms().find((r) => r.name === `channel-${lounge()}`)!;
    const sessionBefore = room().participants.find((p) => p.identity === demoIdentity())!.sid;
    const from = service.control.frames().length;
    // The service drops the user's voice state as the socket goes, and replays that leave to the new one.
    // The client's socket only: alice's own stays up.
    for (const c of service.control.connections().filter((c) => c.userId === userId("demo")))
      service.control.fault("reset", { connection: c.id });
    await service.control.waitForFrame("voice_join", { from, timeoutMs: 20_000 });
    await waitFor("alice to hear the client after the blip", async () =>
      (await aliceHearsClient(alicePage, demoIdentity(), 1000)) > AUDIBLE ? true : undefined,
    );
    expect(await status(page)).toBe("Voice Connected");
    expect(await toasts(page)).not.toContainEqual(expect.stringContaining("Voice connection lost"));
    // The same media session all along: the call was never ended and joined afresh.
    expect(room().participants.find((p) => p.identity === demoIdentity())?.sid).toBe(sessionBefore);
    await waitFor("the service lists the client in the channel again", async () =>
      (await page.$(`.voice-user-item[data-voice-uid="${userId("demo")}"]`)) ? true : undefined,
    );
  }, 60_000);

  describe("what alice hears of the client with push-to-talk", () => {
    const hears = () => aliceHearsClient(alicePage, demoIdentity());
    // What was sent before a change still plays out of the far end's jitter buffer for a
    // moment, longer on a loaded machine: once a second of silence came, the whole listen
    // must be silent (a microphone on the air with the key up never falls silent).
    const silentWithKeyUp = async () => {
      await waitFor(
        "silence with the key up",
        async () => ((await aliceHearsClient(alicePage, demoIdentity(), 1000)) < SILENT ? true : undefined),
        10_000,
      );
      expect(await hears()).toBeLessThan(SILENT);
    };
    const keyUpSilentHeldAudible = async () => {
      await silentWithKeyUp();
      xdotool(["keydown", PTT_KEY]);
      try {
        expect(await hears()).toBeGreaterThan(AUDIBLE);
      } finally {
        xdotool(["keyup", PTT_KEY]);
      }
      await waitFor(
        "silence again after the key is released",
        async () => ((await aliceHearsClient(alicePage, demoIdentity(), 1000)) < SILENT ? true : undefined),
        10_000,
      );
    };

    it("silence with the key up, sound while it is held", async () => {
      const { page } = client;
      // Nothing editable has the focus: the key reaches only the watcher.
      await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      await page.evaluate(() => localStorage.setItem("zorvane:settings:pttVk", "86"));
      await openVoiceSettings(page);
      await page.click('[data-testid="ptt-mode-toggle"]');
      await waitFor("push-to-talk on", async () =>
        (await page.$eval('[data-testid="mic-meter-value"]', (e) => e.textContent)) === "100%" ? true : undefined,
      );
      await closeSettings(page);
      await keyUpSilentHeldAudible();
    }, 40_000);

    it("both hold after choosing another microphone while muted and unmuting", async () => {
      const { page } = client;
      await page.click('[data-testid="vw-mute"]');
      await openVoiceSettings(page);
      const other = await waitFor("another microphone in the list", async () =>
        page.$eval('[data-testid="voice-input-device"]', (s) => {
          const select = s as HTMLSelectElement;
          return [...select.options].find((o) => o.value && o.value !== select.value && !o.disabled)?.value;
        }),
      );
      await page.select('[data-testid="voice-input-device"]', other);
      await closeSettings(page);
      await page.click('[data-testid="vw-mute"]'); // the library restarts the microphone now
      await keyUpSilentHeldAudible();
    }, 40_000);

    it("both hold after the media library's own full reconnect", async () => {
      await mediaServerAsksToReconnect(client.page, demoIdentity());
      await saveScreenshot(client.page, "voice-after-library-reconnect");
      await keyUpSilentHeldAudible();
    }, 60_000);

    // Each way the call comes back after a loss. The watcher reports only changes, so a key
    // held through it is heard without pressing it again (from a new graph's first sample),
    // and one released meanwhile is not.
    interface Return {
      /** Takes the call away; answers once the call is down, where the key may be released. */
      lose(): Promise<void>;
      /** Waits for the call to be back. */
      back(): Promise<void>;
      /** A new graph is built on return, which the sent-track watch measures. */
      newGraph: boolean;
    }
    let sessionBefore: string | undefined;
    let frameBefore = 0;
    let lostAt = "";
    const backInNewSession = async () => {
      await waitFor(
        "the client back in a new media session",
        async () => {
          const p = mediaSession(demoIdentity());
          return p && p.sid !== sessionBefore && (p.tracks[0]?.packetsIn ?? 0) > 0 ? true : undefined;
        },
        30_000,
      );
      await waitFor("Voice Connected", async () =>
        (await status(client.page)) === "Voice Connected" ? true : undefined,
      );
    };
    const returns: Record<string, Return> = {
      // The media server removed the client for good: the page tears the call down and joins anew.
      "the page's own reconnect": {
        async lose() {
          media.removeParticipant(demoIdentity());
          await waitFor("the page reconnecting", async () =>
            (await status(client.page)) === "Reconnecting..." ? true : undefined,
          );
        },
        async back() {
          await backInNewSession();
          // This path and no other: the library's own recovery keeps the graph and proves nothing here.
          await waitFor("the page's own reconnect in its log", async () =>
            pageLogSince(client, lostAt).some((e) => e.message === "Auto-reconnect succeeded") ? true : undefined,
          );
        },
        newGraph: true,
      },
      // The library joins again by itself and republishes the microphone on a new sender.
      "the media library's full reconnect": {
        async lose() {
          media.askToReconnect(demoIdentity());
        },
        back: backInNewSession,
        newGraph: true,
      },
      // The chat link blips: the call stays, the page joins the channel at the service again.
      "a blip of the chat link": {
        async lose() {
          for (const c of service.control.connections().filter((c) => c.userId === userId("demo")))
            service.control.fault("reset", { connection: c.id });
        },
        async back() {
          await service.control.waitForFrame("voice_join", { from: frameBefore, timeoutMs: 20_000 });
          expect(mediaSession(demoIdentity())?.sid).toBe(sessionBefore);
        },
        newGraph: false,
      },
    };
    it.each(
      Object.keys(returns).flatMap((way) => [
        [way, "held through it is heard when the call is back, without pressing again", true],
        [way, "released meanwhile is not heard when the call is back", false],
      ]) as [string, string, boolean][],
    )(
      "%s: the key %s",
      async (way, _, heldThrough) => {
        const { page } = client;
        const path = returns[way];
        await silentWithKeyUp();
        xdotool(["keydown", PTT_KEY]);
        try {
          expect(await hears()).toBeGreaterThan(AUDIBLE);
          sessionBefore = mediaSession(demoIdentity())?.sid;
          frameBefore = service.control.frames().length;
          lostAt = new Date().toISOString();
          await watchSentTracks(page);
          await path.lose();
          if (!heldThrough) xdotool(["keyup", PTT_KEY]);
          await path.back();
          if (path.newGraph) {
            const watches = await sentTrackWatches(page);
            if (heldThrough) {
              // Open from the new graph's first sample: sent as soon as the capture is audible.
              const delays = watches.map((w) => w.sentAfterMs);
              expect(delays, "the sent track never audible: the held key was lost").not.toContain(null);
              expect(Math.max(...(delays as number[]))).toBeLessThan(500);
            } else {
              for (const w of watches) {
                expect(w.capturedMs).toBeGreaterThan(1000);
                expect(w.sentPeak).toBeLessThan(SILENT);
              }
            }
          }
          if (heldThrough)
            await waitFor(
              "alice to hear the held key",
              async () => ((await aliceHearsClient(alicePage, demoIdentity(), 1000)) > AUDIBLE ? true : undefined),
              10_000,
            );
          else await silentWithKeyUp();
        } finally {
          xdotool(["keyup", PTT_KEY]);
          await unwatchSentTracks(page);
        }
        await silentWithKeyUp();
      },
      90_000,
    );

    it("both hold after the microphone track restarts", async () => {
      const { page } = client;
      await openVoiceSettings(page);
      // Noise suppression (off now): capture processing is re-applied by restarting the track.
      // Not the echo canceller, which would hold the quiet speech down while it learns.
      await page.$$eval('[data-testid="voice-audio-pane"] .settings-section:last-child .toggle', (t) =>
        (t[1] as HTMLElement).click(),
      );
      await closeSettings(page);
      await keyUpSilentHeldAudible();
      await openVoiceSettings(page);
      await page.$$eval('[data-testid="voice-audio-pane"] .settings-section:last-child .toggle', (t) =>
        (t[1] as HTMLElement).click(),
      );
      await page.click('[data-testid="ptt-mode-toggle"]');
      await closeSettings(page);
      expect(await hears()).toBeGreaterThan(AUDIBLE); // voice activity again
    }, 60_000);
  });

  describe("what alice hears of the client with voice activity", () => {
    const slider = '[data-testid="mic-meter-threshold"]';
    const ownRow = () => `.voice-user-item[data-voice-uid="${userId("demo")}"]`;
    /** The loudest level alice hears over the window, and whether the client's own light lit meanwhile. */
    const hearsAndLights = async () => {
      const { page } = client;
      const lit = page.evaluate(async (row) => {
        let seen = false;
        const until = performance.now() + 4500;
        while (performance.now() < until) {
          await new Promise((r) => setTimeout(r, 20));
          seen ||= document.querySelector(row)?.classList.contains("speaking") ?? false;
        }
        return seen;
      }, ownRow());
      return { level: await aliceHearsClient(alicePage, demoIdentity()), lit: await lit };
    };
    const setSensitivity = async (keys: string[]) => {
      const { page } = client;
      await openVoiceSettings(page);
      await page.focus(slider);
      for (const key of keys) await page.keyboard.press(key as "End");
      const now = await page.$eval(slider, (e) => Number(e.getAttribute("aria-valuenow")));
      await closeSettings(page);
      return now;
    };

    // The least sensitivity holds back the quiet speech itself, not only the fixture's silent pauses.
    it("silence and a dark light with the least sensitivity, sound once it is raised", async () => {
      const { page } = client;
      await openVoiceSettings(page);
      const before = await page.$eval(slider, (e) => Number(e.getAttribute("aria-valuenow")));
      await closeSettings(page);
      const steps = Array.from({ length: 100 - before }, () => "ArrowDown");
      try {
        expect(await setSensitivity(["End"])).toBe(0);
        // What was sent before still plays out of the far end's jitter buffer for a moment.
        await waitFor(
          "silence at alice",
          async () => ((await aliceHearsClient(alicePage, demoIdentity(), 1000)) < SILENT ? true : undefined),
          10_000,
        );
        const closed = await hearsAndLights();
        expect(closed.level).toBeLessThan(SILENT);
        expect(closed.lit).toBe(false);
        // The library's republish puts a new sender up: the shut gate holds on it too.
        await mediaServerAsksToReconnect(page, demoIdentity());
        expect(await aliceHearsClient(alicePage, demoIdentity())).toBeLessThan(SILENT);
      } finally {
        expect(await setSensitivity(["Home", ...steps])).toBe(before);
      }
      const open = await hearsAndLights();
      expect(open.level).toBeGreaterThan(AUDIBLE);
      expect(open.lit).toBe(true);
    }, 40_000);
  });

  describe("what alice hears of the client as it joins", () => {
    const levels = () => alicePage.evaluate(() => (window as unknown as { levels: Record<string, unknown> }).levels);
    /** Leaves, joins again, and answers the loudest level alice heard of the new track in its first `ms`. */
    const rejoinAndListen = async (ms: number): Promise<number> => {
      const { page } = client;
      const id = demoIdentity();
      const from = alice.frames.length;
      await page.click('[data-testid="vw-disconnect"]');
      await alice.next("voice_leave", from);
      await alicePage.evaluate((i) => delete (window as unknown as { levels: Record<string, unknown> }).levels[i], id);
      await page.click(`.channel-item.voice[data-channel-id="${lounge()}"]`);
      await waitFor("the client's new track at alice", async () => ((await levels())[id] ? true : undefined), 30_000);
      await new Promise((r) => setTimeout(r, ms));
      return alicePage.evaluate(
        (i) => (window as unknown as { levels: Record<string, { peak: number }> }).levels[i].peak,
        id,
      );
    };
    const togglePtt = async () => {
      await openVoiceSettings(client.page);
      await client.page.click('[data-testid="ptt-mode-toggle"]');
      await closeSettings(client.page);
    };

    // Every join builds a new graph and publishes a new track: neither may let the key-up microphone through.
    it("with push-to-talk and the key up, nothing over several joins", async () => {
      await togglePtt();
      try {
        const heard: number[] = [];
        for (let i = 0; i < 5; i++) heard.push(await rejoinAndListen(2000));
        expect(heard.filter((level) => level >= SILENT)).toEqual([]);
      } finally {
        await togglePtt();
      }
    }, 90_000);

    it("a saved microphone that is gone at join gives way to the default, which alice hears", async () => {
      await client.page.evaluate(() =>
        localStorage.setItem("zorvane:settings:audioInputDevice", JSON.stringify("unplugged-microphone")),
      );
      try {
        expect(await rejoinAndListen(4500)).toBeGreaterThan(AUDIBLE);
        expect(await status(client.page)).toBe("Voice Connected");
      } finally {
        await client.page.evaluate(() => localStorage.removeItem("zorvane:settings:audioInputDevice"));
      }
    }, 60_000);
  });

  it('"Default" chosen while muted keeps the client muted for alice; unmuted, she hears it', async () => {
    const { page } = client;
    const id = demoIdentity();
    const unmutes = () =>
      alicePage.evaluate(
        (i) =>
          (window as unknown as { events: { type: string; identity?: string }[] }).events.filter(
            (e) => e.type === "trackUnmuted" && e.identity === i,
          ).length,
        id,
      );
    await page.click('[data-testid="vw-mute"]');
    await waitFor("silence at alice", async () =>
      (await aliceHearsClient(alicePage, id, 1000)) < SILENT ? true : undefined,
    );
    const before = await unmutes();
    await openVoiceSettings(page);
    await page.select('[data-testid="voice-input-device"]', "");
    await closeSettings(page);
    expect(await aliceHearsClient(alicePage, id, 3000)).toBeLessThan(SILENT);
    expect(await unmutes()).toBe(before);
    expect(await page.$eval('[data-testid="vw-mute"]', (e) => e.getAttribute("aria-pressed"))).toBe("true");
    await page.click('[data-testid="vw-mute"]');
    await waitFor(
      "alice hearing the client on the default microphone",
      async () => ((await aliceHearsClient(alicePage, id, 1500)) > AUDIBLE ? true : undefined),
      15_000,
    );
  }, 40_000);

  it("closing Settings during a microphone test ends its capture, and alice hears the client again", async () => {
    const { page } = client;
    await page.evaluate(() => {
      const captured: MediaStreamTrack[] = [];
      const media = navigator.mediaDevices;
      const original = media.getUserMedia.bind(media);
      media.getUserMedia = async (c) => {
        const stream = await original(c);
        captured.push(...stream.getTracks());
        return stream;
      };
      (window as unknown as { captured: MediaStreamTrack[] }).captured = captured;
    });
    await openVoiceSettings(page);
    await page.click('[data-testid="mic-test-record"]');
    await waitFor("the test muting the client for alice", async () =>
      (await aliceHearsClient(alicePage, demoIdentity())) < SILENT ? true : undefined,
    );
    const shot = await saveScreenshot(page, "voice-audio-pane-mic-test");
    expect(shot).toBeTruthy();
    await closeSettings(page);
    const live = () =>
      page.evaluate(() => (window as unknown as { captured: MediaStreamTrack[] }).captured.map((t) => t.readyState));
    await waitFor("every capture of the pane ended", async () => {
      const states = await live();
      return states.length >= 2 && states.every((s) => s === "ended") ? true : undefined;
    });
    // The room's track is unmuted as the pane closes; on a loaded machine its sound takes a while to reach alice.
    await waitFor(
      "alice hearing the client again",
      async () => ((await aliceHearsClient(alicePage, demoIdentity(), 1500)) > AUDIBLE ? true : undefined),
      15_000,
    );
  }, 40_000);

  it("alice's camera shows as a tile in the client's video grid", async () => {
    const { page } = client;
    await alicePage.evaluate(() => (window as unknown as { publishCamera(): Promise<void> }).publishCamera());
    alice.send("voice_camera", { enabled: true });
    const aliceRow = `.voice-user-item[data-voice-uid="${userId("alice")}"]`;
    const slotShown = () => page.$eval('[data-testid="video-grid-slot"]', (e) => (e as HTMLElement).style.display);
    await waitFor("alice's camera in the sidebar", async () =>
      (await page.$(`${aliceRow} svg[data-icon="camera"]`)) ? true : undefined,
    );
    await page.click(aliceRow);
    await waitFor("the grid", async () => ((await slotShown()) === "" ? true : undefined));
    const tile = '[data-testid="video-grid"] .video-cell';
    // What the tile held at the last look, for the failure's message.
    let seen = "no tile";
    await waitFor(
      "alice's camera playing in her tile",
      async () => {
        const v = await page
          .$eval(`${tile} video`, (e) => {
            const video = e as HTMLVideoElement;
            const track = (video.srcObject as MediaStream | null)?.getVideoTracks()[0];
            return {
              width: video.videoWidth,
              ready: video.readyState,
              track: track ? `${track.readyState}, muted ${track.muted}` : "none",
            };
          })
          .catch(() => null);
        seen = v ? JSON.stringify(v) : "no video in the tile";
        return v && v.width > 0 && v.ready >= 2 ? true : undefined;
      },
      30_000,
    ).catch((e: unknown) => {
      throw new Error(`${String(e)}; the tile held ${seen}`);
    });
    expect(await page.$$eval(`${tile} .video-username`, (els) => els.map((e) => e.textContent))).toEqual(["alice"]);
    await page.hover(tile);
    const shot = await saveScreenshot(page, "voice-video-grid");
    const widget = await page.$('[data-testid="voice-widget"]');
    await widget!.screenshot({ path: join(dirname(shot), "voice-widget.png") });

    await alicePage.evaluate(() => (window as unknown as { unpublishCamera(): Promise<void> }).unpublishCamera());
    alice.send("voice_camera", { enabled: false });
    await waitFor("the chat back once the camera is off", async () =>
      (await slotShown()) === "none" ? true : undefined,
    );
  });

  it("leaving sends one voice_leave and frees the room", async () => {
    const { page } = client;
    const from = alice.frames.length;
    await page.click('[data-testid="vw-disconnect"]');
    await alice.next("voice_leave", from);
    await waitFor("the client gone from the room", async () => {
      const room = media.rooms().find((r) => r.name === `channel-${lounge()}`);
      return room && !room.participants.some((p) => p.identity === demoIdentity()) ? true : undefined;
    });
    await new Promise((r) => setTimeout(r, 1000));
    expect(alice.frames.slice(from).filter((f) => f.type === "voice_leave")).toHaveLength(1);
    expect(await page.$eval('[data-testid="voice-widget"]', (e) => e.classList.contains("visible"))).toBe(false);
  });

  it("joins through the voice relay when the service gives only its relative path, and hears alice", async () => {
    const { page } = client;
    service.control.offerDirectMediaUrl(false);
    try {
      const from = service.control.mediaForwards().length;
      await page.click(`.channel-item.voice[data-channel-id="${lounge()}"]`);
      await waitFor(
        "Voice Connected through the relay",
        async () => ((await status(page)) === "Voice Connected" ? true : undefined),
        30_000,
      );
      // The signalling arrived on the service's TLS port, carried there by the client's relay.
      expect(service.control.mediaForwards().slice(from)).toContainEqual({ kind: "upgrade", path: "/livekit/rtc" });
      await waitFor(
        "the client to hear alice through the relayed join",
        async () => ((await clientHears(page, 1200)) > 0.02 ? true : undefined),
        30_000,
      );
      const leaves = alice.frames.length;
      await page.click('[data-testid="vw-disconnect"]');
      await alice.next("voice_leave", leaves);
    } finally {
      service.control.offerDirectMediaUrl(true);
      alice.close();
    }
  });
});

describe("when the service restarts during a call", () => {
  it("the call goes on: the client joins the channel at the new service and stays in the media room", async () => {
    const { page } = client;
    await page.click(`.channel-item.voice[data-channel-id="${lounge()}"]`);
    await waitFor("Voice Connected", async () => ((await status(page)) === "Voice Connected" ? true : undefined));
    const kept = service.snapshot();
    const port = service.port;
    await service.stop();
    service = await startService({ resume: kept, port, controlPort: null, media });
    await service.control.waitForConnections(1, { authenticated: true, timeoutMs: 30_000 });
    // The new service replays the leave the old one recorded as the connection dropped: the
    // media room still lives, so the client joins the channel again instead of ending the call.
    await service.control.waitForFrame("voice_join", { timeoutMs: 20_000 });
    const inRoom = () =>
      media
        .rooms()
        .find((r) => r.name === `channel-${lounge()}`)
        ?.participants.some((p) => p.identity === demoIdentityOf()) ?? false;
    await waitFor("the own voice user again", async () =>
      (await page.$(`.voice-user-item[data-voice-uid="${userId("demo")}"]`)) ? true : undefined,
    );
    // The signalling went through the old service too: the media room may be joined afresh meanwhile.
    await waitFor("Voice Connected", async () => ((await status(page)) === "Voice Connected" ? true : undefined));
    await waitFor("the client in the media room", async () => (inRoom() ? true : undefined));
    expect(await toasts(page)).not.toContainEqual(expect.stringContaining("Voice connection lost"));
    await saveScreenshot(page, "voice-through-service-restart");
    const from = service.control.frames().length;
    await page.click('[data-testid="vw-disconnect"]');
    await service.control.waitForFrame("voice_leave", { from });
    await waitFor("the client out of the media room", async () => (inRoom() ? undefined : true));
  }, 60_000);
});
