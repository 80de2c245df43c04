// Participants of a media room in Debian's Chromium: each page runs livekit-client,
// publishes the fake capture device (playing a tone file) and measures what it hears.
import { execFileSync } from "node:child_process";
import { createHash, X509Certificate } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import puppeteer, { type Browser, type Page } from "puppeteer-core";

const require = createRequire(import.meta.url);
export const CHROMIUM = process.env.ZORVANE_CHROMIUM ?? "/usr/bin/chromium";

const PAGE = `<!doctype html><meta charset="utf-8"><title>participant</title>
<script src="/livekit-client.js"></script>
<script>
const { Room, RoomEvent, Track } = LivekitClient;
window.events = [];
window.levels = {};
window.videos = {};
let room = null;
const note = (type, detail = {}) => window.events.push({ type, ...detail, at: Date.now() });
window.joinRoom = async (url, token) => {
  room = new Room();
  room
    .on(RoomEvent.ParticipantConnected, (p) => note("participantConnected", { identity: p.identity }))
    .on(RoomEvent.ParticipantDisconnected, (p) => note("participantDisconnected", { identity: p.identity }))
    .on(RoomEvent.TrackMuted, (pub, p) => note("trackMuted", { identity: p.identity }))
    .on(RoomEvent.TrackUnmuted, (pub, p) => note("trackUnmuted", { identity: p.identity }))
    .on(RoomEvent.ActiveSpeakersChanged, (speakers) => note("speakers", { identities: speakers.map((s) => s.identity) }))
    .on(RoomEvent.Disconnected, () => note("disconnected"))
    .on(RoomEvent.TrackUnpublished, (pub, p) => note("trackUnpublished", { identity: p.identity, kind: pub.kind }))
    .on(RoomEvent.TrackSubscribed, (track, pub, p) => {
      note("trackSubscribed", { identity: p.identity, kind: track.kind });
      if (track.kind === Track.Kind.Video) {
        const video = track.attach();
        video.muted = true;
        document.body.append(video);
        window.videos[p.identity] = video;
        return;
      }
      // Chromium hands remote WebRTC audio to Web Audio only while an element plays it.
      const element = track.attach();
      element.muted = true;
      document.body.append(element);
      const context = new AudioContext();
      const analyser = context.createAnalyser();
      context.createMediaStreamSource(new MediaStream([track.mediaStreamTrack])).connect(analyser);
      const samples = new Float32Array(analyser.fftSize);
      const entry = (window.levels[p.identity] = { peak: 0, last: 0, heardAt: 0 });
      setInterval(() => {
        analyser.getFloatTimeDomainData(samples);
        let sum = 0;
        for (const s of samples) sum += s * s;
        entry.last = Math.sqrt(sum / samples.length);
        entry.peak = Math.max(entry.peak, entry.last);
        if (!entry.heardAt && entry.last > 0.02) entry.heardAt = Date.now();
      }, 10);
    });
  window.joinStartedAt = Date.now();
  await room.connect(url, token);
  window.connectedAt = Date.now();
  await room.localParticipant.setMicrophoneEnabled(true);
  note("joined", { sid: room.localParticipant.sid });
};
window.tryJoin = async (url, token) => {
  try {
    await window.joinRoom(url, token);
    return "joined";
  } catch (error) {
    return String(error && error.message ? error.message : error);
  }
};
window.setMuted = (muted) => room.localParticipant.setMicrophoneEnabled(!muted);
window.publishCamera = () => room.localParticipant.setCameraEnabled(true).then(() => undefined);
window.unpublishCamera = async () => {
  const publication = room.localParticipant.getTrackPublication(Track.Source.Camera);
  if (publication && publication.track) await room.localParticipant.unpublishTrack(publication.track);
};
/** The decoded size of the video received from the identity, 0 x 0 until a frame shows. */
window.videoSize = (identity) => {
  const video = window.videos[identity];
  return video && video.isConnected ? [video.videoWidth, video.videoHeight] : [0, 0];
};
window.setAudioSubscribed = (subscribed) => {
  for (const p of room.remoteParticipants.values())
    for (const pub of p.audioTrackPublications.values()) pub.setSubscribed(subscribed);
};
window.leaveRoom = () => room.disconnect();
window.remoteCount = () => (room ? room.remoteParticipants.size : 0);
</script>`;

export interface Participants {
  browser: Browser;
  /** A fresh page joined to nothing yet. */
  page(): Promise<Page>;
  close(): Promise<void>;
}

export interface ParticipantsOptions {
  /** A certificate (PEM) the browser accepts by its key, as a client that pinned it would. */
  trust?: string;
  /** What the participants' microphone plays (a 48 kHz WAV) in place of the tone. */
  audioFile?: string;
}

function spkiHash(pem: string): string {
  const spki = new X509Certificate(pem).publicKey.export({ type: "spki", format: "der" });
  return createHash("sha256").update(spki).digest("base64");
}

/** Chromium with the fake microphone playing a tone, and a loopback page that holds livekit-client. */
export async function launchParticipants(options: ParticipantsOptions = {}): Promise<Participants> {
  const dir = mkdtempSync(join(tmpdir(), "media-participants-"));
  const tone = join(dir, "tone.wav");
  // Half a second of tone, half a second of silence: speech-like on and off.
  execFileSync("sox", [
    "-n",
    "-r",
    "48000",
    "-c",
    "1",
    "-b",
    "16",
    tone,
    "synth",
    "0.5",
    "sine",
    "440",
    "vol",
    "0.5",
    "pad",
    "0",
    "0.5",
    "repeat",
    "5",
  ]);
  // From this package, or from the folder a bundled benchmark runs in.
  const main = require.resolve("livekit-client", {
    paths: [import.meta.dirname ?? ".", join(process.cwd(), "tests/service")],
  });
  const library = readFileSync(join(dirname(main), "livekit-client.umd.js"));
  const pages: Server = createServer((request, response) => {
    if (request.url === "/livekit-client.js") {
      response.writeHead(200, { "Content-Type": "text/javascript" });
      response.end(library);
      return;
    }
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end(PAGE);
  });
  const port = await new Promise<number>((resolve) =>
    pages.listen(0, "127.0.0.1", () => resolve((pages.address() as { port: number }).port)),
  );
  const origin = `http://127.0.0.1:${port}`;
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: join(dir, "profile"),
    args: [
      "--no-sandbox",
      "--use-fake-device-for-media-stream",
      `--use-file-for-fake-audio-capture=${options.audioFile ?? tone}`,
      "--autoplay-policy=no-user-gesture-required",
      ...(options.trust ? [`--ignore-certificate-errors-spki-list=${spkiHash(options.trust)}`] : []),
    ],
  });
  await browser.defaultBrowserContext().overridePermissions(origin, ["microphone", "camera"]);
  return {
    browser,
    async page() {
      const page = await browser.newPage();
      await page.goto(origin);
      return page;
    },
    async close() {
      await browser.close().catch(() => undefined);
      await new Promise<void>((resolve) => pages.close(() => resolve()));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
