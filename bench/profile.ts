// Where a page's main-thread time goes while `work` runs, through the debugging
// protocol: a sampled CPU profile (self time by function) and a trace of the
// engine's own work (style, layout, paint, observers) summed by event name, the
// main thread by task and how far its style and layout reached; with
// `frames`, also every thread's time, the invalidations and the raster by layer.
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
  ts?: number;
  tid: number;
  pid: number;
  args?: {
    name?: string;
    data?: Record<string, unknown>;
    elementCount?: number;
    beginData?: { dirtyObjects?: number; totalObjects?: number };
  };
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

/** Nested events are counted once: only time not inside an earlier event of the same thread. */
function topLevel(events: TraceEvent[]): Map<string, TraceEvent[]> {
  const byThread = new Map<string, TraceEvent[]>();
  for (const e of events) {
    if (e.ph !== "X" || !e.dur || e.ts === undefined) continue;
    const key = `${e.pid}/${e.tid}`;
    const list = byThread.get(key) ?? [];
    list.push(e);
    byThread.set(key, list);
  }
  for (const [key, list] of byThread) {
    list.sort((a, b) => a.ts! - b.ts!);
    let end = -Infinity;
    byThread.set(
      key,
      list.filter((e) => {
        if (e.ts! < end) return false;
        end = e.ts! + e.dur!;
        return true;
      }),
    );
  }
  return byThread;
}

/**
 * Every thread of the trace that worked (the renderer's compositor and raster
 * threads, the display compositor), with the events it spent its time in: the
 * cost of a frame lies mostly off the page's thread in software.
 */
function threadTimes(events: TraceEvent[]): string[] {
  const names = new Map<string, string>();
  for (const e of events)
    if (e.ph === "M" && e.name === "thread_name") names.set(`${e.pid}/${e.tid}`, e.args?.name ?? "?");
  const rows: [string, number, string][] = [];
  for (const [key, list] of topLevel(events)) {
    const byName = new Map<string, number>();
    let ms = 0;
    for (const e of list) {
      ms += e.dur! / 1000;
      byName.set(e.name, (byName.get(e.name) ?? 0) + e.dur! / 1000);
    }
    const top = [...byName]
      .sort((a, b) => b[1] - a[1])
      .slice(0, 4)
      .map(([n, t]) => `${n} ${t.toFixed(0)}`)
      .join(", ");
    rows.push([`${names.get(key) ?? "?"} (${key})`, ms, top]);
  }
  return rows
    .sort((a, b) => b[1] - a[1])
    .filter(([, ms]) => ms >= 1)
    .slice(0, 12)
    .map(([name, ms, top]) => `${ms.toFixed(0).padStart(7)} ms  ${name}: ${top}`);
}

