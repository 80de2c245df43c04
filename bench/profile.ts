// Where a page's main-thread time goes while `work` runs, through the debugging
// protocol: a sampled CPU profile (self time by function) and a trace of the
// engine's own work (style, layout, paint, observers) summed by event name.
// Written beside the figures when ZORVANE_BENCH_PROFILE names a folder.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "puppeteer-core";

export const PROFILE_DIR = process.env.ZORVANE_BENCH_PROFILE ?? "";

interface ProfileNode {
  id: number;
  callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number };
}
interface CpuProfile {
  nodes: ProfileNode[];
  samples: number[];
  timeDeltas: number[];
}
interface TraceEvent {
  name: string;
  ph: string;
  dur?: number;
  tid: number;
  pid: number;
  args?: { name?: string };
}

/** The engine's events whose time is worth a line, inclusive of what they hold. */
const ENGINE_EVENTS = [
  "RunTask",
  "FunctionCall",
  "EventDispatch",
  "TimerFire",
  "FireAnimationFrame",
  "UpdateLayoutTree",
  "Layout",
  "PrePaint",
  "Paint",
  "UpdateLayer",
  "UpdateLayerTree",
  "Layerize",
  "HitTest",
  "IntersectionObserverController::computeIntersections",
  "ResizeObserverController::DeliverObservations",
  "MajorGC",
  "MinorGC",
  "V8.GC_SCAVENGER",
  "ScrollLayer",
  "ParseHTML",
  "v8.compile",
];

function selfTimes(profile: CpuProfile, top: number): string[] {
  const byNode = new Map<number, number>();
  profile.samples.forEach((id, i) => byNode.set(id, (byNode.get(id) ?? 0) + (profile.timeDeltas[i] ?? 0)));
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
  const byFunction = new Map<string, number>();
  let total = 0;
  for (const [id, us] of byNode) {
    const f = nodes.get(id)!.callFrame;
    const file = f.url.slice(f.url.lastIndexOf("/") + 1);
    const name = `${f.functionName || "(anonymous)"} ${file ? `${file}:${f.lineNumber + 1}` : ""}`.trim();
    byFunction.set(name, (byFunction.get(name) ?? 0) + us);
    total += us;
  }
  return [...byFunction]
    .sort((a, b) => b[1] - a[1])
    .slice(0, top)
    .map(
      ([name, us]) =>
        `${(us / 1000).toFixed(1).padStart(9)} ms ${((100 * us) / total).toFixed(1).padStart(5)} %  ${name}`,
    );
}

function engineTimes(events: TraceEvent[]): string[] {
  const main = events.find((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const sums = new Map<string, { ms: number; count: number }>();
  for (const e of events) {
    if (e.ph !== "X" || !e.dur || (main && (e.tid !== main.tid || e.pid !== main.pid))) continue;
    if (!ENGINE_EVENTS.includes(e.name)) continue;
    const s = sums.get(e.name) ?? { ms: 0, count: 0 };
    s.ms += e.dur / 1000;
    s.count++;
    sums.set(e.name, s);
  }
  return [...sums]
    .sort((a, b) => b[1].ms - a[1].ms)
    .map(([name, s]) => `${s.ms.toFixed(1).padStart(9)} ms ${String(s.count).padStart(7)}x  ${name}`);
}

/** Runs `work` under a CPU profile and a trace; prints where the time went and keeps both files. */
export async function profileWhile<T>(page: Page, label: string, work: () => Promise<T>): Promise<T> {
  mkdirSync(PROFILE_DIR, { recursive: true });
  const cdp = await page.createCDPSession();
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  const tracePath = join(PROFILE_DIR, `${label}.trace.json`);
  await page.tracing.start({
    path: tracePath,
    categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "v8", "blink"],
  });
  await cdp.send("Profiler.start");
  const result = await work();
  const { profile } = (await cdp.send("Profiler.stop")) as unknown as { profile: CpuProfile };
  const trace = await page.tracing.stop();
  await cdp.detach();
  writeFileSync(join(PROFILE_DIR, `${label}.cpuprofile`), JSON.stringify(profile));
  const events = (JSON.parse(Buffer.from(trace ?? []).toString("utf8")) as { traceEvents: TraceEvent[] }).traceEvents;
  console.log(`profile of ${label} (${PROFILE_DIR}): script self time by function`);
  for (const line of selfTimes(profile, 30)) console.log(`  ${line}`);
  console.log(`  the engine's work on the page's main thread (inclusive)`);
  for (const line of engineTimes(events)) console.log(`  ${line}`);
  return result;
}
