// A test that fails shows what its running clients wrote: the reason is often only there.
import { beforeEach } from "vitest";
import { runningClients } from "./harness";

beforeEach(({ onTestFailed }) => {
  onTestFailed(() => {
    for (const client of runningClients())
      console.error(`--- client output (its last 8000 characters) ---\n${client.stderr().slice(-8000)}`);
  });
});
