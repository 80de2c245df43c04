// A busy channel in the real client against the service stand-in: alice, signed in
// over her own socket, posts 20 messages a second into the channel the user has
// open for 10 s, while the user reads the newest (the list held at its bottom).
// Prints the page's main-thread time per message, the frames over 50 ms and the
// long tasks (over 50 ms), beside a plain column in the same page that appends a
// row per message at the same rate. Both run over the idle main page.
// ZORVANE_BENCH_PROFILE=folder adds a run under the profiler (bench/profile.ts).
import type { CDPSession } from "puppeteer-core";
import { startService } from "../tests/service/src/service";
import { launchClient } from "../tests/e2e/harness";
import { runInPage } from "../tests/e2e/page-modules";
import { signInOverSocket } from "../tests/e2e/service-socket";
import { signInToWorkspace } from "../tests/e2e/workspace-page";
import { sized } from "./workload";
import { PROFILE_DIR, profileWhile } from "./profile";

const RATE = 20;
const SECONDS = sized(10, 1);
const RUNS = sized(3, 1);
const HISTORY = 200;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

const service = await startService({ controlPort: null, demo: true });
const general = [...service.control.data.channels.values()].find((c) => c.name === "general")!.id;
let newest = service.control.seedMessages(general, HISTORY, ["alice", "demo"], "Earlier message {n} of the day");
const client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
const alice = await signInOverSocket(service, "alice");
try {
  await client.page.setViewport({ width: 1280, height: 800 });
  await signInToWorkspace(client.page, "demo", service.demoPassword!);
  await client.page.waitForSelector(`[data-message-id="${newest}"]`, { timeout: 30_000 });
  await runInPage(
    client.page,
    `
    // Frame intervals and long tasks while a run lasts; a plain column as the baseline.
    let watch: { frames: number[]; longTasks: number[]; stop: boolean } | null = null;
    const frame = () => new Promise<number>((r) => requestAnimationFrame(() => r(performance.now())));
    (window as any).__live = {
      async start() {
        const w = { frames: [] as number[], longTasks: [] as number[], stop: false };
        watch = w;
        const observer = new PerformanceObserver((l) => l.getEntries().forEach((e) => w.longTasks.push(e.duration)));
        observer.observe({ type: "longtask" });
        let last = await frame();
        void (async () => {
          while (!w.stop) {
            const now = await frame();
            w.frames.push(now - last);
            last = now;
          }
          observer.disconnect();
        })();
      },
      stop() {
        const w = watch!;
        w.stop = true;
        return { frames: w.frames, longTasks: w.longTasks };
      },
      atBottom() {
        const list = document.querySelector(".messages-container") as HTMLElement | null;
        return list ? list.scrollHeight - list.scrollTop - list.clientHeight : -1;
      },
      // The baseline: rows appended to a plain column over the main page, at the same rate.
      plainColumn(rate: number, seconds: number) {
        const column = document.createElement("div");
        column.style.cssText = "position:fixed;inset:0;overflow-y:auto;z-index:100000;background:#202020;color:#eee";
        for (let i = 0; i < ${HISTORY}; i++) {
          const row = document.createElement("div");
          row.textContent = "Earlier message " + i + " of the day";
          column.append(row);
        }
        document.body.append(column);
        column.scrollTop = column.scrollHeight;
        let n = 0;
        return new Promise<number>((resolve) => {
          const timer = setInterval(() => {
            const row = document.createElement("div");
            row.textContent = "alice says message " + n++ + " of the busy part of the day";
            column.append(row);
            column.scrollTop = column.scrollHeight;
            if (n >= rate * seconds) {
              clearInterval(timer);
              setTimeout(() => { column.remove(); resolve(n); }, 500);
            }
          }, 1000 / rate);
        });
      },
    };
    `,
  );
  const cdp: CDPSession = await client.page.createCDPSession();
  await cdp.send("Performance.enable");
  const busyMs = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "TaskDuration")!.value * 1000;
  };
  const live = <T>(call: string, ...args: unknown[]) =>
    client.page.evaluate(
      (c, a) => (window as unknown as { __live: Record<string, (...x: unknown[]) => T> }).__live[c](...a),
      call,
      args,
    ) as Promise<T>;
  type Watched = { frames: number[]; longTasks: number[] };

  /** Alice posts RATE messages a second for SECONDS; measured until the last is shown. */
  async function busyChannel() {
    await live("start");
    const before = await busyMs();
    const count = RATE * SECONDS;
    for (let i = 0; i < count; i++) {
      alice.send("chat_send", {
        channel_id: general,
        content: `alice says message ${i} of the busy part of the day`,
        reply_to: null,
        attachments: [],
      });
      await sleep(1000 / RATE);
    }
    newest += count;
    await client.page.waitForSelector(`[data-message-id="${newest}"]`, { timeout: 30_000 });
    await sleep(500);
    const busy = (await busyMs()) - before;
    const watched = await live<Watched>("stop");
    return { perMessageMs: busy / count, ...watched, fromBottom: await live<number>("atBottom") };
  }

  async function plainColumn() {
    await live("start");
    const before = await busyMs();
    const count = await live<number>("plainColumn", RATE, SECONDS);
    const busy = (await busyMs()) - before;
    const watched = await live<Watched>("stop");
    return { perMessageMs: busy / count, ...watched };
  }

  const runs: { list: Awaited<ReturnType<typeof busyChannel>>; plain: Awaited<ReturnType<typeof plainColumn>> }[] = [];
  for (let r = 0; r < RUNS; r++) runs.push({ list: await busyChannel(), plain: await plainColumn() });

  // One more busy run under the profiler: its figures are not among the runs'.
  if (PROFILE_DIR) await profileWhile(client.page, "live-channel", busyChannel);

  const over50 = (w: Watched) => w.frames.filter((t) => t > 50).length;
  const long = (w: Watched) =>
    `${w.longTasks.length}${w.longTasks.length ? ` (longest ${Math.max(...w.longTasks).toFixed(0)} ms)` : ""}`;
  console.log(
    `a busy channel: ${RATE} messages a second for ${SECONDS} s into the open channel (${HISTORY} earlier), ${RUNS} runs`,
  );
  console.log(
    `  ${"run".padEnd(5)} ${"ms per message".padStart(15)} ${"plain column".padStart(13)} ${"ratio".padStart(7)}  frames > 50 ms (list / plain)  long tasks (list / plain)`,
  );
  runs.forEach(({ list, plain }, i) =>
    console.log(
      `  ${String(i + 1).padEnd(5)} ${list.perMessageMs.toFixed(2).padStart(15)} ${plain.perMessageMs.toFixed(2).padStart(13)} ${`${(list.perMessageMs / plain.perMessageMs).toFixed(2)}x`.padStart(7)}  ${`${over50(list)}/${list.frames.length} / ${over50(plain)}/${plain.frames.length}`.padEnd(30)} ${long(list)} / ${long(plain)}`,
    ),
  );
  const last = runs[runs.length - 1].list;
  console.log(`  the list ended ${last.fromBottom.toFixed(0)} px above its bottom (0: it followed the newest)`);
} finally {
  alice.close();
  await client.close();
  await service.stop();
}
