// Push-to-talk on the real client: latency from an X key press (xdotool) to the
// page's "ptt-state" event, against the watcher's 20 ms poll period; and the CPU
// time of a client with both key watchers running over 60 s idle, beside an
// idle client without them, measured over the same 60 s.
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { invokeFromPage, launchClient, type Client } from "../tests/e2e/harness";
import { sized } from "./workload";

const PRESSES = sized(200, 3);
const IDLE_MS = sized(60_000, 1000);
const POLL_MS = 20;
const V = "55"; // keycode of V (virtual key 86)
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
// CPU time in ms of a whole process, ended threads included (clock ticks of 10 ms).
function processCpuMs(pid: number) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) * 10; // utime + stime
}
// CPU time in ms of the named live threads of a process, from the scheduler's
// nanosecond counters.
function threadCpuMs(pid: number, names: string[]) {
  let ns = 0;
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      if (!names.includes(readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim())) continue;
      ns += Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").split(" ")[0]);
    } catch {
      /* thread gone */
    }
  }
  return ns / 1e6;
}

const pct = (xs: number[], p: number) =>
  xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

// One xdotool for all presses: it runs each line of its input as it arrives,
// so no process start lies between the timestamp and the press.
function keyboard() {
  const proc = spawn("xdotool", ["-"], { stdio: ["pipe", "ignore", "inherit"] });
  return {
    send: (line: string) => proc.stdin.write(line + "\n"),
    close: () => new Promise<void>((resolve) => (proc.once("exit", () => resolve()), proc.stdin.end())),
  };
}

async function latency(c: Client) {
  const { page } = c;
  await page.evaluate(async () => {
    const w = window as unknown as { __ptt: [boolean, number][]; __ZORVANE__: { core: { listen: Listen } } };
    w.__ptt = [];
    await w.__ZORVANE__.core.listen("ptt-state", (e) => void w.__ptt.push([e.payload === true, Date.now()]));
  });
  await invokeFromPage(page, "ptt_set_key", { vkCode: 86 });
  await invokeFromPage(page, "ptt_start");
  // The time of event `n` when it carries `state`; undefined after 2 s without it.
  const eventAt = async (n: number, state: boolean) => {
    for (const end = Date.now() + 2000; Date.now() < end; await sleep(2)) {
      const e = await page.evaluate((i) => (window as unknown as { __ptt: [boolean, number][] }).__ptt[i], n);
      if (e) return e[0] === state ? e[1] : undefined;
    }
    return undefined;
  };
  const out: number[] = [];
  const keys = keyboard();
  let events = 0;
  for (let i = 0; i < PRESSES; i++) {
    await sleep(30 + Math.random() * 40); // a random phase against the poll
    const before = Date.now();
    keys.send(`keydown ${V}`);
    const at = await eventAt(events, true);
    if (at === undefined) throw new Error(`press ${i}: no ptt-state true`);
    events++;
    out.push(at - before);
    // The release is awaited too, so that a press never falls into the poll of the last release.
    keys.send(`keyup ${V}`);
    if ((await eventAt(events, false)) === undefined) throw new Error(`press ${i}: no ptt-state false`);
    events++;
  }
  await keys.close();
  await invokeFromPage(page, "ptt_stop");
  return out;
}

const watched = await launchClient();
const plain = await launchClient();
try {
  const ms = await latency(watched);
  console.log(`push-to-talk latency, key press to page event, ${PRESSES} presses (poll period ${POLL_MS} ms)`);
  console.log(`  p50 ${pct(ms, 50)} ms (${(pct(ms, 50) / POLL_MS).toFixed(2)}x the period)`);
  console.log(`  p95 ${pct(ms, 95)} ms (${(pct(ms, 95) / POLL_MS).toFixed(2)}x the period)`);
  console.log(`  max ${Math.max(...ms)} ms`);

  const { page } = watched;
  await invokeFromPage(page, "ptt_set_key", { vkCode: 86 });
  await invokeFromPage(page, "ptt_start");
  const binds = ["mute", "deafen", "camera"].map((action, i) => ({
    action,
    vk: 77 + i,
    ctrl: true,
    shift: true,
    alt: false,
  }));
  await invokeFromPage(page, "hotkeys_set", { binds });
  await invokeFromPage(page, "hotkeys_start");
  await sleep(1000);
  const watchers = ["ptt-watcher", "hotkey-watcher"];
  const [wPid, pPid] = [watched.proc.pid!, plain.proc.pid!];
  const w0 = processCpuMs(wPid),
    p0 = processCpuMs(pPid),
    t0 = threadCpuMs(wPid, watchers);
  await sleep(IDLE_MS);
  const w = processCpuMs(wPid) - w0,
    p = processCpuMs(pPid) - p0,
    t = threadCpuMs(wPid, watchers) - t0;
  const polls = (2 * IDLE_MS) / POLL_MS;
  console.log(`CPU time over ${IDLE_MS / 1000} s idle, the client's own process`);
  console.log(
    `  with both watchers ${w.toFixed(0)} ms, of which the watcher threads ${t.toFixed(0)} ms (${((t * 1000) / polls).toFixed(0)} us per poll)`,
  );
  console.log(`  without            ${p.toFixed(0)} ms`);
  console.log(`  ratio              ${(w / Math.max(p, 10)).toFixed(2)}x`);
} finally {
  await watched.close();
  await plain.close();
}

type Listen = (event: string, handler: (e: { payload: unknown }) => void) => Promise<() => void>;
