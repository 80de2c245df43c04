// Sign-in start-up against the service stand-in: cold start to an interactive
// connect page (first paint, then the form's inputs enabled), and a start with a
// remembered password to the main page, beside the first paint of a bare Qt
// WebEngine window in the same run.
import { startService } from "../tests/service/src/service";
import { launchClient } from "../tests/e2e/harness";
import { firstPaintMs, measureBare, median } from "./baseline";

const RUNS = 3;
const service = await startService({ demo: true, controlPort: null });
const host = `localhost:${service.port}`;
const env = { ZORVANE_SERVICE_HOST: host };

async function coldConnectPage() {
  const t0 = Date.now();
  const c = await launchClient({ env });
  try {
    const paint = await firstPaintMs(c.page, t0);
    await c.page.waitForFunction(
      () => {
        const input = document.querySelector<HTMLInputElement>('[data-testid="connect-page"] #username');
        return input !== null && !input.disabled;
      },
      { timeout: 30_000, polling: 10 },
    );
    return { paint, interactive: Date.now() - t0 };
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
row("connect page: inputs enabled", median(cold.map((r) => r.interactive)));
row("remembered password: main page", median(toMain));
