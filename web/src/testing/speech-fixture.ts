// Test fixture: a spoken sentence between two pauses (espeak-ng and sox, run by
// tests/fixtures/speech-fixture.sh), read back as 48 kHz float samples.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const script = join(dirname(fileURLToPath(import.meta.url)), "../../../tests/fixtures/speech-fixture.sh");

/** The pauses around the sentence, in seconds. */
export const FIXTURE_PAUSE_SECONDS = 1.5;

/** Samples of a 16-bit PCM mono WAV file. */
export function readWav16(bytes: Uint8Array): { sampleRate: number; samples: Float32Array } {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let offset = 12;
  let sampleRate = 0;
  while (offset + 8 <= bytes.byteLength) {
    const id = String.fromCharCode(...bytes.subarray(offset, offset + 4));
    const size = view.getUint32(offset + 4, true);
    const body = offset + 8;
    if (id === "fmt ") sampleRate = view.getUint32(body + 4, true);
    if (id === "data") {
      const n = Math.floor(Math.min(size, bytes.byteLength - body) / 2);
      const samples = new Float32Array(n);
      for (let i = 0; i < n; i++) samples[i] = view.getInt16(body + 2 * i, true) / 32768;
      return { sampleRate, samples };
    }
    offset = body + size + (size & 1);
  }
  throw new Error("no data chunk");
}

/** Makes the fixture, optionally with white noise of this amplitude over all of it. */
export function speechFixture(noise?: number): Float32Array {
  const dir = mkdtempSync(join(tmpdir(), "speech-"));
  try {
    const out = join(dir, "speech.wav");
    execFileSync("bash", [script, out, ...(noise === undefined ? [] : [String(noise)])]);
    return readWav16(new Uint8Array(readFileSync(out))).samples;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
