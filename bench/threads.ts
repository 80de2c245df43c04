// CPU of a process tree by thread, read from /proc: each thread's scheduler time,
// grouped as the engine's compositor, rasteriser and page threads, the key watchers
// and the rest; and by process, by the engine's process type.
import { readFileSync, readdirSync } from "node:fs";
import { processTree } from "./baseline";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

const GROUPS: [string, RegExp][] = [
  ["compositor", /^(VizCompositorTh|Compositor$|Chrome_InProcGpu|CrGpuMain|VizDisplayComp)/],
  ["rasteriser", /^(llvmpipe|CompositorTileW|Raster)/],
  ["page", /^CrRendererMain/],
  ["watchers", /^(hotkey-watcher|ptt-watcher)$/],
];
export const GROUP_NAMES = [...GROUPS.map(([g]) => g), "other"];
const groupOf = (comm: string) => GROUPS.find(([, re]) => re.test(comm))?.[0] ?? "other";
/** The engine's process type ("renderer", "gpu-process", "utility"), or "client" for the client's own. */
const processType = (pid: number) => {
  try {
    return /--type=([\w-]+)/.exec(readFileSync(`/proc/${pid}/cmdline`, "utf8"))?.[1] ?? "client";
  } catch {
    return "gone";
  }
};

/** Scheduler time in ns of every live thread of the tree, by "pid/tid". */
function threadTimes(pid: number): Map<string, { comm: string; ns: number; process: string }> {
  const out = new Map<string, { comm: string; ns: number; process: string }>();
  for (const p of processTree(pid)) {
    let tids: string[];
    try {
      tids = readdirSync(`/proc/${p}/task`);
    } catch {
      continue;
    }
    const process = processType(p);
    // The renderer's main thread is named after its process here: it is the page's thread.
    const renderer = process === "renderer";
    for (const tid of tids) {
      try {
        let comm = readFileSync(`/proc/${p}/task/${tid}/comm`, "utf8").trim();
        if (renderer && tid === String(p)) comm = "CrRendererMain";
        const ns = Number(readFileSync(`/proc/${p}/task/${tid}/schedstat`, "utf8").split(" ")[0]);
        out.set(`${p}/${tid}`, { comm, ns, process });
      } catch {
        /* gone */
      }
    }
  }
  return out;
}

export type Split = Record<string, number> & { total: number; top: string };

/** CPU of the tree over `ms` in % of one core, in total and by thread group. */
export async function measure(pid: number, ms: number): Promise<Split> {
  return (await measureTree(pid, ms)).split;
}

/** The same, and the tree's CPU by process type. */
export async function measureTree(
  pid: number,
  ms: number,
): Promise<{ split: Split; processes: Map<string, number>; threads: [string, number][] }> {
  const before = threadTimes(pid);
  const t0 = performance.now();
  await sleep(ms);
  const after = threadTimes(pid);
  const seconds = (performance.now() - t0) / 1000;
  const split = Object.fromEntries(GROUP_NAMES.map((g) => [g, 0])) as Split;
  split.total = 0;
  const byName = new Map<string, number>();
  const processes = new Map<string, number>();
  for (const [key, t] of after) {
    const pct = ((t.ns - (before.get(key)?.ns ?? 0)) / 1e9 / seconds) * 100;
    split[groupOf(t.comm)] += pct;
    split.total += pct;
    byName.set(`${t.process}:${t.comm}`, (byName.get(`${t.process}:${t.comm}`) ?? 0) + pct);
    processes.set(t.process, (processes.get(t.process) ?? 0) + pct);
  }
  const threads = [...byName].sort((a, b) => b[1] - a[1]);
  split.top = threads
    .slice(0, 3)
    .filter(([, pct]) => pct >= 0.1)
    .map(([name, pct]) => `${name} ${pct.toFixed(1)}`)
    .join(", ");
  return { split, processes, threads };
}
