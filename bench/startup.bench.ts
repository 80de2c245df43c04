// Start-up: launch to first paint and resident memory (RSS and PSS summed over
// the process and its engine helpers), beside a bare Qt WebEngine window.
import { spawn, type ChildProcess } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import puppeteer from "puppeteer-core";
import { freePort, launchClient } from "../tests/e2e/harness";

const buildDir = process.env.ZORVANE_BUILD_DIR ?? join(import.meta.dirname ?? ".", "../build");
const RUNS = 3;

function treeMemory(pid: number) {
  const children = new Map<number, number[]>();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(readFileSync(`/proc/${d}/stat`, "utf8").split(") ")[1].split(" ")[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(d)]);
    } catch {
      /* gone */
    }
  }
  let rss = 0, pss = 0;
  const walk = (p: number) => {
    try {
      const roll = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      rss += Number(/^Rss:\s+(\d+)/m.exec(roll)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(roll)?.[1] ?? 0);
    } catch {
      /* gone */
    }
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return { rssMiB: rss / 1024, pssMiB: pss / 1024 };
}

async function firstPaintMs(page: import("puppeteer-core").Page, launchedAt: number) {
  await page.waitForFunction(() => performance.getEntriesByType("paint").length > 0, { timeout: 30_000 });
  return page.evaluate(
    (t0) => performance.timeOrigin + (performance.getEntriesByType("paint")[0] as PerformanceEntry).startTime - t0,
    launchedAt,
  );
}

async function measureClient() {
  const t0 = Date.now();
  const c = await launchClient();
  try {
    const paint = await firstPaintMs(c.page, t0);
    await new Promise((r) => setTimeout(r, 1500));
    return { paint, ...treeMemory(c.proc.pid!) };
  } finally {
    await c.close();
  }
}

async function measureBare() {
  const port = await freePort();
  const t0 = Date.now();
  const proc: ChildProcess = spawn(join(buildDir, "bench_bare_webengine"), [], {
    env: { ...process.env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, QTWEBENGINE_DISABLE_SANDBOX: "1", QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu" },
    stdio: "ignore",
  });
  try {
    let ws: string | undefined;
    while (!ws) {
      try {
        ws = ((await (await fetch(`http://127.0.0.1:${port}/json/version`)).json()) as { webSocketDebuggerUrl: string }).webSocketDebuggerUrl;
      } catch {
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    const browser = await puppeteer.connect({ browserWSEndpoint: ws, defaultViewport: null });
    let page;
    while (!page) {
      page = (await browser.pages()).find((p) => p.url().startsWith("data:") || p.url() === "about:blank");
      if (!page) await new Promise((r) => setTimeout(r, 50));
    }
    const paint = await firstPaintMs(page, t0);
    await new Promise((r) => setTimeout(r, 1500));
    const mem = treeMemory(proc.pid!);
    browser.disconnect();
    return { paint, ...mem };
  } finally {
    proc.kill("SIGKILL");
  }
}

const median = (xs: number[]) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const client: Awaited<ReturnType<typeof measureClient>>[] = [];
const bare: Awaited<ReturnType<typeof measureBare>>[] = [];
for (let i = 0; i < RUNS; i++) {
  client.push(await measureClient());
  bare.push(await measureBare());
}
console.log(`start-up, median of ${RUNS} runs: client vs a bare Qt WebEngine window`);
console.log(`  ${"".padEnd(16)} ${"client".padStart(10)} ${"baseline".padStart(10)} ${"ratio".padStart(8)}`);
for (const [k, unit] of [["paint", "ms"], ["rssMiB", "MiB"], ["pssMiB", "MiB"]] as const) {
  const a = median(client.map((r) => r[k]));
  const b = median(bare.map((r) => r[k]));
  console.log(`  ${(k === "paint" ? "first paint" : k.replace("MiB", "")).padEnd(16)} ${`${a.toFixed(0)} ${unit}`.padStart(10)} ${`${b.toFixed(0)} ${unit}`.padStart(10)} ${(a / b).toFixed(2).padStart(7)}x`);
}
