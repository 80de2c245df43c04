// The audio engine on the real engine: the engine's fake capture device plays a
// spoken sentence between pauses, and the page's capture graph, voice-activity
// gate, noise suppression and microphone test run on it.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { recordAudioEngine, type AudioRecord } from "./audio-page";
import { launchClient, type Client } from "./harness";

const fixtureScript = join(dirname(fileURLToPath(import.meta.url)), "../fixtures/speech-fixture.sh");
const THRESHOLD = 0.0048; // the default sensitivity's
const RECORD_MS = 10_000; // longer than the fixture, so it loops once

let client: Client;
let dir: string;
let record: AudioRecord;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "zorvane-audio-"));
  const wav = join(dir, "speech.wav");
  execFileSync("bash", [fixtureScript, wav]);
  client = await launchClient({
    env: {
      QTWEBENGINE_CHROMIUM_FLAGS: `--use-fake-device-for-media-stream --use-file-for-fake-audio-capture=${wav} --disable-gpu`,
    },
  });
  record = await recordAudioEngine(client.page, RECORD_MS);
}, 120_000);

afterAll(async () => {
  await client?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("audio engine in the client", () => {
  it("runs everything it started without an error, and audio contexts start without a gesture", () => {
    expect(record.errors).toEqual([]);
    expect(record.contextStateWithoutGesture).toBe("running");
  });

  it("builds the capture graph and hands its output to the sender", () => {
    const p = record.pipeline;
    expect(p.usingWorklet).toBe(true);
    expect(p.ctxState).toBe("running");
    expect(p.senderGotGraphTrack).toBe(true);
  });

  it("the gate opens for speech and closes in the pauses", () => {
    const { gate, levels } = record.pipeline;
    const closes = gate.filter((g) => !g.active);
    const opens = gate.filter((g) => g.active);
    expect(closes.length).toBeGreaterThan(0);
    expect(opens.length).toBeGreaterThan(0);
    for (const c of closes) expect(c.rms).toBeLessThan(THRESHOLD);
    // The detector sends its gate and its level as separate messages: under load an
    // opening can arrive before the first level (0 = none yet), which tells nothing.
    const measuredOpens = opens.filter((o) => o.rms > 0);
    expect(measuredOpens.length).toBeGreaterThan(0);
    for (const o of measuredOpens) expect(o.rms).toBeGreaterThanOrEqual(THRESHOLD);
    // The level moves with the microphone: silence reads near 0, speech well above the threshold.
    expect(Math.max(...levels)).toBeGreaterThan(0.02);
    expect(Math.min(...levels.filter((l) => l > 0))).toBeLessThan(THRESHOLD);
  });

  it("noise suppression reaches ready in the worklet, and the fallback denoises on the page", () => {
    const [worklet, fallback] = record.suppressors;
    // The worklet path is taken only once the worklet compiled the module and answered "ready".
    expect(worklet.path).toBe("worklet");
    expect(Math.max(...worklet.levels)).toBeGreaterThan(0.01);
    expect(fallback.path).toBe("script-processor");
    expect(Math.max(...fallback.levels)).toBeGreaterThan(0.01);
  });

  it("the capture graph over either suppressor path reads its output in its context and sends the speech", () => {
    for (const run of record.suppressors) {
      expect(run.senderGotGraphTrack).toBe(true);
      expect(Math.max(...run.sentLevels)).toBeGreaterThan(0.01);
      // The graph ran in the suppressor's context: its teardown must not close it.
      expect(run.contextAfterTeardown).toBe("running");
    }
  });

  it("the microphone test reports levels and gives back a recording", () => {
    const { levels, blobSize } = record.micTest;
    expect(levels.length).toBeGreaterThan(50);
    expect(Math.max(...levels)).toBeGreaterThan(Math.min(...levels));
    expect(blobSize).toBeGreaterThan(0);
  });
});
