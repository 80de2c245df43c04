// A test that fails shows what its clients wrote, and the end of their day's log
// (the page's own records): the reason is often only there.
import { beforeEach } from "vitest";
import { beginTestRecords, testClientRecords } from "./harness";

beforeEach(({ onTestFailed }) => {
  beginTestRecords();
  onTestFailed(() => {
    for (const { output, dayLog } of testClientRecords())
      console.error(`--- client output (its end) ---\n${output}\n--- the client's day log (its end) ---\n${dayLog}`);
  });
});
