// A busy server in the real client, signed in, against the service stand-in:
// alice posts 5 messages a second, in turn into the channel the user has open,
// into another channel of that server and into a channel of another server,
// while the service sends 50 presence changes a second on a server of 1,000
// members. Prints the CPU of the client's whole tree (every engine process) by
// process and by thread, beside four baselines of the same run: a plain page in the
// same engine (bench/plain-page.ts: the same frames from the stand-in's WebSocket,
// a message list and the members with presence dots, the same scene graph), run
// before and after the client so the two alternate; the idle main page,
// the engine's frame floor (the idle main page where a timer changes one character
// at the frame rate the traffic drew, counted in a trace of the engine's frames),
// and the same traffic delivered to the stores alone (no views mounted).
// The window at the end of the busy stretch is kept as tests/e2e/.bench/busy-server.png
// (ZORVANE_BUSY_SHOT names another file), the plain page's beside it (-plain.png).
// ZORVANE_BENCH_PROFILE=folder adds a busy stretch under the profiler (bench/profile.ts);
// ZORVANE_BUSY_CPU=1 adds the script sampler to it (a busy page may then be slow to stop).
// To weigh a change of the page's styles or script before building it: ZORVANE_BUSY_CSS
// (a style sheet) and ZORVANE_BUSY_JS (a script) are put into the signed-in page.
// To tell the traffic's parts apart by hand: ZORVANE_BUSY_PARTS, a comma-separated
// choice of open, closed, other and presence (default all), and ZORVANE_BUSY_MS.
import type { Page } from "puppeteer-core";
import { startService } from "../tests/service/src/service";
import { launchClient } from "../tests/e2e/harness";
import { runInPage } from "../tests/e2e/page-modules";
import { signInOverSocket } from "../tests/e2e/service-socket";
import { signInToWorkspace } from "../tests/e2e/workspace-page";
import { launchPlainPage } from "./plain-page";
import { PROFILE_DIR, profileWhile } from "./profile";
import { GROUP_NAMES, measureTree, type Split } from "./threads";
import { sized } from "./workload";

const MEASURE_MS = Number(process.env.ZORVANE_BUSY_MS ?? sized(60_000, 1000));
const PARTS = new Set((process.env.ZORVANE_BUSY_PARTS ?? "open,closed,other,presence").split(","));
const SETTLE_MS = sized(3000, 200);
const COUNT_MS = sized(10_000, 500);
const MESSAGES_PER_S = 5;
const PRESENCE_PER_S = 50;
const MEMBERS = sized(1000, 50);
const PLAIN_SHOT = (process.env.ZORVANE_BUSY_SHOT ?? "tests/e2e/.bench/busy-server.png").replace(
  /\.png$/,
  "-plain.png",
);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

const service = await startService({ controlPort: null, demo: true });
const data = service.control.data;
const demo = data.findUser("demo")!;
const template = data.findUser("alice")!;
const home = [...data.channels.values()].find((c) => c.name === "general")!;
const closed = data.addChannel(home.server_id, "elsewhere", "text", "Text");
const other = data.addServer("Another server", demo.id);
data.memberships.get(other.id)!.add(template.id);
const otherChannel = data.addChannel(other.id, "chatter", "text", "Text");
const memberIds: number[] = [];
for (let i = data.memberships.get(home.server_id)!.size; i < MEMBERS; i++) {
  const id = 100_000 + i;
  data.users.set(id, { ...template, id, username: `member${i}`, backupCodes: [] });
  data.memberships.get(home.server_id)!.add(id);
  memberIds.push(id);
}
const alice = await signInOverSocket(service, "alice");

/** The soak's traffic until the returned stop is called. */
function traffic(): () => void {
  const channels = [
    ["open", home.id],
    ["closed", closed.id],
    ["other", otherChannel.id],
  ].flatMap(([part, id]) => (PARTS.has(part as string) ? [id as number] : []));
  let messages = 0;
  let presence = 0;
  const posting = setInterval(() => {
    if (channels.length === 0) return;
    alice.send("chat_send", {
      channel_id: channels[messages % channels.length],
      // A link the stand-in itself answers: its preview is fetched on loopback.
      content: `alice says message ${messages} on a busy server, see https://localhost:${service.port}/page/${messages}`,
      reply_to: null,
      attachments: [],
    });
    messages++;
  }, 1000 / MESSAGES_PER_S);
  // Ten ticks a second, five changes each.
  const presenceTick = setInterval(() => {
    if (!PARTS.has("presence")) return;
    for (let i = 0; i < PRESENCE_PER_S / 10; i++, presence++) {
      const user = memberIds[presence % memberIds.length];
      service.control.emit("presence", { user_id: user, status: (presence >> 1) % 2 ? "idle" : "online" }, ["demo"]);
    }
  }, 100);
  return () => {
    clearInterval(posting);
    clearInterval(presenceTick);
  };
}

async function busy(pid: number) {
  const stop = traffic();
  try {
    return await measureTree(pid, MEASURE_MS);
  } finally {
    stop();
  }
}

