import { defineConfig } from "vitest/config";

// Each test file starts its own client; the files run one after another so the
// clients do not compete for the display and the cores.
export default defineConfig({
  test: {
    include: ["*.test.ts"],
    setupFiles: ["./failure-output.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 90_000,
  },
});
