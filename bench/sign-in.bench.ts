// Sign-in start-up against the service stand-in: cold start to an interactive
// connect page (first paint, then the form's inputs enabled), and a start with a
// remembered password to the main page, beside the first paint of a bare Qt
// WebEngine window in the same run; then the phases of the connect page without
// a saved password and of the remembered-password start, taken on reloads of a
// running client (the form's inputs, and the bridge's calls, answers and events,
// watched from inside the page).
import { startService } from "../tests/service/src/service";
import { launchClient } from "../tests/e2e/harness";
import { firstPaintMs, measureBare, median } from "./baseline";
import { sized } from "./workload";

const RUNS = sized(3, 1);
const service = await startService({ demo: true, controlPort: null });
const host = `localhost:${service.port}`;
const env = { ZORVANE_SERVICE_HOST: host };

async function coldConnectPage() {
  const t0 = Date.now();
  const c = await launchClient({ env });
  try {
    const paint = await firstPaintMs(c.page, t0);
    // In the page's own clock: the polled figure below also holds the time the
    // harness takes to attach.
    const evaluated = await c.page.evaluate(
      (launchedAt) =>
        performance.timeOrigin +
        (performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming).domContentLoadedEventStart -
        launchedAt,
      t0,
    );
    await c.page.waitForFunction(
      () => {
        const input = document.querySelector<HTMLInputElement>('[data-testid="connect-page"] #username');
        return input !== null && !input.disabled;
      },
      { timeout: 30_000, polling: 10 },
    );
    return { paint, evaluated, interactive: Date.now() - t0 };
  } finally {
    await c.close();
  }
}

async function rememberedToMain() {
  const t0 = Date.now();
  const c = await launchClient({ env });
  try {
    await c.page.waitForSelector('[data-testid="main-page"]', { timeout: 30_000 });
    return Date.now() - t0;
  } finally {
    await c.close();
  }
}

const cold: Awaited<ReturnType<typeof coldConnectPage>>[] = [];
const bare: number[] = [];
for (let i = 0; i < RUNS; i++) {
  cold.push(await coldConnectPage());
  bare.push((await measureBare()).paint);
}

// Remember the demo sign-in once, as the form's "Remember password" does.
const seed = await launchClient({ env });
await seed.page.evaluate(
  (h, password) =>
    window.__ZORVANE_INTERNALS__!.invoke("save_credential", { host: h, username: "demo", token: "seed", password }),
  host,
  service.demoPassword!,
);
await seed.close();
const toMain: number[] = [];
for (let i = 0; i < RUNS; i++) toMain.push(await rememberedToMain());

const PHASES = [
  "first paint",
  "page evaluated",
  "bridge ready",
  "service host answered",
  "credential asked",
  "credential loaded",
  "update check answered",
  "login answered",
  "socket open",
  "ready",
  "hand-over (main page)",
] as const;
type Marks = Partial<Record<(typeof PHASES)[number], number>>;

// Runs before the page's own scripts: wraps the web channel as it is defined, so
// every call, answer and event of the bridge is seen with its time.
function watchBridge() {
  const marks: Record<string, number> = {};
  const mark = (name: string) => (marks[name] ??= performance.now());
  (window as unknown as { __benchMarks: Record<string, number> }).__benchMarks = marks;
  type Signal = { connect(fn: (...a: unknown[]) => void): void };
  type Reply = (reply: unknown) => void;
  type Bridge = {
    invoke(cmd: string, args: string, id: string, reply?: Reply): void;
    answered: Signal;
    events: Signal;
  };
  let channel: unknown;
  Object.defineProperty(window, "QWebChannel", {
    configurable: true,
    get: () => channel,
    set(Original: new (t: unknown, cb: (c: { objects: { bridge: Bridge } }) => void) => unknown) {
      channel = function (transport: unknown, ready: (c: { objects: { bridge: Bridge } }) => void) {
        return new Original(transport, (c) => {
          const bridge = c.objects.bridge;
          const calls = new Map<string, string>();
          const invoke = bridge.invoke.bind(bridge);
          const answered = (id: string) => {
            const name = calls.get(id);
            if (name) mark(name);
          };
          // An answer comes either with the call's own reply or later as `answered`:
          // the reply callback is passed on, or the page would never hear it.
          bridge.invoke = (cmd, args, id, reply) => {
            if (cmd === "get_service_host") calls.set(id, "service host answered");
            if (cmd === "load_credential") {
              mark("credential asked");
              calls.set(id, "credential loaded");
            }
            if (cmd === "check_client_update") calls.set(id, "update check answered");
            if (cmd === "plugin:http|fetch" && args.includes("/login")) calls.set(id, "login answered");
            invoke(cmd, args, id, (value) => {
              if (typeof value === "string" && value !== "") answered(id);
              reply?.(value);
            });
          };
          bridge.answered.connect((id) => answered(id as string));
          // Events come in batches: name, id, then "j" and JSON or "t" and a received text.
          bridge.events.connect((batch) => {
            const entries = batch as string[];
            for (let i = 0; i + 2 < entries.length; i += 3) {
              const [name, text] = [entries[i], entries[i + 2]];
              if (name === "ws-state" && text === 'j"open"') mark("socket open");
              if (name === "ws-message" && !marks.ready && text.includes('"ready"')) {
                const frame = JSON.parse(text.slice(1)) as { type?: string };
                if (frame.type === "ready") mark("ready");
              }
            }
          });
          mark("bridge ready");
          ready(c);
        });
      };
    },
  });
  document.addEventListener("DOMContentLoaded", () => {
    mark("page evaluated");
    const seen = new MutationObserver(() => {
      if (document.querySelector('[data-testid="main-page"]')) {
        mark("hand-over (main page)");
        seen.disconnect();
      }
    });
    seen.observe(document.body, { childList: true, subtree: true });
  });
}

