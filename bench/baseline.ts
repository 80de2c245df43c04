// What the start-up benchmarks share: memory of a process tree, first paint, and
// the baseline, a bare Qt WebEngine window holding nothing of ours.
import { spawn, type ChildProcess } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import puppeteer from "puppeteer-core";
import { freePort } from "../tests/e2e/harness";

const buildDir = process.env.ZORVANE_BUILD_DIR ?? join(import.meta.dirname ?? ".", "../build");

export const median = (xs: number[]) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** The process and all its descendants, from /proc. */
export function processTree(pid: number): number[] {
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
  const tree: number[] = [];
  const walk = (p: number) => {
    tree.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return tree;
}

export function treeMemory(pid: number) {
  let rss = 0,
    pss = 0;
  for (const p of processTree(pid)) {
    try {
      const roll = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      rss += Number(/^Rss:\s+(\d+)/m.exec(roll)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(roll)?.[1] ?? 0);
    } catch {
      /* gone */
    }
  }
  return { rssMiB: rss / 1024, pssMiB: pss / 1024 };
}

/** User and system CPU seconds used so far by the process tree (clock ticks of 1/100 s). */
function treeCpuSeconds(pid: number): Map<number, number> {
  const used = new Map<number, number>();
  for (const p of processTree(pid)) {
    try {
      const fields = readFileSync(`/proc/${p}/stat`, "utf8").split(") ")[1].split(" ");
      used.set(p, (Number(fields[11]) + Number(fields[12])) / 100);
    } catch {
      /* gone */
    }
  }
  return used;
}

/** CPU of the process tree over `ms`, one core = 100%; processes that start meanwhile count from zero. */
export async function treeCpuPercent(pid: number, ms: number): Promise<number> {
  const before = treeCpuSeconds(pid);
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, ms));
  const after = treeCpuSeconds(pid);
  const elapsed = (performance.now() - t0) / 1000;
  let seconds = 0;
  for (const [p, s] of after) seconds += s - (before.get(p) ?? 0);
  return (seconds / elapsed) * 100;
}

export async function firstPaintMs(page: import("puppeteer-core").Page, launchedAt: number) {
  await page.waitForFunction(() => performance.getEntriesByType("paint").length > 0, { timeout: 30_000 });
  return page.evaluate(
    (t0) => performance.timeOrigin + (performance.getEntriesByType("paint")[0] as PerformanceEntry).startTime - t0,
    launchedAt,
  );
}

/** A bare window of ours (`bench_bare_*`) under the debugging protocol, and its page once shown. */
export async function launchBare(name: string, launchedAt = Date.now(), engineFlags = "--disable-gpu") {
  const port = await freePort();
  const proc: ChildProcess = spawn(join(buildDir, name), [], {
    env: {
      ...process.env,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_DISABLE_SANDBOX: "1",
      QTWEBENGINE_CHROMIUM_FLAGS: engineFlags,
    },
    stdio: "ignore",
  });
  try {
    let ws: string | undefined;
    while (!ws) {
      try {
        ws = ((await (await fetch(`http://127.0.0.1:${port}/json/version`)).json()) as { webSocketDebuggerUrl: string })
          .webSocketDebuggerUrl;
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
    return { proc, browser, page, launchedAt };
  } catch (e) {
    proc.kill("SIGKILL");
    throw e;
  }
}

export async function measureBare() {
  const { proc, browser, page, launchedAt } = await launchBare("bench_bare_webengine");
  try {
    const paint = await firstPaintMs(page, launchedAt);
    await new Promise((r) => setTimeout(r, 1500));
    const mem = treeMemory(proc.pid!);
    browser.disconnect();
    return { paint, ...mem };
  } finally {
    proc.kill("SIGKILL");
  }
}
