// Bridge round trip: 10,000 page → native → page calls of a trivial command,
// beside the same count of page-only MessageChannel round trips, in one client.
// Percentiles are over batches of ten calls. Measured twice: on the connect page,
// whose stepped background has the window thread paint a frame several times a
// second (a call that arrives meanwhile waits for the paint: that is the tail),
// and on an empty page, where nothing paints.
import { launchClient } from "../tests/e2e/harness";
import { sized } from "./workload";

const N = sized(10_000, 100);
const client = await launchClient();
try {
  const measure = () =>
    client.page.evaluate(async (n) => {
      const internals = (
        window as unknown as { __ZORVANE_INTERNALS__: { invoke(c: string, a: unknown): Promise<unknown> } }
      ).__ZORVANE_INTERNALS__;
      const pct = (xs: number[], p: number) => xs.slice().sort((a, b) => a - b)[Math.floor((xs.length - 1) * p)];
      const bridge: number[] = [];
      for (let i = 0; i < 200; i++) await internals.invoke("ptt_get_key", {}); // warm-up
      // The page's clock is coarse (100 µs): time batches of ten calls.
      for (let i = 0; i < n; i += 10) {
        const t = performance.now();
        for (let j = 0; j < 10; j++) await internals.invoke("ptt_get_key", {});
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
    }, N);
  const connectPage = await measure();
  await client.page.evaluate(() => document.getElementById("app")!.replaceChildren());
  await new Promise((settle) => setTimeout(settle, 500));
  const emptyPage = await measure();
  const f = (x: number) => `${(x * 1000).toFixed(0)} µs`;
  console.log(`bridge round trip, ${N} calls of ptt_get_key vs page-only MessageChannel round trips`);
  for (const [name, r] of [
    ["on the connect page", connectPage],
    ["on an empty page", emptyPage],
  ] as const) {
    console.log(`  ${name.padEnd(22)} ${"bridge".padStart(10)} ${"baseline".padStart(10)} ${"ratio".padStart(8)}`);
    for (const k of ["p50", "p99"] as const) {
      console.log(
        `  ${k.padEnd(22)} ${f(r.bridge[k]).padStart(10)} ${f(r.local[k]).padStart(10)} ${(r.bridge[k] / r.local[k]).toFixed(1).padStart(7)}x`,
      );
    }
  }
} finally {
  await client.close();
}
