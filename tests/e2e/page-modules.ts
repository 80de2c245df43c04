// Runs modules of the page's own source inside the real client: the test bundles
// an entry file and evaluates it in the page (the debugging protocol is not
// bound by the page's policy), so the real engine and bridge run the real code.
import { build } from "esbuild";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "puppeteer-core";

const here = dirname(fileURLToPath(import.meta.url));
// A bundled benchmark no longer sits beside this file: it names the page's folder instead.
export const webSrc = process.env.ZORVANE_WEB_SRC ?? join(here, "../../web/src");

/**
 * Bundles `source` (TypeScript that may import from the page, e.g. "@web/link/ws-client"), runs it in the page.
 * `buildSettings` stands in for the build settings the page's own build compiles in.
 */
export async function runInPage(page: Page, source: string, buildSettings?: Record<string, string>): Promise<void> {
  const out = await build({
    stdin: { contents: source, loader: "ts", resolveDir: here, sourcefile: "e2e-entry.ts" },
    bundle: true,
    write: false,
    format: "iife",
    target: "chrome102",
    alias: { "@web": webSrc },
    nodePaths: [join(webSrc, "../node_modules")],
    logLevel: "silent",
    ...(buildSettings ? { define: { __ZORVANE_BUILD__: JSON.stringify(JSON.stringify(buildSettings)) } } : {}),
  });
  await page.evaluate(out.outputFiles[0].text);
}

/** Calls `window[name][method](...args)`, which a module run by runInPage left in the page, and waits for it. */
export function callInPage<T>(page: Page, name: string, method: string, ...args: unknown[]): Promise<T> {
  return page.evaluate(
    (n, m, a) => (window as unknown as Record<string, Record<string, (...v: unknown[]) => unknown>>)[n][m](...a),
    name,
    method,
    args,
  ) as Promise<T>;
}
