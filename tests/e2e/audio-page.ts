// Runs the page's audio engine inside the real client on the engine's fake
// capture device and records what it measures: the capture graph with its
// voice-activity gate, noise suppression on both of its paths, and the
// microphone test. The results land in window.__e2eAudio.
import type { Page } from "puppeteer-core";
import { runInPage } from "./page-modules";

export interface GateEvent {
  /** ms since the capture started */
  at: number;
  active: boolean;
  /** the detector's newest level when the gate changed */
  rms: number;
}

export interface AudioRecord {
  contextStateWithoutGesture: string;
  pipeline: {
    usingWorklet: boolean;
    ctxState: string | null;
    senderGotGraphTrack: boolean;
    gate: GateEvent[];
    levels: number[];
  };
  /** The suppressor's own track, and the capture graph built over it as the sender gets it. */
  suppressors: {
    path: string | null;
    levels: number[];
    sentLevels: number[];
    senderGotGraphTrack: boolean;
    contextAfterTeardown: string | null;
  }[];
  micTest: { levels: number[]; blobSize: number };
  errors: string[];
}

const SCRIPT = (recordMs: number) => `
import { AudioPipeline } from "@web/voice/audio/audio-pipeline";
import { createNoiseSuppressor } from "@web/voice/audio/noise-suppressor";
import { MicTest } from "@web/voice/audio/mic-test";
import { browserAudio } from "@web/voice/audio/web-audio";
import { localMicTrack } from "./in-page/mic-track";

const RECORD_MS = ${recordMs};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The RMS of a track every 50 ms while the recording runs.
function levelsOf(track, ms) {
  const ctx = new AudioContext();
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 2048;
  ctx.createMediaStreamSource(new MediaStream([track])).connect(analyser);
  const buf = new Float32Array(2048);
  const levels = [];
  const timer = setInterval(() => {
    analyser.getFloatTimeDomainData(buf);
    let sum = 0;
    for (const v of buf) sum += v * v;
    levels.push(Math.sqrt(sum / buf.length));
  }, 50);
  return sleep(ms).then(() => {
    clearInterval(timer);
    ctx.close();
    return levels;
  });
}

async function pipelineRun(stream, started) {
  const mic = stream.getAudioTracks()[0];
  const sent = [];
  const track = localMicTrack(mic, sent);
  const pipeline = new AudioPipeline();
  // The media library never replaces this track by itself.
  pipeline.setRoom({
    microphoneTrack: () => track,
    onMicrophoneReplaced: () => () => undefined,
    onMicrophoneSender: () => () => undefined,
  });
  const gate = [];
  pipeline.onVadStateChange = (active) => gate.push({ at: performance.now() - started, active, rms: pipeline.lastVadRms });
  await pipeline.setupAudioPipeline();
  const levels = [];
  const timer = setInterval(() => levels.push(pipeline.lastVadRms), 50);
  await sleep(RECORD_MS);
  clearInterval(timer);
  const result = {
    usingWorklet: pipeline.vadUsingWorklet,
    ctxState: pipeline.ctxState,
    senderGotGraphTrack: sent.length > 0 && sent[0] === pipeline.outputTrack && sent[0] !== mic,
    gate,
    levels,
  };
  pipeline.teardownAudioPipeline();
  return result;
}

async function suppressorRun(stream, forceFallback) {
  const audio = forceFallback ? { ...browserAudio, workletSupported: () => false } : browserAudio;
  const suppressor = createNoiseSuppressor({ audio });
  const mic = stream.getAudioTracks()[0];
  await suppressor.init({ track: mic });
  // The capture graph over the suppressor, as the voice session builds it.
  const sent = [];
  const track = { ...localMicTrack(mic, sent), getProcessor: () => suppressor };
  const pipeline = new AudioPipeline({ audio });
  pipeline.setRoom({
    microphoneTrack: () => track,
    onMicrophoneReplaced: () => () => undefined,
    onMicrophoneSender: () => () => undefined,
  });
  await pipeline.setupAudioPipeline();
  const [levels, sentLevels] = await Promise.all([
    levelsOf(suppressor.processedTrack, 3000),
    levelsOf(pipeline.outputTrack, 3000),
  ]);
  const senderGotGraphTrack = sent.length > 0 && sent[0] === pipeline.outputTrack;
  pipeline.teardownAudioPipeline();
  const contextAfterTeardown = suppressor.output ? suppressor.output.context.state : null;
  const path = suppressor.path;
  await suppressor.destroy();
  return { path, levels, sentLevels, senderGotGraphTrack, contextAfterTeardown };
}

async function micTestRun() {
  const levels = [];
  const test = new MicTest({ onRms: (v) => levels.push(v) });
  await test.start("manual");
  await sleep(3000);
  const blob = await test.stop();
  return { levels, blobSize: blob ? blob.size : 0 };
}

window.__e2eAudio = (async () => {
  const errors = [];
  const probe = new AudioContext();
  await sleep(200);
  const contextStateWithoutGesture = probe.state;
  probe.close();
  const stream = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
  const started = performance.now();
  const guard = (p) => p.catch((e) => { errors.push(String(e && e.stack || e)); return null; });
  const [pipeline, worklet, fallback, micTest] = await Promise.all([
    guard(pipelineRun(stream, started)),
    guard(suppressorRun(stream, false)),
    guard(suppressorRun(stream, true)),
    guard(micTestRun()),
  ]);
  stream.getTracks().forEach((t) => t.stop());
  return { contextStateWithoutGesture, pipeline, suppressors: [worklet, fallback], micTest, errors };
})();
`;

export async function recordAudioEngine(page: Page, recordMs: number): Promise<AudioRecord> {
  await runInPage(page, SCRIPT(recordMs));
  return page.evaluate(() => (window as unknown as { __e2eAudio: Promise<AudioRecord> }).__e2eAudio);
}
