// Mouth to ear, stage by stage, for the voice benchmark. Every page gets one
// detector context (ONSET_DETECTOR) that notes the onsets of loud clicks on the
// tracks it watches, to the sample: a tap's onset is the context frame of its
// first loud sample, placed on the wall clock by the smallest lag seen recently
// between the context's clock and the page's, so the render bursts of the
// engine's audio device (up to tens of ms here) do not blur the figures. Taps in
// one page share a context, so their differences carry no detector delay at all.
import type { Page } from "puppeteer-core";
import { median } from "./baseline";

/** Installed into a page: `window.__onsets.watch(name, track, level)`, `.onsets(name)`, `.unwatch(name)`. */
export const ONSET_DETECTOR = `
window.__onsets ??= (() => {
  const ctx = new AudioContext();
  const rate = ctx.sampleRate;
  const SIZE = 8192;
  const QUIET_BEFORE = 0.3 * rate;
  const taps = new Map();
  const lags = [];
  let lastFrame = Math.round(ctx.currentTime * rate);
  const poll = () => {
    const frame = Math.round(ctx.currentTime * rate);
    const now = performance.timeOrigin + performance.now();
    lags.push(now - (frame / rate) * 1000);
    if (lags.length > 250) lags.shift();
    const fresh = Math.min(SIZE, frame - lastFrame);
    lastFrame = frame;
    if (fresh <= 0) return;
    let offset = Infinity;
    for (const lag of lags) offset = Math.min(offset, lag);
    for (const tap of taps.values()) {
      tap.analyser.getFloatTimeDomainData(tap.samples);
      for (let i = SIZE - fresh; i < SIZE; i++) {
        if (Math.abs(tap.samples[i]) < tap.level) continue;
        const at = frame - (SIZE - i);
        if (at - tap.lastLoud > QUIET_BEFORE) tap.onsets.push((at / rate) * 1000 + offset);
        tap.lastLoud = at;
      }
    }
  };
  setInterval(poll, 2);
  return {
    watch(name, track, level) {
      this.unwatch(name);
      // Chromium hands remote WebRTC audio to Web Audio only while an element plays it.
      const element = new Audio();
      element.muted = true;
      element.srcObject = new MediaStream([track]);
      element.play().catch(() => undefined);
      const source = ctx.createMediaStreamSource(new MediaStream([track]));
      const analyser = ctx.createAnalyser();
      analyser.fftSize = SIZE;
      source.connect(analyser);
      taps.set(name, { element, source, analyser, level, samples: new Float32Array(SIZE), lastLoud: -Infinity, onsets: [] });
    },
    unwatch(name) {
      const tap = taps.get(name);
      if (!tap) return;
      tap.source.disconnect();
      tap.element.srcObject = null;
      taps.delete(name);
    },
    onsets: (name) => taps.get(name)?.onsets.slice() ?? [],
  };
})();`;

export type OnsetWindow = Window & {
  __onsets: {
    watch(name: string, track: MediaStreamTrack, level: number): void;
    unwatch(name: string): void;
    onsets(name: string): number[];
  };
};

export const onsetsOf = (page: Page, name: string) =>
  page.evaluate((n) => (window as unknown as OnsetWindow).__onsets.onsets(n), name);

/** For each mouth onset, the delay to the first onset of `later` within 500 ms (NaN when none). */
export function delays(mouth: number[], later: number[]): number[] {
  return mouth.map((m) => {
    const t = later.find((x) => x >= m - 2 && x < m + 500);
    return t === undefined ? NaN : t - m;
  });
}

/** Median of the finite values, and how many there were. */
export function medianOf(values: number[]): { ms: number; n: number } {
  const finite = values.filter(Number.isFinite);
  return { ms: finite.length ? median(finite) : NaN, n: finite.length };
}

/**
 * A bare peer connection from a track of one page to another page, signalled
 * here with the whole SDP (loopback host candidates): no media server, no
 * library. The receiving page watches the track under `name`.
 */
