// The size of a benchmark's workload. The test command runs every benchmark once
// with ZORVANE_BENCH_SMOKE=1 on a tiny workload, only to show that it still runs
// to the end; its figures mean nothing then.
export const SMOKE = process.env.ZORVANE_BENCH_SMOKE === "1";

/** `full` for a measurement, `smoke` for the test command's run. */
export function sized<T>(full: T, smoke: T): T {
  return SMOKE ? smoke : full;
}
