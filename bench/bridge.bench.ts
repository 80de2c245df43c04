// Bridge round trip: 10,000 page → native → page calls of a trivial command,
// beside the same count of page-only MessageChannel round trips, in one client.
// Percentiles are over batches of ten calls. Measured twice: on the connect page,
// whose stepped background has the window thread paint a frame several times a
// second (a call that arrives meanwhile waits for the paint: that is the tail),
// and on an empty page, where nothing paints; beside each, how busy the window
// thread is meanwhile with nothing called. A bare window whose page calls a
// web channel object that answers at once (bench_bare_webchannel) gives the floor
// the engine's transport sets, measured the same way.
import { readFileSync } from "node:fs";
import type { Page } from "puppeteer-core";
import { search, xdotool } from "../tests/e2e/desktop";
import { launchClient } from "../tests/e2e/harness";
import { launchBare } from "./baseline";
import { traceHops } from "./hops";
import { PROFILE_DIR } from "./profile";
import { sized } from "./workload";

type Figures = { p50: number; p99: number };
type Run = { bridge: Figures; local: Figures; idle?: number };

const N = sized(10_000, 100);
const SETTLE_MS = sized(1500, 200);

// CPU time of a process's main thread (the window thread) so far, in ms.
const windowThreadMs = (pid: number) =>
  Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, "utf8").split(" ")[0]) / 1e6;
// How busy the window thread is while the page does nothing, in ms a second.
async function idleLoad(pid: number): Promise<number> {
  const before = windowThreadMs(pid);
  const t0 = performance.now();
  await new Promise((settle) => setTimeout(settle, SETTLE_MS));
  return ((windowThreadMs(pid) - before) * 1000) / (performance.now() - t0);
}

// `call` is the page's one round trip: our core interface, or the bare window's echo.
const measure = (page: Page, bare: boolean): Promise<Run> =>
  page.evaluate(
    async (n, bare) => {
      type Echo = { echo(text: string, done: (reply: string) => void): void };
      const w = window as unknown as {
        __ZORVANE_INTERNALS__: { invoke(c: string, a: unknown): Promise<unknown> };
        echo: Echo;
      };
      const call = bare
        ? () => new Promise<unknown>((res) => w.echo.echo("", res))
        : () => w.__ZORVANE_INTERNALS__.invoke("ptt_get_key", {});
      const pct = (xs: number[], p: number) => xs.slice().sort((a, b) => a - b)[Math.floor((xs.length - 1) * p)];
      const bridge: number[] = [];
      for (let i = 0; i < 200; i++) await call(); // warm-up
      // The page's clock is coarse (100 µs): time batches of ten calls.
      for (let i = 0; i < n; i += 10) {
        const t = performance.now();
        for (let j = 0; j < 10; j++) await call();
        bridge.push((performance.now() - t) / 10);
      }
      const { port1, port2 } = new MessageChannel();
      port2.onmessage = (e) => port2.postMessage(e.data);
      const local: number[] = [];
      const once = () =>
        new Promise<void>((res) => {
          port1.onmessage = () => res();
          port1.postMessage(1);
        });
      for (let i = 0; i < 200; i++) await once();
      for (let i = 0; i < n; i += 10) {
        const t = performance.now();
        for (let j = 0; j < 10; j++) await once();
        local.push((performance.now() - t) / 10);
      }
      return {
        bridge: { p50: pct(bridge, 0.5), p99: pct(bridge, 0.99) },
        local: { p50: pct(local, 0.5), p99: pct(local, 0.99) },
      };
    },
    N,
    bare,
  );

// `n` calls one after another, untimed: what a trace of the hops looks at.
const calls = (page: Page, bare: boolean, n: number) =>
  page.evaluate(
    async (n, bare) => {
      const w = window as unknown as {
        __ZORVANE_INTERNALS__: { invoke(c: string, a: unknown): Promise<unknown> };
        echo: { echo(text: string, done: (reply: string) => void): void };
      };
      for (let i = 0; i < n; i++)
        await (bare
          ? new Promise<unknown>((res) => w.echo.echo("", res))
          : w.__ZORVANE_INTERNALS__.invoke("ptt_get_key", {}));
    },
    n,
    bare,
  );
const HOP_CALLS = sized(2000, 50);

const client = await launchClient();
let connectPage: Run, emptyPage: Run;
try {
  // The display has no window manager to give the window the focus a user's click
  // gives it; unfocused, the connect page holds its background still.
  for (const id of search(["--pid", String(client.proc.pid), "--name", "Zorvane"])) {
    try {
      xdotool(["windowfocus", "--sync", id], client.env);
    } catch {
      /* not a mapped window */
    }
  }
  await client.page.waitForFunction(() => document.hasFocus(), { timeout: 5000 });
  await new Promise((settle) => setTimeout(settle, SETTLE_MS)); // past the start-up's own work
  const pid = client.proc.pid!;
  let idle = await idleLoad(pid);
  connectPage = { ...(await measure(client.page, false)), idle };
  await client.page.evaluate(() => document.getElementById("app")!.replaceChildren());
  await new Promise((settle) => setTimeout(settle, 500));
  idle = await idleLoad(pid);
  emptyPage = { ...(await measure(client.page, false)), idle };
  if (PROFILE_DIR) await traceHops(client.page, PROFILE_DIR, "bridge", () => calls(client.page, false, HOP_CALLS));
} finally {
  await client.close();
}
const bare = await launchBare("bench_bare_webchannel");
let bareChannel: Run;
try {
  await bare.page.waitForFunction(() => "echo" in window);
  bareChannel = { ...(await measure(bare.page, true)), idle: await idleLoad(bare.proc.pid!) };
  if (PROFILE_DIR) await traceHops(bare.page, PROFILE_DIR, "bare-webchannel", () => calls(bare.page, true, HOP_CALLS));
  bare.browser.disconnect();
} finally {
  bare.proc.kill("SIGKILL");
}

const f = (x: number) => `${(x * 1000).toFixed(0)} µs`;
const ratio = (a: number, b: number) => `${(a / b).toFixed(1)}x`.padStart(8);
console.log(`bridge round trip, ${N} calls of ptt_get_key vs page-only MessageChannel round trips`);
for (const [name, r] of [
  ["on the connect page", connectPage],
  ["on an empty page", emptyPage],
  ["bare web channel", bareChannel],
] as const) {
  console.log(
    `  ${name.padEnd(22)} ${"call".padStart(10)} ${"baseline".padStart(10)} ${"ratio".padStart(8)}   window thread idle ${r.idle!.toFixed(1)} ms/s`,
  );
  for (const k of ["p50", "p99"] as const)
    console.log(
      `  ${k.padEnd(22)} ${f(r.bridge[k]).padStart(10)} ${f(r.local[k]).padStart(10)} ${ratio(r.bridge[k], r.local[k])}`,
    );
}
console.log(
  `  bridge over the bare web channel: empty page p50 ${ratio(emptyPage.bridge.p50, bareChannel.bridge.p50).trim()}, p99 ${ratio(emptyPage.bridge.p99, bareChannel.bridge.p99).trim()}`,
);
