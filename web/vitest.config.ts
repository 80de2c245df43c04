import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "worklets/**/*.test.ts"],
    setupFiles: ["src/test-setup.ts"],
    restoreMocks: true,
    // jsdom's style sheet parsing and the real noise-suppression module take seconds on a busy two-core machine.
    testTimeout: 30_000,
  },
});
