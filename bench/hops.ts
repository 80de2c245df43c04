// Where a web channel round trip's time goes, hop by hop, from a trace of the
// engine's own task and message events: the page's thread, each process's IO
// thread, the socket between them and the window thread. Only one call is in
// flight at a time, so each hop is the next matching event after the one before.
// A trace slows every hop (about twice the untraced round trip here): read the
// shares, not the sums.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "puppeteer-core";

interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  tid: number;
  pid: number;
  args?: { name?: string; chrome_mojo_event_info?: { mojo_interface_tag?: string } };
}

const HOPS = [
  "page: an answer's arrival to the next call sent (scripts, promise)",
  "page thread → its IO thread",
  "socket: renderer → browser",
  "browser IO thread: the message read and passed on",
  "window thread: posted to running (its queue)",
  "window thread: the call handled to its reply sent",
  "window thread → browser IO thread",
  "socket: browser → renderer",
  "renderer IO thread: the message read and passed on",
  "page thread: posted to running (its queue)",
] as const;

type Thread = "page" | "pageIo" | "browserIo" | "window";
const THREADS: Record<string, Thread> = {
  CrRendererMain: "page",
  Chrome_ChildIOThread: "pageIo",
  Chrome_IOThread: "browserIo",
  CrBrowserMain: "window",
};

/** Each round trip's ten hops, in µs. */
export function splitRoundTrips(events: TraceEvent[]): number[][] {
  const names = new Map<string, string>();
  for (const e of events)
    if (e.ph === "M" && e.name === "thread_name" && e.args?.name) names.set(`${e.pid}:${e.tid}`, e.args.name);
  const on = (e: TraceEvent) => THREADS[names.get(`${e.pid}:${e.tid}`) ?? ""];
  const sorted = events.filter((e) => e.ts !== undefined && on(e)).sort((a, b) => a.ts - b.ts);
  const tag = (e: TraceEvent) => e.args?.chrome_mojo_event_info?.mojo_interface_tag ?? "";
  const isReceive = (e: TraceEvent, thread: Thread, iface: string) =>
    e.ph === "X" && e.name === "Receive mojo message" && on(e) === thread && tag(e).includes(iface);
  const isSend = (e: TraceEvent, thread: Thread) => e.name === "Send mojo message" && e.ph !== "f" && on(e) === thread;
  const isTask = (e: TraceEvent, thread: Thread) =>
    e.ph === "X" && e.name === "ThreadControllerImpl::RunTask" && on(e) === thread;
  const isRead = (e: TraceEvent, thread: Thread) => e.ph === "X" && e.name === "OnLibevent" && on(e) === thread;
  const isPost = (e: TraceEvent, thread: Thread) =>
    e.name === "SequenceManager PostTask" && (e.ph === "I" || e.ph === "i") && on(e) === thread;
  // The steps of one round trip, each the first event after the step before; an
  // IO thread's hand-over is its last post before the receiving thread runs.
  const steps: ((e: TraceEvent) => boolean)[] = [
    (e) => isReceive(e, "page", "WebChannelTransportRender"),
    (e) => isSend(e, "page"),
    (e) => isTask(e, "pageIo"),
    (e) => isRead(e, "browserIo"),
    (e) => isReceive(e, "window", "WebChannelTransportHost"),
    (e) => isSend(e, "window"),
    (e) => isTask(e, "browserIo"),
    (e) => isRead(e, "pageIo"),
    (e) => isReceive(e, "page", "WebChannelTransportRender"),
  ];
  const trips: number[][] = [];
  const lastPost: Partial<Record<Thread, number>> = {};
  let times: number[] = [];
  let next = 0; // the step awaited
  for (const e of sorted) {
    if (isPost(e, "browserIo") || isPost(e, "pageIo")) lastPost[on(e)] = e.ts;
    if (next === 0 || !steps[next](e)) {
      // An arrival out of turn starts a round trip afresh.
      if (steps[0](e)) [times, next] = [[e.ts], 1];
      continue;
    }
    // Steps 4 and 8 run what an IO thread read at the step before: its hand-over
    // is its last post before then.
    if (next === 4 || next === 8) {
      const post = lastPost[next === 4 ? "browserIo" : "pageIo"] ?? NaN;
      times.push(post > times[times.length - 1] ? post : NaN);
    }
    times.push(e.ts);
    if (next < steps.length - 1) {
      next++;
      continue;
    }
    trips.push(times.slice(1).map((t, i) => t - times[i]));
    [times, next] = [[e.ts], 1];
  }
  return trips;
}

const pct = (xs: number[], p: number) => xs.slice().sort((a, b) => a - b)[Math.floor((xs.length - 1) * p)] ?? NaN;

/** Traces `work` and prints the median and p90 of each hop; keeps the trace beside the figures. */
export async function traceHops(page: Page, dir: string, label: string, work: () => Promise<unknown>): Promise<void> {
  mkdirSync(dir, { recursive: true });
  await page.tracing.start({ categories: ["toplevel", "toplevel.flow", "ipc", "mojom"] });
  await work();
  const trace = await page.tracing.stop();
  const text = Buffer.from(trace ?? []).toString("utf8");
  writeFileSync(join(dir, `${label}.hops.trace.json`), text);
  const trips = splitRoundTrips((JSON.parse(text) as { traceEvents: TraceEvent[] }).traceEvents);
  const whole = trips.filter((t) => t.every(Number.isFinite));
  const total = whole.map((t) => t.reduce((a, b) => a + b, 0));
  console.log(`hops of ${label}, ${whole.length} traced round trips: p50 ${pct(total, 0.5).toFixed(0)} µs`);
  HOPS.forEach((name, i) => {
    const xs = whole.map((t) => t[i]);
    console.log(`  ${pct(xs, 0.5).toFixed(0).padStart(6)} µs  p90 ${pct(xs, 0.9).toFixed(0).padStart(6)} µs  ${name}`);
  });
}
