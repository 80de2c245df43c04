import { describe, expect, it } from "vitest";
import { nextPhase, type PhaseEvent, type PhaseKind } from "./join";

// Every phase × every event: a join while joining is queued, a loss while
// joining or reconnecting belongs to the running flow, a leave ends everything.
const table: [PhaseKind, Record<PhaseEvent, PhaseKind>][] = [
  ["idle", { join: "joining", connected: "idle", failed: "idle", lost: "idle", leave: "idle" }],
  ["joining", { join: "joining", connected: "connected", failed: "idle", lost: "joining", leave: "idle" }],
  ["connected", { join: "joining", connected: "connected", failed: "connected", lost: "reconnecting", leave: "idle" }],
  ["reconnecting", { join: "joining", connected: "connected", failed: "idle", lost: "reconnecting", leave: "idle" }],
];

describe("the connection's phase", () => {
  it.each(table.flatMap(([from, row]) => Object.entries(row).map(([event, to]) => [from, event, to] as const)))(
    "%s + %s → %s",
    (from, event, to) => {
      expect(nextPhase(from, event as PhaseEvent)).toBe(to);
    },
  );
});