export async function bareConnection(
  from: Page,
  pickTrack: string,
  to: Page,
  name: string,
  level: number,
): Promise<void> {
  const offer = await from.evaluate(
    async (n, pick) => {
      const w = window as unknown as { __bare?: Record<string, RTCPeerConnection> };
      const track = (0, eval)(pick) as MediaStreamTrack;
      const pc = new RTCPeerConnection();
      (w.__bare ??= {})[n] = pc;
      pc.addTrack(track, new MediaStream([track]));
      await pc.setLocalDescription();
      await new Promise<void>((resolve) => {
        if (pc.iceGatheringState === "complete") return resolve();
        pc.addEventListener("icegatheringstatechange", () => pc.iceGatheringState === "complete" && resolve());
      });
      return pc.localDescription!.sdp;
    },
    name,
    pickTrack,
  );
  const answer = await to.evaluate(
    async (n, sdp, lvl) => {
      const w = window as unknown as OnsetWindow & { __bare?: Record<string, RTCPeerConnection> };
      const pc = new RTCPeerConnection();
      (w.__bare ??= {})[n] = pc;
      pc.ontrack = (e) => w.__onsets.watch(n, e.track, lvl);
      await pc.setRemoteDescription({ type: "offer", sdp });
      await pc.setLocalDescription();
      await new Promise<void>((resolve) => {
        if (pc.iceGatheringState === "complete") return resolve();
        pc.addEventListener("icegatheringstatechange", () => pc.iceGatheringState === "complete" && resolve());
      });
      return pc.localDescription!.sdp;
    },
    name,
    offer,
    level,
  );
  await from.evaluate(
    async (n, sdp) => {
      const w = window as unknown as { __bare: Record<string, RTCPeerConnection> };
      await w.__bare[n].setRemoteDescription({ type: "answer", sdp });
    },
    name,
    answer,
  );
}

/** Closes the bare connections of both pages and stops watching what they carried. */
export async function closeBare(pages: Page[]): Promise<void> {
  for (const page of pages)
    await page.evaluate(() => {
      const w = window as unknown as OnsetWindow & { __bare?: Record<string, RTCPeerConnection> };
      for (const [n, pc] of Object.entries(w.__bare ?? {})) {
        pc.close();
        w.__onsets.unwatch(n);
      }
      w.__bare = {};
    });
}

/** Jitter-buffer delay per emitted sample (ms) of a page's receiver, and the target it aimed at. */
export interface JitterReading {
  delay: number;
  target: number;
  emitted: number;
}

/** Reads the inbound audio stats of a receiver the page picks with `pickReceiver`. */
export const jitterOf = (page: Page, pickReceiver: string) =>
  page.evaluate(async (pick) => {
    const receiver = (0, eval)(pick) as RTCRtpReceiver | undefined;
    const reading = { delay: 0, target: 0, emitted: 0 };
    const stats = await receiver?.getStats();
    stats?.forEach(
      (r: {
        type: string;
        kind?: string;
        jitterBufferDelay?: number;
        jitterBufferTargetDelay?: number;
        jitterBufferEmittedCount?: number;
      }) => {
        if (r.type !== "inbound-rtp" || r.kind !== "audio") return;
        reading.delay += r.jitterBufferDelay ?? 0;
        reading.target += r.jitterBufferTargetDelay ?? 0;
        reading.emitted += r.jitterBufferEmittedCount ?? 0;
      },
    );
    return reading;
  }, pickReceiver);

/** The jitter buffer's mean delay and target (ms) between two readings. */
export function jitterBetween(before: JitterReading, after: JitterReading): { delay: number; target: number } {
  const emitted = Math.max(1, after.emitted - before.emitted);
  return {
    delay: (1000 * (after.delay - before.delay)) / emitted,
    target: (1000 * (after.target - before.target)) / emitted,
  };
}

/** What the benchmark reads in the client's page, installed before the join. */
export type ClientTaps = Window & {
  __pcs: RTCPeerConnection[];
  __micTaps: {
    /** The microphone as captured, before anything of ours. */
    capture(): MediaStreamTrack | undefined;
    /** What the microphone's sender carries: the capture graph's output. */
    sent(): MediaStreamTrack | undefined;
    /** The noise suppressor's output track while it runs (whether the graph reads the track or the node). */
    suppressed(): MediaStreamTrack | undefined;
  };
};

