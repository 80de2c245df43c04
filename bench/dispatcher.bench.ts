// Throughput of the frame dispatcher on chat traffic: 100,000 chat_message frames
// over 50 channels, each channel keeping its window of 500, against a baseline
// loop that only parses the same frames. Then the cost of one message into windows
// that hold 50 and 500 messages: within a burst, and with the windows read between
// messages (as a page rendering each does).
//
// Run from the repository root:
//   web/node_modules/.bin/esbuild bench/dispatcher.bench.ts --bundle --platform=node \
//     --format=esm --outfile=/tmp/dispatcher.bench.mjs && node --expose-gc /tmp/dispatcher.bench.mjs
// (or `npx tsx bench/dispatcher.bench.ts` where tsx is at hand).
import { attachDispatcher, type FrameSource } from "../web/src/link/dispatcher";
import type { ApiClient } from "../web/src/link/api-client";
import { MESSAGE_WINDOW, initialMessagesState, messagesStore } from "../web/src/link/stores/messages";
import { setMinLogLevel } from "../web/src/base/logger";
import { setAuthenticated, setChannels } from "../web/src/link/stores";
import { sized } from "./workload";

const FRAMES = sized(100_000, 1000);
const CHANNELS = 50;
const ROUNDS = sized(5, 1);
// Messages a channel gets after its window is filled, for the cost of one.
const MORE = sized(20, 2);

const gc = (globalThis as { gc?: () => void }).gc;

function makeFrames(from = 1, count = FRAMES): string[] {
  const frames: string[] = [];
  for (let i = from; i < from + count; i++) {
    const channelId = (i % CHANNELS) + 1;
    frames.push(
      JSON.stringify({
        type: "chat_message",
        seq: i,
        payload: {
          id: i,
          channel_id: channelId,
          user: { id: 1000 + (i % 17), username: `user${i % 17}`, avatar: null },
          content: `message number ${i} in channel ${channelId}, with a little text to carry`,
          reply_to: null,
          attachments: [],
          timestamp: new Date(1_700_000_000_000 + i * 1000).toISOString(),
        },
      }),
    );
  }
  return frames;
}

type Listener = (payload: unknown, id?: string) => void;

/** Parses like the WebSocket client and hands the frame to its listener when given one. */
function run(frames: readonly string[], listeners: Map<string, Listener> | null): number {
  const start = performance.now();
  let valid = 0;
  for (const text of frames) {
    const frame = JSON.parse(text) as { type?: string; payload?: unknown; id?: string };
    if (!frame.type || frame.payload === undefined) continue;
    valid++;
    listeners?.get(frame.type)?.(frame.payload, frame.id);
  }
  if (valid !== frames.length) throw new Error("frames lost");
  return performance.now() - start;
}

/** µs for one message into windows holding `held` each; `readEach`: the windows are read between messages. */
function perMessage(listeners: Map<string, Listener>, held: number, readEach: boolean): number {
  const fill = makeFrames(1, held * CHANNELS);
  const more = makeFrames(held * CHANNELS + 1, MORE * CHANNELS);
  const times: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    messagesStore.setState(() => initialMessagesState());
    run(fill, listeners);
    messagesStore.getState(); // a page has seen the filled windows
    const start = performance.now();
    for (const text of more) {
      const frame = JSON.parse(text) as { type: string; payload: unknown };
      listeners.get(frame.type)?.(frame.payload);
      if (readEach) messagesStore.getState();
    }
    times.push(((performance.now() - start) * 1000) / more.length);
  }
  return median(times);
}

function heapMiB(): number {
  gc?.();
  return process.memoryUsage().heapUsed / 1048576;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main(): Promise<void> {
  setMinLogLevel("error"); // the per-frame debug and diagnostic lines are not what is measured
  setAuthenticated(
    "token",
    { id: 1, username: "me", avatar: null, role: "member", permissions: 0, totp_enabled: false },
    "bench",
    null,
  );
  setChannels(
    Array.from({ length: CHANNELS }, (_, i) => ({
      id: i + 1,
      name: `c${i + 1}`,
      type: "text",
      category: null,
      position: i,
    })),
  );

  const listeners = new Map<string, Listener>();
  const socket: FrameSource = {
    on(type, listener) {
      listeners.set(type, listener);
      return () => void listeners.delete(type);
    },
    send: () => "",
    isReplaying: () => false,
  };
  const detach = attachDispatcher(socket, {} as ApiClient);

  const frames = makeFrames();
  const heapBefore = heapMiB();
  const parseTimes: number[] = [];
  const dispatchTimes: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    parseTimes.push(run(frames, null));
    messagesStore.setState(() => initialMessagesState());
    dispatchTimes.push(run(frames, listeners));
    await new Promise((resolve) => setTimeout(resolve, 0)); // the burst ends: the stores notify once
  }
  const heapAfter = heapMiB();

  const windows = [...messagesStore.getState().messagesByChannel.values()];
  const kept = Math.min(MESSAGE_WINDOW, FRAMES / CHANNELS);
  if (windows.length !== CHANNELS || windows.some((w) => w.length !== kept)) throw new Error("window not kept");
  const held = [50, MESSAGE_WINDOW].map((n) => ({
    n,
    burst: perMessage(listeners, n, false),
    read: perMessage(listeners, n, true),
  }));
  detach();

  const parseMs = median(parseTimes);
  const dispatchMs = median(dispatchTimes);
  const rate = (ms: number): string => Math.round(FRAMES / (ms / 1000)).toLocaleString("en-US");
  console.log(
    `dispatcher benchmark: ${FRAMES.toLocaleString("en-US")} chat_message frames, ${CHANNELS} channels, window ${MESSAGE_WINDOW}, median of ${ROUNDS}`,
  );
  console.log("");
  console.log("                      time (ms)   frames/s");
  console.log(`baseline (parse only) ${parseMs.toFixed(1).padStart(9)}   ${rate(parseMs).padStart(10)}`);
  console.log(`parse + dispatch      ${dispatchMs.toFixed(1).padStart(9)}   ${rate(dispatchMs).padStart(10)}`);
  console.log(`ratio to baseline     ${(dispatchMs / parseMs).toFixed(2).padStart(9)}x`);
  console.log("");
  console.log(`one message (µs), ${MORE} more per channel after the fill, median of ${ROUNDS}`);
  console.log("window holds        in a burst   read between");
  for (const h of held)
    console.log(`${String(h.n).padStart(12)}   ${h.burst.toFixed(2).padStart(12)}   ${h.read.toFixed(2).padStart(12)}`);
  console.log(
    `500 / 50            ${(held[1].burst / held[0].burst).toFixed(2).padStart(11)}x   ${(held[1].read / held[0].read).toFixed(2).padStart(11)}x`,
  );
  console.log("");
  console.log(
    `heap before ${heapBefore.toFixed(1)} MiB, after ${heapAfter.toFixed(1)} MiB${gc ? "" : " (run node with --expose-gc for settled figures)"}`,
  );
}

void main();