/** Frames drawn under the traffic, counted after the measured window. */
async function busyFramesWhile(page: Page) {
  const stop = traffic();
  try {
    return await framesWhile(page, () => sleep(COUNT_MS));
  } finally {
    stop();
  }
}

/**
 * Frames the engine drew while `work` ran, counted in a trace of its frame events
 * (with the timeline's: the frame category alone brought the client down).
 */
async function framesWhile(page: Page, work: () => Promise<unknown>): Promise<{ frames: number; seconds: number }> {
  await page.tracing.start({ categories: ["devtools.timeline", "disabled-by-default-devtools.timeline.frame"] });
  const t0 = performance.now();
  await work();
  const seconds = (performance.now() - t0) / 1000;
  const trace = await page.tracing.stop();
  const events = (JSON.parse(Buffer.from(trace ?? []).toString("utf8")) as { traceEvents: { name: string }[] })
    .traceEvents;
  return { frames: events.filter((e) => e.name === "DrawFrame").length, seconds };
}

/**
 * The floor's change: one character in a corner, on a layer of its own so a frame
 * rasterises only its tile, rewritten `perSecond` times a second by a page timer.
 */
const startTicker = (page: Page, perSecond: number) =>
  page.evaluate((ms) => {
    const tick = document.createElement("div");
    tick.id = "bench-frame-floor";
    tick.style.cssText =
      "position:fixed;right:2px;bottom:2px;z-index:9999;font:10px monospace;color:#888;will-change:opacity;pointer-events:none";
    tick.textContent = "0";
    document.body.append(tick);
    let n = 0;
    const timer = setInterval(() => (tick.textContent = String(++n % 10)), ms);
    (window as unknown as { __stopTicker(): void }).__stopTicker = () => {
      clearInterval(timer);
      tick.remove();
    };
  }, 1000 / perSecond);
const stopTicker = (page: Page) => page.evaluate(() => (window as unknown as { __stopTicker(): void }).__stopTicker());

type Row = { label: string; split: Split; processes: Map<string, number>; threads: [string, number][] };
const rows: Row[] = [];
let idleFrames = { frames: 0, seconds: 1 };
let busyFrames = { frames: 0, seconds: 1 };
let floorFrames = { frames: 0, seconds: 1 };
const plainRows: Row[] = [];
const plainFrames: { frames: number; seconds: number }[] = [];

/** One busy window of the plain page, in a window of its own that goes after it. */
async function plainRound() {
  const plain = await launchPlainPage(
    `wss://localhost:${service.port}/api/v1/ws`,
    service.control.issueToken("demo"),
    home.id,
  );
  try {
    await sleep(SETTLE_MS);
    plainRows.push({ label: `plain page, busy (baseline) ${plainRows.length + 1}`, ...(await busy(plain.pid)) });
    plainFrames.push(await busyFramesWhile(plain.page));
    if (plainRows.length === 1) await plain.page.screenshot({ path: PLAIN_SHOT });
  } finally {
    await plain.close();
  }
}

await plainRound();

let client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
try {
  await client.page.setViewport({ width: 1280, height: 800 });
  await signInToWorkspace(client.page, "demo", service.demoPassword!);
  await client.page.waitForSelector(".member-item", { timeout: 30_000 });
  if (process.env.ZORVANE_BUSY_CSS) await client.page.addStyleTag({ content: process.env.ZORVANE_BUSY_CSS });
  if (process.env.ZORVANE_BUSY_JS) await client.page.evaluate(process.env.ZORVANE_BUSY_JS);
  await sleep(SETTLE_MS);
  rows.push({ label: "idle main page (baseline)", ...(await measureTree(client.proc.pid!, MEASURE_MS)) });
  rows.push({ label: "busy server, main page", ...(await busy(client.proc.pid!)) });
  // What the user saw at the end of the storm: the open channel, its previews, the member list.
  await client.page.screenshot({ path: process.env.ZORVANE_BUSY_SHOT ?? "tests/e2e/.bench/busy-server.png" });
  // Each state's frames are counted after its window: the trace would weigh on the figures.
  busyFrames = await busyFramesWhile(client.page);
  // The frame floor: the same page, no traffic, one character drawn anew at the busy page's rate.
  // The beep's audio context rests a second after the last beep: settle past it.
  await sleep(SETTLE_MS + 1000);
  idleFrames = await framesWhile(client.page, () => sleep(COUNT_MS));
  // The idle page draws frames of its own (the composer's caret): the ticker adds what the traffic added.
  const added = busyFrames.frames / busyFrames.seconds - idleFrames.frames / idleFrames.seconds;
  const perSecond = added > 0 ? added : 5;
  await startTicker(client.page, perSecond);
  try {
    await sleep(SETTLE_MS);
    rows.push({ label: "engine's frame floor (baseline)", ...(await measureTree(client.proc.pid!, MEASURE_MS)) });
    floorFrames = await framesWhile(client.page, () => sleep(COUNT_MS));
  } finally {
    await stopTicker(client.page);
  }
  if (PROFILE_DIR) {
    const stop = traffic();
    try {
      await profileWhile(client.page, "busy-server", () => sleep(sized(10_000, 500)), {
        cpu: process.env.ZORVANE_BUSY_CPU === "1",
        frames: true,
      });
    } finally {
      stop();
    }
  }
} finally {
  await client.close();
}