/** Runs in the client's page: notes every capture and every stream node, so the stages can be told apart. */
export function installClientTaps(): void {
  const w = window as unknown as ClientTaps;
  const captures: MediaStreamTrack[] = [];
  const sources: { ctx: BaseAudioContext; track: MediaStreamTrack }[] = [];
  const destinations: { ctx: BaseAudioContext; track: MediaStreamTrack }[] = [];
  const media = navigator.mediaDevices;
  const getUserMedia = media.getUserMedia.bind(media);
  media.getUserMedia = async (constraints) => {
    const stream = await getUserMedia(constraints);
    captures.push(...stream.getAudioTracks());
    return stream;
  };
  const worklets: { ctx: BaseAudioContext; name: string }[] = [];
  const Worklet = window.AudioWorkletNode;
  window.AudioWorkletNode = class extends Worklet {
    constructor(ctx: BaseAudioContext, name: string, options?: AudioWorkletNodeOptions) {
      super(ctx, name, options);
      worklets.push({ ctx, name });
    }
  };
  const proto = AudioContext.prototype;
  const createSource = proto.createMediaStreamSource;
  proto.createMediaStreamSource = function (this: AudioContext, stream: MediaStream) {
    const node = createSource.call(this, stream);
    sources.push({ ctx: this, track: stream.getAudioTracks()[0] });
    return node;
  };
  const createDestination = proto.createMediaStreamDestination;
  proto.createMediaStreamDestination = function (this: AudioContext) {
    const node = createDestination.call(this);
    destinations.push({ ctx: this, track: node.stream.getAudioTracks()[0] });
    return node;
  };
  const sent = () =>
    w.__pcs.flatMap((pc) => pc.getSenders()).find((s) => s.track?.kind === "audio")?.track ?? undefined;
  w.__micTaps = {
    capture: () => captures.filter((t) => t.readyState === "live").at(-1),
    sent,
    suppressed() {
      const out = sent();
      const graph = destinations.find((d) => d.track === out)?.ctx;
      if (!graph) return undefined;
      // The graph reads a track that is no capture: a suppressor's, from a context of its own.
      const input = sources.filter((s) => s.ctx === graph).at(-1)?.track;
      if (input && !captures.includes(input)) return input;
      // The graph reads a suppressor's node in its context: the suppressor's own output is the other destination.
      if (!worklets.some((n) => n.ctx === graph && n.name === "rnnoise-processor")) return undefined;
      return destinations.filter((d) => d.ctx === graph && d.track !== out).at(-1)?.track;
    },
  };
}

type Median = { ms: number; n: number };

export interface MouthToEar {
  /** Onsets at the microphone while measuring. */
  clicks: number;
  /** Capture to the output of a bare Web Audio hop (source -> destination) in the client: the engine's floor for any graph. */
  hop: Median;
  /** Capture to the noise suppressor's output, when it runs. */
  processed: Median | null;
  /** Capture to the track the sender carries. */
  sent: Median;
  /** Capture to alice over a bare peer connection from the client's capture: the baseline. */
  bare: Median;
  /** Capture to alice over a bare peer connection carrying the sent track: our pipeline without the media server. */
  bareSent: Median;
  /** Capture to alice through the media server: the call. */
  call: Median;
  /** Per click, call / bare. */
  ratio: Median;
  jitter: Record<"call" | "bare" | "bareSent", { delay: number; target: number }>;
}

/**
 * Measures the stages of mouth to ear while the client is in the call with
 * alice: the client's capture, its noise suppressor's output, its sent track
 * and a bare Web Audio hop as a floor (one context in the client), and at alice
 * the call's track beside two bare peer connections from the client, one with
 * the capture and one with the sent track, all hearing the same clicks.
 */
