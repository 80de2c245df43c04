// Generated tests run few cases in the test command, sized for a loaded two-core machine.
// FC_RUNS_FACTOR multiplies every run count for a long run; FC_SEED replaces every fixed seed.
// A failure is reported as found; FC_SHRINK=1 shrinks it first, which can take minutes.
export function propertyOptions(seed: number, runs: number): { seed: number; numRuns: number; endOnFailure: boolean } {
  const factor = Number(process.env.FC_RUNS_FACTOR ?? 1);
  return {
    seed: Number(process.env.FC_SEED ?? seed),
    numRuns: Math.max(1, Math.round(runs * (Number.isFinite(factor) && factor > 0 ? factor : 1))),
    endOnFailure: process.env.FC_SHRINK === undefined,
  };
}
