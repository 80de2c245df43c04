// Start-up: launch to first paint and resident memory (RSS and PSS summed over
// the process and its engine helpers), beside a bare Qt WebEngine window.
import { launchClient } from "../tests/e2e/harness";
import { firstPaintMs, measureBare, median, treeMemory } from "./baseline";
import { sized } from "./workload";

const RUNS = sized(3, 1);

async function measureClient() {
  const t0 = Date.now();
  const c = await launchClient();
  try {
    const paint = await firstPaintMs(c.page, t0);
    await new Promise((r) => setTimeout(r, 1500));
    return { paint, ...treeMemory(c.proc.pid!) };
  } finally {
    await c.close();
  }
}

const client: Awaited<ReturnType<typeof measureClient>>[] = [];
const bare: Awaited<ReturnType<typeof measureBare>>[] = [];
for (let i = 0; i < RUNS; i++) {
  client.push(await measureClient());
  bare.push(await measureBare());
}
console.log(`start-up, median of ${RUNS} runs: client vs a bare Qt WebEngine window`);
console.log(`  ${"".padEnd(16)} ${"client".padStart(10)} ${"baseline".padStart(10)} ${"ratio".padStart(8)}`);
for (const [k, unit] of [
  ["paint", "ms"],
  ["rssMiB", "MiB"],
  ["pssMiB", "MiB"],
] as const) {
  const a = median(client.map((r) => r[k]));
  const b = median(bare.map((r) => r[k]));
  console.log(
    `  ${(k === "paint" ? "first paint" : k.replace("MiB", "")).padEnd(16)} ${`${a.toFixed(0)} ${unit}`.padStart(10)} ${`${b.toFixed(0)} ${unit}`.padStart(10)} ${(a / b).toFixed(2).padStart(7)}x`,
  );
}
