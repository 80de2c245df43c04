// Idle CPU of the real client, with the engine flags it ships with: over 30 s on
// the connect page, on the main page with the composer focused (alone, and while
// alice is typing in the open channel) and unfocused, after a voice call was joined
// and left, and with the window hidden, beside a bare Qt WebEngine window in the
// same run. Each
// figure is split by thread: compositor, rasteriser, page, key watchers, the rest.
import { execFileSync, spawn } from "node:child_process";
import { join } from "node:path";
import puppeteer from "puppeteer-core";
import { startMediaServer } from "../tests/service/src/media/server";
import { startService } from "../tests/service/src/service";
import { buildDir, freePort, launchClient, waitFor, type Client } from "../tests/e2e/harness";
import { voiceStatus } from "../tests/e2e/voice-page";
import { signInToWorkspace } from "../tests/e2e/workspace-page";
import { GROUP_NAMES, measure, type Split } from "./threads";
import { sized } from "./workload";

const MEASURE_MS = Number(process.env.ZORVANE_IDLE_MS ?? sized(30_000, 500));
const SETTLE_MS = sized(3000, 200);
// The product's own flags only: the tests' --disable-gpu would hide the path a user gets.
const FLAGS = process.env.ZORVANE_IDLE_FLAGS ?? "";
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function bareWindow(): Promise<Split> {
  const port = await freePort();
  const proc = spawn(join(buildDir, "bench_bare_webengine"), [], {
    env: {
      ...process.env,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_DISABLE_SANDBOX: "1",
      QTWEBENGINE_CHROMIUM_FLAGS: FLAGS,
    },
    stdio: "ignore",
  });
  try {
    await waitFor("the bare window", async () =>
      (await fetch(`http://127.0.0.1:${port}/json/version`)).ok ? true : undefined,
    );
    await sleep(SETTLE_MS);
    return await measure(proc.pid!, MEASURE_MS);
  } finally {
    proc.kill("SIGKILL");
  }
}

/** The client's X windows. */
const windowsOf = (pid: number) =>
  execFileSync("xdotool", ["search", "--pid", String(pid), "--name", "Zorvane"], { encoding: "utf8" })
    .split("\n")
    .filter(Boolean);
// The display has no window manager to give the window the focus a user's click gives it.
const focusWindow = (pid: number) => {
  for (const id of windowsOf(pid)) {
    try {
      execFileSync("xdotool", ["windowfocus", "--sync", id], { stdio: "ignore" });
    } catch {
      /* not a mapped window */
    }
  }
};

const visibility = (c: Client) => c.page.evaluate(() => `${document.visibilityState}, focus ${document.hasFocus()}`);

const media = await startMediaServer();
const service = await startService({ demo: true, controlPort: null, media });
const rows: [string, Split, string][] = [];
const bare = await bareWindow();
const client = await launchClient({
  // A fake capture device for the call: the machine may have no microphone.
  env: {
    ZORVANE_SERVICE_HOST: `localhost:${service.port}`,
    QTWEBENGINE_CHROMIUM_FLAGS: `${FLAGS} --use-fake-device-for-media-stream`.trim(),
  },
});
try {
  const pid = client.proc.pid!;
  await client.page.waitForSelector('[data-testid="connect-page"] #username', { timeout: 30_000 });
  // The form's own focus would blink a caret on the connect page: an idle user has clicked nothing.
  await client.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  focusWindow(pid);
  await sleep(SETTLE_MS);
  rows.push(["connect page", await measure(pid, MEASURE_MS), await visibility(client)]);

  await signInToWorkspace(client.page, "demo", service.demoPassword!);
  await client.page.waitForSelector('[data-testid="msg-textarea"]', { timeout: 30_000 });
  focusWindow(pid);
  await client.page.focus('[data-testid="msg-textarea"]');
  await sleep(SETTLE_MS);
  rows.push(["main page, composer focused", await measure(pid, MEASURE_MS), await visibility(client)]);

  // alice types in the open channel, her client telling it every few seconds as a client does.
  const data = service.control.data;
  const typing = {
    channel_id: [...data.channels.values()].find((c) => c.name === "general")!.id,
    user_id: data.findUser("alice")!.id,
  };
  service.control.emit("typing", typing, ["demo"]);
  const retell = setInterval(() => service.control.emit("typing", typing, ["demo"]), 3000);
  try {
    await client.page.waitForSelector('[data-testid="typing-bar"] .typing-dots', { timeout: 10_000 });
    await sleep(SETTLE_MS);
    rows.push(["main page, someone typing", await measure(pid, MEASURE_MS), await visibility(client)]);
  } finally {
    clearInterval(retell);
  }
  await client.page.waitForSelector('[data-testid="typing-bar"]:empty', { timeout: 10_000 });

  await client.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await sleep(SETTLE_MS);
  rows.push(["main page, composer unfocused", await measure(pid, MEASURE_MS), await visibility(client)]);

  // A call joined and left: what it made must not keep running.
  const lounge = [...service.control.data.channels.values()].find((c) => c.name === "Lounge")!.id;
  await client.page.click(`.channel-item.voice[data-channel-id="${lounge}"]`);
  await waitFor("Voice Connected", async () =>
    (await voiceStatus(client.page)) === "Voice Connected" ? true : undefined,
  );
  await client.page.click('[data-testid="vw-disconnect"]');
  await client.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await sleep(SETTLE_MS);
  rows.push(["main page, after a call", await measure(pid, MEASURE_MS), await visibility(client)]);

  // Hidden as a window manager hides a minimised window: unmapped, and so unfocused.
  for (const id of windowsOf(pid)) execFileSync("xdotool", ["windowunmap", id]);
  await sleep(SETTLE_MS);
  rows.push(["main page, window hidden", await measure(pid, MEASURE_MS), await visibility(client)]);
} finally {
  await client.close();
  await service.stop();
  await media.stop();
}

const pad = (s: string, n: number) => s.padStart(n);
console.log(
  `idle CPU over ${MEASURE_MS / 1000} s, % of one core, by thread; flags: ${FLAGS || "the client's own"}; baseline: a bare Qt WebEngine window`,
);
console.log(`  ${"".padEnd(32)}${pad("total", 8)}${GROUP_NAMES.map((g) => pad(g, 12)).join("")}${pad("ratio", 9)}`);
const line = (label: string, s: Split, note = "") =>
  console.log(
    `  ${label.padEnd(32)}${pad(s.total.toFixed(1), 8)}${GROUP_NAMES.map((g) => pad(s[g].toFixed(1), 12)).join("")}${pad(
      bare.total > 0.05 ? `${(s.total / bare.total).toFixed(1)}x` : "-",
      9,
    )}  ${note}`,
  );
line("bare window (baseline)", bare);
for (const [label, split, note] of rows) line(label, split, `(${note})`);
console.log("  busiest threads:");
for (const [label, split] of [["bare window (baseline)", bare] as const, ...rows])
  console.log(`    ${label.padEnd(30)} ${split.top}`);
