// A test that fails shows what its running clients wrote, and the end of their
// day's log (the page's own records): the reason is often only there.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach } from "vitest";
import { runningClients, type Client } from "./harness";

const TAIL = 8000;

function dayLogTail(client: Client): string {
  const data = client.env.XDG_DATA_HOME;
  if (!data || !existsSync(data)) return "";
  for (const app of readdirSync(data)) {
    const logs = join(data, app, "logs");
    if (!existsSync(logs)) continue;
    const days = readdirSync(logs, { recursive: true, encoding: "utf8" }).filter((f) => f.endsWith(".jsonl"));
    const newest = days.sort().at(-1);
    if (newest) return readFileSync(join(logs, newest), "utf8").slice(-TAIL);
  }
  return "";
}

beforeEach(({ onTestFailed }) => {
  onTestFailed(() => {
    for (const client of runningClients()) {
      console.error(`--- client output (its last ${TAIL} characters) ---\n${client.stderr().slice(-TAIL)}`);
      console.error(`--- the client's day log (its end) ---\n${dayLogTail(client)}`);
    }
  });
});