export async function measureMouthToEar(
  client: Page,
  alice: Page,
  o: { clicks: number; level: number; callTrack: string; callReceiver: string; timeoutMs: number },
): Promise<MouthToEar> {
  await client.evaluate(ONSET_DETECTOR);
  await alice.evaluate(ONSET_DETECTOR);
  const processed = await client.evaluate((level) => {
    const w = window as unknown as OnsetWindow & ClientTaps & { __hop?: AudioContext };
    const capture = w.__micTaps.capture();
    const sent = w.__micTaps.sent();
    const suppressed = w.__micTaps.suppressed();
    if (!capture || !sent) throw new Error("no captured or no sent microphone track");
    w.__onsets.watch("capture", capture, level);
    w.__onsets.watch("sent", sent, level);
    const hop = (w.__hop = new AudioContext({ sampleRate: 48000 }));
    const out = hop.createMediaStreamDestination();
    hop.createMediaStreamSource(new MediaStream([capture])).connect(out);
    w.__onsets.watch("hop", out.stream.getAudioTracks()[0], level);
    if (suppressed) w.__onsets.watch("processed", suppressed, level);
    return !!suppressed;
  }, o.level);
  await alice.evaluate(
    (pick, level) => (window as unknown as OnsetWindow).__onsets.watch("call", (0, eval)(pick), level),
    o.callTrack,
    o.level,
  );
  await bareConnection(client, "window.__micTaps.capture()", alice, "bare", o.level);
  await bareConnection(client, "window.__micTaps.sent()", alice, "bareSent", o.level);
  const receivers = {
    call: o.callReceiver,
    bare: "window.__bare.bare.getReceivers()[0]",
    bareSent: "window.__bare.bareSent.getReceivers()[0]",
  };
  const readJitter = async () => ({
    call: await jitterOf(alice, receivers.call),
    bare: await jitterOf(alice, receivers.bare),
    bareSent: await jitterOf(alice, receivers.bareSent),
  });
  // The first click may come while the bare connections still connect: it counts for nothing.
  const start = Date.now();
  const before = await readJitter();
  const mouthSoFar = async () => (await onsetsOf(client, "capture")).filter((t) => t > start);
  const end = Date.now() + o.timeoutMs;
  while ((await mouthSoFar()).length < o.clicks && Date.now() < end) await new Promise((r) => setTimeout(r, 250));
  await new Promise((r) => setTimeout(r, 600));
  const after = await readJitter();
  const mouth = await mouthSoFar();
  const at = async (page: Page, name: string) => delays(mouth, await onsetsOf(page, name));
  const bare = await at(alice, "bare");
  const call = await at(alice, "call");
  const figures: MouthToEar = {
    clicks: mouth.length,
    hop: medianOf(await at(client, "hop")),
    processed: processed ? medianOf(await at(client, "processed")) : null,
    sent: medianOf(await at(client, "sent")),
    bare: medianOf(bare),
    bareSent: medianOf(await at(alice, "bareSent")),
    call: medianOf(call),
    ratio: medianOf(call.map((c, i) => c / bare[i])),
    jitter: {
      call: jitterBetween(before.call, after.call),
      bare: jitterBetween(before.bare, after.bare),
      bareSent: jitterBetween(before.bareSent, after.bareSent),
    },
  };
  await closeBare([client, alice]);
  await alice.evaluate(() => (window as unknown as OnsetWindow).__onsets.unwatch("call"));
  await client.evaluate(() => {
    const w = window as unknown as OnsetWindow & { __hop?: AudioContext };
    for (const name of ["capture", "sent", "hop", "processed"]) w.__onsets.unwatch(name);
    void w.__hop?.close();
  });
  return figures;
}

const f = (m: Median | null) => (m && Number.isFinite(m.ms) ? `${m.ms.toFixed(1)} ms` : "—");

/** The figures of one measurement, each stage beside the bare connection of the same seconds. */
export function printMouthToEar(label: string, m: MouthToEar): void {
  const share = (a: Median, b: Median) => (a.ms - b.ms).toFixed(1);
  const lines = [
    `mouth to ear, ${label}: medians over ${m.clicks} clicks at the microphone, all stages hearing the same clicks`,
    `  in the client: capture → a bare Web Audio hop ${f(m.hop)}` +
      (m.processed ? `, → the noise suppressor's output ${f(m.processed)}` : "") +
      `, → the sent track ${f(m.sent)} (the capture graph, ${share(m.sent, m.hop)} ms over the bare hop)`,
    `  at alice: over a bare peer connection from the client's capture ${f(m.bare)} (the baseline)`,
    `  at alice: over a bare peer connection from the client's sent track ${f(m.bareSent)} (our pipeline's share ${share(m.bareSent, m.bare)} ms, ratio ${(m.bareSent.ms / m.bare.ms).toFixed(2)})`,
    `  at alice: through the media server, the call ${f(m.call)} (ratio ${(m.call.ms / m.bare.ms).toFixed(2)}, per click ${m.ratio.ms.toFixed(2)}; the media server's share ${share(m.call, m.bareSent)} ms)`,
    `  alice's jitter buffer (delay / target): call ${m.jitter.call.delay.toFixed(1)} / ${m.jitter.call.target.toFixed(1)} ms, bare ${m.jitter.bare.delay.toFixed(1)} / ${m.jitter.bare.target.toFixed(1)} ms, bare with the sent track ${m.jitter.bareSent.delay.toFixed(1)} / ${m.jitter.bareSent.target.toFixed(1)} ms`,
  ];
  for (const line of lines) console.log(line);
}
