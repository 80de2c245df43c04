// The media server stand-in with two livekit-client participants in Chromium: time
// from the join to "connected" and to the first audible audio from the participant
// already in the room, dialling the media server directly and through the service's
// TLS port (ratio relay/direct), and the stand-in's own CPU during a two-person call
// beside idle.
import type { Page } from "puppeteer-core";
import { launchParticipants } from "../tests/service/src/media/browser-participants";
import { startMediaServer } from "../tests/service/src/media/server";
import { startService } from "../tests/service/src/service";
import { median } from "./baseline";
import { sized } from "./workload";

const RUNS = sized(5, 1);
const media = await startMediaServer();
const service = await startService({ media, controlPort: null });
const browsers = await launchParticipants({ trust: service.snapshot().certificate.cert });
const relayed = `wss://localhost:${service.port}/livekit`;

type Window = {
  tryJoin(url: string, token: string): Promise<string>;
  leaveRoom(): Promise<void>;
  joinStartedAt: number;
  connectedAt: number;
  levels: Record<string, { heardAt: number }>;
};

async function join(page: Page, identity: string, url: string) {
  const token = await media.token({ identity, room: "bench" });
  const outcome = await page.evaluate((u, t) => (window as unknown as Window).tryJoin(u, t), url, token);
  if (outcome !== "joined") throw new Error(outcome);
}

const speaker = await browsers.page();
await join(speaker, "user-1", media.url);

async function timedJoin(url: string) {
  const page = await browsers.page();
  try {
    await join(page, "user-2", url);
    await page.waitForFunction(() => (window as unknown as Window).levels["user-1"]?.heardAt > 0, {
      timeout: 20_000,
      polling: 10,
    });
    return page.evaluate(() => {
      const w = window as unknown as Window;
      return { connected: w.connectedAt - w.joinStartedAt, heard: w.levels["user-1"].heardAt - w.joinStartedAt };
    });
  } finally {
    await page.evaluate(() => (window as unknown as Window).leaveRoom());
    await page.close();
  }
}

const results: Record<string, { connected: number; heard: number }[]> = { direct: [], relayed: [] };
for (let i = 0; i < RUNS; i++) {
  results.direct.push(await timedJoin(media.url));
  results.relayed.push(await timedJoin(relayed));
}
const figure = (route: string, key: "connected" | "heard") => median(results[route].map((r) => r[key]));
for (const key of ["connected", "heard"] as const) {
  const direct = figure("direct", key);
  const relay = figure("relayed", key);
  console.log(
    `join to ${key === "connected" ? "connected" : "first audible audio"}: direct ${direct} ms, through the service ${relay} ms (ratio ${(relay / direct).toFixed(2)}), median of ${RUNS}`,
  );
}

const cpuOver = async (ms: number) => {
  const before = process.cpuUsage();
  await new Promise((r) => setTimeout(r, ms));
  const used = process.cpuUsage(before);
  return ((used.user + used.system) / 1000 / ms) * 100;
};
const listener = await browsers.page();
await join(listener, "user-2", media.url);
await new Promise((r) => setTimeout(r, 2000));
const inCall = await cpuOver(5000);
await listener.evaluate(() => (window as unknown as Window).leaveRoom());
await speaker.evaluate(() => (window as unknown as Window).leaveRoom());
await new Promise((r) => setTimeout(r, 1000));
const idle = await cpuOver(5000);
console.log(
  `stand-in CPU (one core = 100%): two-person call ${inCall.toFixed(1)}%, idle ${idle.toFixed(1)}% (ratio ${(inCall / Math.max(idle, 0.1)).toFixed(1)})`,
);

await browsers.close();
await service.stop();
await media.stop();
