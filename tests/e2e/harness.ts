// Starts the real client under the test's display, with its own home folder,
// and connects puppeteer to its browser view over the remote-debugging port.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer, { type Browser, type Page } from "puppeteer-core";
import type { ShellInternals } from "../../web/src/shell/core";

/**
 * Removes a client's home; the engine's helper processes may still be writing into it for a
 * while after the client ended. A folder they keep filling is left in the temporary folder
 * with a warning: it is not the test's fault.
 */
export function removeHome(dir: string): void {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (e) {
    const code = (e as NodeJS.ErrnoException).code;
    if (code !== "ENOTEMPTY" && code !== "EBUSY") throw e;
    console.warn(`left ${dir} behind: ${String(e)}`);
  }
}

export interface Client {
  proc: ChildProcess;
  browser: Browser;
  page: Page;
  home: string;
  env: Record<string, string>;
  /** Everything the client wrote to stderr so far. */
  stderr(): string;
  /** Runs a step whose failure should say what the client wrote meanwhile (a set-up step, where no test prints it). */
  withOutput<T>(step: () => Promise<T>): Promise<T>;
  /** Resolves with the exit code once the process has ended. */
  exited: Promise<number | null>;
  /** Ends the client (if still running) and removes its home unless kept. */
  close(opts?: { keepHome?: boolean }): Promise<void>;
}

export interface LaunchOptions {
  env?: Record<string, string>;
  /** Reuse a home folder, e.g. to test what a second start restores. */
  home?: string;
  /** The folder the client starts in (default: the test's own). */
  cwd?: string;
}

export const buildDir = process.env.ZORVANE_BUILD_DIR ?? join(dirname(fileURLToPath(import.meta.url)), "../../build");
export const clientPath = process.env.ZORVANE_CLIENT ?? join(buildDir, "zorvane");
/** Where the tests leave their screenshots. */
export const screenshotDir = join(dirname(fileURLToPath(import.meta.url)), ".screenshots");
/** Closes a window by title the way a window manager's close button does. */
export const wmClose = join(buildDir, "wm_close");

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const addr = srv.address();
      const port = typeof addr === "object" && addr ? addr.port : 0;
      srv.close(() => resolve(port));
    });
  });
}

/** Polls until `fn` gives a value (or the deadline passes). */
export async function waitFor<T>(
  what: string,
  fn: () => T | undefined | Promise<T | undefined>,
  timeoutMs = 30_000,
): Promise<T> {
  const end = Date.now() + timeoutMs;
  let lastError: unknown;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v !== undefined) return v;
    } catch (e) {
      lastError = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${String(lastError)}` : ""}`);
}

export async function launchClient(opts: LaunchOptions = {}): Promise<Client> {
  const home = opts.home ?? mkdtempSync(join(tmpdir(), "zorvane-e2e-"));
  const port = await freePort();
  const env: Record<string, string> = {
    ...(process.env as Record<string, string>),
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_STATE_HOME: join(home, ".local/state"),
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    QTWEBENGINE_DISABLE_SANDBOX: "1",
    QTWEBENGINE_CHROMIUM_FLAGS: "--use-fake-device-for-media-stream --disable-gpu",
    ...opts.env,
  };
  delete env.ZORVANE_DATA_DIR;
  if (opts.env?.ZORVANE_DATA_DIR) env.ZORVANE_DATA_DIR = opts.env.ZORVANE_DATA_DIR;

  const proc = spawn(clientPath, [], { env, cwd: opts.cwd, stdio: ["ignore", "pipe", "pipe"] });
  let err = "";
  proc.stderr!.on("data", (d: Buffer) => (err += d.toString()));
  proc.stdout!.on("data", (d: Buffer) => (err += d.toString()));
  const exited = new Promise<number | null>((resolve) => proc.once("exit", (code) => resolve(code)));
  // A client that dies under a test shows there only as a detached page: say why.
  let closing = false;
  proc.once("exit", (_code, signal) => {
    if (signal && !closing)
      console.error(`the client was ended by ${signal}\n--- client output ---\n${err.slice(-8000)}`);
  });

  const fail = (e: unknown) => {
    closing = true;
    proc.kill("SIGKILL");
    throw new Error(`${String(e)}\n--- client output ---\n${err}`);
  };
  let browser: Browser;
  let page: Page;
  try {
    const wsUrl = await waitFor("the remote-debugging endpoint", async () => {
      if (proc.exitCode !== null) throw new Error(`client exited with ${proc.exitCode}`);
      const r = await fetch(`http://127.0.0.1:${port}/json/version`);
      const j = (await r.json()) as { webSocketDebuggerUrl?: string };
      return j.webSocketDebuggerUrl;
    });
    browser = await puppeteer.connect({ browserWSEndpoint: wsUrl, defaultViewport: null, protocolTimeout: 30_000 });
    page = await waitFor("the page of app://main", async () => {
      for (const p of await browser.pages()) if (p.url().startsWith("app://main/")) return p;
      return undefined;
    });
    await page.waitForFunction(() => document.readyState === "complete" && "__ZORVANE_INTERNALS__" in window);
  } catch (e) {
    return fail(e);
  }

  const client: Client = {
    proc,
    browser,
    page,
    home,
    env,
    stderr: () => err,
    async withOutput(step) {
      try {
        return await step();
      } catch (e) {
        throw new Error(`${String(e)}\n--- client output ---\n${err.slice(-8000)}`);
      }
    },
    exited,
    async close({ keepHome = false } = {}) {
      try {
        browser.disconnect();
      } catch {
        /* already gone */
      }
      closing = true;
      running.delete(client);
      // Kept for the test's failure report: the home with the day's log goes below.
      closedInTest.push(recordOf(client));
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill("SIGTERM");
        const t = setTimeout(() => proc.kill("SIGKILL"), 5000);
        await exited;
        clearTimeout(t);
      }
      if (!keepHome && !opts.home) removeHome(home);
    },
  };
  running.add(client);
  return client;
}

const running = new Set<Client>();
const closedInTest: ClientRecord[] = [];
const TAIL = 8000;

/** What a client wrote, and the end of its day's log (the page's own records). */
export interface ClientRecord {
  output: string;
  dayLog: string;
}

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

const recordOf = (client: Client): ClientRecord => ({
  output: client.stderr().slice(-TAIL),
  dayLog: dayLogTail(client),
});

/** A test begins: the clients closed before it are no longer its own. */
export function beginTestRecords(): void {
  closedInTest.length = 0;
}

/** The clients closed during the test and those still running. */
export function testClientRecords(): ClientRecord[] {
  return [...closedInTest, ...[...running].map(recordOf)];
}

/** Calls a native command from the page and returns {ok, value}. */
export async function invokeFromPage(page: Page, cmd: string, args: unknown = {}) {
  return page.evaluate(
    async (c, a) => {
      try {
        return { ok: true, value: await window.__ZORVANE_INTERNALS__!.invoke(c, a) };
      } catch (e) {
        return { ok: false, value: e };
      }
    },
    cmd,
    args as object,
  );
}

declare global {
  interface Window {
    __ZORVANE_INTERNALS__?: ShellInternals;
  }
}