const isMain = (events: TraceEvent[]): ((e: TraceEvent) => boolean) => {
  const main = events.find((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain");
  return (e) => !main || (e.pid === main.pid && e.tid === main.tid);
};

/**
 * The page's main thread by task: a frame (the engine's lifecycle, with the
 * animation-frame callbacks and the pointer events it dispatches), a timer, a
 * call from the bridge or another script, by the function it ran first. Tells a
 * frame's own cost from the script between frames.
 */
function mainThreadTasks(events: TraceEvent[]): string[] {
  const main = isMain(events);
  const spans = events
    .filter((e) => e.ph === "X" && e.dur && e.ts !== undefined && main(e))
    .sort((a, b) => a.ts! - b.ts! || b.dur! - a.dur!);
  const sums = new Map<string, { ms: number; count: number }>();
  let j = 0;
  for (const task of spans) {
    if (task.name !== "RunTask") continue;
    while (j < spans.length && spans[j].ts! < task.ts!) j++;
    let label = "";
    for (let k = j; k < spans.length && spans[k].ts! < task.ts! + task.dur!; k++) {
      const e = spans[k];
      if (e.name === "WebFrameWidgetImpl::BeginMainFrame" || e.name === "WebFrameWidgetImpl::UpdateLifecycle") {
        label = "frame";
        break;
      }
      if (!label && e.name === "FunctionCall") {
        const d = e.args?.data ?? {};
        const url = String(d.url ?? "");
        label = `${String(d.functionName || "(anonymous)")} ${url.slice(url.lastIndexOf("/") + 1)}`.trim();
      }
    }
    const s = sums.get(label || "(the engine's own)") ?? { ms: 0, count: 0 };
    s.ms += task.dur! / 1000;
    s.count++;
    sums.set(label || "(the engine's own)", s);
  }
  return [...sums]
    .sort((a, b) => b[1].ms - a[1].ms)
    .slice(0, 10)
    .map(([name, s]) => `${s.ms.toFixed(1).padStart(9)} ms ${String(s.count).padStart(7)}x  ${name}`);
}

/** How far each style recalculation and layout reached: elements restyled, objects laid out of the document's. */
function styleAndLayoutReach(events: TraceEvent[]): string[] {
  const main = isMain(events);
  const counts = (name: string, key: (e: TraceEvent) => string) => {
    const m = new Map<string, number>();
    for (const e of events) if (e.ph === "X" && e.name === name && main(e)) m.set(key(e), (m.get(key(e)) ?? 0) + 1);
    return [...m]
      .sort((a, b) => b[1] - a[1])
      .slice(0, 8)
      .map(([k, n]) => `${k} (${n}x)`)
      .join(", ");
  };
  return [
    `style recalculations, elements: ${counts("UpdateLayoutTree", (e) => String(e.args?.elementCount ?? "?"))}`,
    `layouts, dirty of all objects: ${counts("Layout", (e) => `${e.args?.beginData?.dirtyObjects ?? "?"}/${e.args?.beginData?.totalObjects ?? "?"}`)}`,
  ];
}

/** What asked the engine to paint again: the invalidation records, by node and reason. */
function invalidations(events: TraceEvent[]): string[] {
  const counts = new Map<string, number>();
  for (const e of events) {
    if (!/InvalidationTracking/.test(e.name)) continue;
    const d = e.args?.data ?? {};
    const node = String(d.nodeName ?? d.name ?? "?").slice(0, 60);
    const reason = String(d.reason ?? d.invalidationSet ?? "").slice(0, 50);
    const key = `${e.name.replace("InvalidationTracking", "")} ${node} ${reason}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 25)
    .map(([k, n]) => `${String(n).padStart(7)}x  ${k}`);
}

interface Layer {
  layerId: string;
  backendNodeId?: number;
  width: number;
  height: number;
}

/** Raster time by layer, each with its size and, when the engine names one, its element: what the frames repaint. */
async function rasterByLayer(page: Page, events: TraceEvent[]): Promise<string[]> {
  const sums = new Map<string, { ms: number; tiles: number }>();
  for (const e of events) {
    if (e.name !== "RasterTask" || !e.dur) continue;
    const id = String((e.args as { tileData?: { layerId?: number } })?.tileData?.layerId ?? "?");
    const s = sums.get(id) ?? { ms: 0, tiles: 0 };
    s.ms += e.dur / 1000;
    s.tiles++;
    sums.set(id, s);
  }
  const cdp = await page.createCDPSession();
  const layers = new Promise<Layer[]>((resolve) => {
    cdp.on("LayerTree.layerTreeDidChange", (e: { layers?: Layer[] }) => e.layers && resolve(e.layers));
    setTimeout(() => resolve([]), 5000);
  });
  await cdp.send("DOM.getDocument", { depth: 0 });
  await cdp.send("LayerTree.enable");
  const byId = new Map((await layers).map((l) => [l.layerId, l]));
  const lines: string[] = [];
  for (const [id, s] of [...sums].sort((a, b) => b[1].ms - a[1].ms).slice(0, 8)) {
    const layer = byId.get(id);
    let node = "";
    if (layer?.backendNodeId) {
      const { node: n } = (await cdp
        .send("DOM.describeNode", { backendNodeId: layer.backendNodeId })
        .catch(() => ({ node: null }))) as { node: { nodeName: string; attributes?: string[] } | null };
      const attrs = n?.attributes ?? [];
      const cls = attrs[attrs.indexOf("class") + 1];
      node = n ? `${n.nodeName.toLowerCase()}${attrs.includes("class") ? `.${cls.split(" ").join(".")}` : ""}` : "";
    }
    const size = layer ? `${layer.width}x${layer.height}` : "gone";
    lines.push(`${s.ms.toFixed(0).padStart(7)} ms ${String(s.tiles).padStart(5)} tiles  layer ${id} ${size} ${node}`);
  }
  await cdp.send("LayerTree.disable");
  await cdp.detach();
  return lines;
}

/** Runs `work` under a CPU profile and a trace; prints where the time went and keeps both files. */
export async function profileWhile<T>(
  page: Page,
  label: string,
  work: () => Promise<T>,
  options: { frames?: boolean; cpu?: boolean } = {},
): Promise<T> {
  mkdirSync(PROFILE_DIR, { recursive: true });
  const cdp = await page.createCDPSession();
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  const tracePath = join(PROFILE_DIR, `${label}.trace.json`);
  await page.tracing.start({
    path: tracePath,
    categories: [
      "devtools.timeline",
      "disabled-by-default-devtools.timeline",
      "v8",
      "blink",
      // What each frame costs off the page's thread, and what asked for it.
      ...(options.frames
        ? ["disabled-by-default-devtools.timeline.invalidationTracking", "disabled-by-default-devtools.timeline.frame"]
        : []),
    ],
  });
  // A busy page under the sampler and a full trace may not answer its stop in time: the trace alone then.
  const cpu = options.cpu ?? true;
  if (cpu) await cdp.send("Profiler.start");
  const result = await work();
  const profile = cpu ? ((await cdp.send("Profiler.stop")) as unknown as { profile: CpuProfile }).profile : null;
  const trace = await page.tracing.stop();
  await cdp.detach();
  const events = (JSON.parse(Buffer.from(trace ?? []).toString("utf8")) as { traceEvents: TraceEvent[] }).traceEvents;
  console.log(`profile of ${label} (${PROFILE_DIR})`);
  if (profile) {
    writeFileSync(join(PROFILE_DIR, `${label}.cpuprofile`), JSON.stringify(profile));
    console.log(`  script self time by function`);
    for (const line of selfTimes(profile, 30)) console.log(`  ${line}`);
  }
  console.log(`  the engine's work on the page's main thread (inclusive)`);
  for (const line of engineTimes(events)) console.log(`  ${line}`);
  console.log(`  the page's main thread by task (a frame, or the function a task ran first)`);
  for (const line of mainThreadTasks(events)) console.log(`  ${line}`);
  for (const line of styleAndLayoutReach(events)) console.log(`  ${line}`);
  console.log(`  every thread's time (top-level events)`);
  for (const line of threadTimes(events)) console.log(`  ${line}`);
  if (options.frames) {
    console.log(`  paint, layout and style invalidations, by node and reason`);
    for (const line of invalidations(events)) console.log(`  ${line}`);
    console.log(`  raster by layer (the engine's layers, by size and element)`);
    for (const line of await rasterByLayer(page, events)) console.log(`  ${line}`);
  }
  return result;
}