async function phasesOfReload(c: Awaited<ReturnType<typeof launchClient>>): Promise<Marks> {
  await c.page.reload({ waitUntil: "domcontentloaded" });
  await c.page.waitForSelector('[data-testid="main-page"]', { timeout: 30_000 });
  await new Promise((r) => setTimeout(r, 300));
  return c.page.evaluate(() => {
    const marks = { ...(window as unknown as { __benchMarks?: Record<string, number> }).__benchMarks };
    const paint = performance.getEntriesByType("paint")[0];
    if (paint) marks["first paint"] = paint.startTime;
    return marks;
  });
}

// The connect page without a saved password, watched from inside the page on reloads.
function watchConnectPage() {
  const marks: Record<string, number> = {};
  (window as unknown as { __benchMarks: Record<string, number> }).__benchMarks = marks;
  const enabled = () => {
    const input = document.querySelector<HTMLInputElement>('[data-testid="connect-page"] #username');
    return input !== null && !input.disabled;
  };
  const seen = new MutationObserver(() => {
    if (!enabled()) return;
    marks["inputs enabled"] ??= performance.now();
    seen.disconnect();
  });
  seen.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled"] });
  document.addEventListener("DOMContentLoaded", () => (marks["page evaluated"] ??= performance.now()));
}
const CONNECT_PHASES = ["first paint", "page evaluated", "inputs enabled"] as const;
const fresh = await launchClient({ env });
const connectPhases: Record<string, number>[] = [];
try {
  await fresh.page.waitForSelector('[data-testid="connect-page"] #username', { timeout: 30_000 });
  await fresh.page.evaluateOnNewDocument(watchConnectPage);
  for (let i = 0; i < RUNS + 1; i++) {
    await fresh.page.reload({ waitUntil: "domcontentloaded" });
    await fresh.page.waitForFunction(
      () => (window as unknown as { __benchMarks?: Record<string, number> }).__benchMarks?.["inputs enabled"],
      { timeout: 30_000 },
    );
    connectPhases.push(
      await fresh.page.evaluate(() => {
        const marks = { ...(window as unknown as { __benchMarks: Record<string, number> }).__benchMarks };
        const paint = performance.getEntriesByType("paint")[0];
        if (paint) marks["first paint"] = paint.startTime;
        return marks;
      }),
    );
  }
} finally {
  await fresh.close();
}

const watched = await launchClient({ env });
const phases: Marks[] = [];
try {
  await watched.page.waitForSelector('[data-testid="main-page"]', { timeout: 30_000 });
  await watched.page.evaluateOnNewDocument(watchBridge);
  for (let i = 0; i < RUNS + 1; i++) phases.push(await phasesOfReload(watched));
} finally {
  await watched.close();
}
await service.stop();

const baseline = median(bare);
const row = (label: string, ms: number) =>
  console.log(
    `  ${label.padEnd(34)} ${`${ms.toFixed(0)} ms`.padStart(9)} ${`${(ms / baseline).toFixed(2)}x`.padStart(8)}`,
  );
console.log(
  `sign-in start-up, median of ${RUNS} runs; ratio to a bare Qt WebEngine window's first paint (${baseline.toFixed(0)} ms)`,
);
row("connect page: first paint", median(cold.map((r) => r.paint)));
row("connect page: page evaluated", median(cold.map((r) => r.evaluated)));
row("connect page: inputs enabled", median(cold.map((r) => r.interactive)));
row("remembered password: main page", median(toMain));
// The first reload warms the engine's caches.
function printPhases(title: string, names: readonly string[], runs: Record<string, number>[]) {
  console.log(`${title}, phases from the navigation's start, median of ${runs.length} reloads`);
  let before = 0;
  for (const phase of names) {
    const times = runs.map((m) => m[phase]).filter((t): t is number => t !== undefined);
    if (times.length === 0) {
      console.log(`  ${phase.padEnd(34)} ${"not seen".padStart(9)}`);
      continue;
    }
    const t = median(times);
    console.log(
      `  ${phase.padEnd(34)} ${`${t.toFixed(0)} ms`.padStart(9)} ${`+${(t - before).toFixed(0)} ms`.padStart(10)}`,
    );
    before = Math.max(before, t);
  }
}
printPhases("connect page without a saved password", CONNECT_PHASES, connectPhases.slice(1));
printPhases("remembered-password start", PHASES, phases.slice(1) as Record<string, number>[]);