await plainRound();

// The stores alone: the page's socket client and dispatcher in a client that mounts no view.
client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
try {
  await runInPage(
    client.page,
    `
    import { setMinLogLevel } from "@web/base/logger";
    import { createApiClient } from "@web/link/api-client";
    import { createWsClient } from "@web/link/ws-client";
    import { attachDispatcher } from "@web/link/dispatcher";
    import { authStore } from "@web/link/stores/auth";
    import { membersStore } from "@web/link/stores/members";
    setMinLogLevel("debug");
    let ready = false;
    (window as any).__busy = {
      connect(host: string, password: string) {
        const api = createApiClient({ host }, () => undefined);
        void api.login("demo", password).then(({ token }) => {
          api.setConfig({ token });
          authStore.setState((s) => ({ ...s, token }));
          const ws = createWsClient();
          ws.on("ready", () => (ready = true));
          attachDispatcher(ws, api);
          document.getElementById("app")!.replaceChildren();
          ws.connect({ host, token });
        });
      },
      ready: () => ready && membersStore.getState().members.size > 0,
    };
    `,
  );
  await client.page.evaluate(
    (h, p) => (window as unknown as { __busy: { connect(h: string, p: string): void } }).__busy.connect(h, p),
    `localhost:${service.port}`,
    service.demoPassword!,
  );
  await client.page.waitForFunction(() => (window as unknown as { __busy: { ready(): boolean } }).__busy.ready(), {
    timeout: 30_000,
  });
  await sleep(SETTLE_MS);
  rows.push({ label: "busy server, stores alone (baseline)", ...(await busy(client.proc.pid!)) });
} finally {
  alice.close();
  await client.close();
  await service.stop();
}

const [idle, page, floor, stores] = rows;
rows.splice(1, 0, ...plainRows);
const processNames = [...new Set(rows.flatMap((r) => [...r.processes.keys()]))].sort();
const pad = (s: string, n: number) => s.padStart(n);
console.log(
  `busy server: ${MESSAGES_PER_S} messages a second (open channel, closed channel, another server) and ${PRESENCE_PER_S} presence changes a second, ${MEMBERS} members (parts: ${[...PARTS].join(", ")}); CPU over ${MEASURE_MS / 1000} s, % of one core`,
);
console.log(
  `  ${"".padEnd(38)}${pad("total", 8)}${processNames.map((p) => pad(p, 14)).join("")}  |${GROUP_NAMES.map((g) => pad(g, 12)).join("")}`,
);
for (const r of rows)
  console.log(
    `  ${r.label.padEnd(38)}${pad(r.split.total.toFixed(1), 8)}${processNames.map((p) => pad((r.processes.get(p) ?? 0).toFixed(1), 14)).join("")}  |${GROUP_NAMES.map((g) => pad(r.split[g].toFixed(1), 12)).join("")}`,
  );
const fps = (f: { frames: number; seconds: number }) => (f.frames / f.seconds).toFixed(1);
console.log(
  `  busy main page: ${page.split.total.toFixed(1)} % (goal 10 %), ${(page.split.total / Math.max(stores.split.total, 0.05)).toFixed(2)}x the stores alone (goal 2x), ${(page.split.total / Math.max(idle.split.total, 0.05)).toFixed(1)}x the idle page`,
);
const plainTotal = plainRows.reduce((sum, r) => sum + r.split.total, 0) / plainRows.length;
console.log(
  `  busy main page / plain page: ${(page.split.total / Math.max(plainTotal, 0.05)).toFixed(2)}x (goal 1.1x; the plain page ${plainRows.map((r) => r.split.total.toFixed(1)).join(" before, ")} after the client)`,
);
console.log(
  `  frames drawn a second (counted for ${COUNT_MS / 1000} s in each state): idle ${fps(idleFrames)}, busy ${fps(busyFrames)}, floor ${fps(floorFrames)}, plain page ${plainFrames.map(fps).join(" and ")}`,
);
console.log(
  `  engine's frame floor: ${floor.split.total.toFixed(1)} % at ${fps(floorFrames)} frames a second (the busy page's goal 10 %), ${(floor.split.total - idle.split.total).toFixed(1)} % over the idle page; busy / floor ${(page.split.total / Math.max(floor.split.total, 0.05)).toFixed(2)}x`,
);
console.log("  busiest threads (process:thread %):");
for (const r of rows)
  console.log(
    `    ${r.label.padEnd(38)} ${r.threads
      .slice(0, 10)
      .filter(([, pct]) => pct >= 0.1)
      .map(([name, pct]) => `${name} ${pct.toFixed(1)}`)
      .join(", ")}`,
  );
