// A healthy session logs no error: a typical tour of the main page (channels,
// scrolling, pictures, the window resized, the member list, the settings, a
// message sent) in the real client leaves no error entry in the day's log file
// and raises no uncaught error in the page.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, waitFor, type Client } from "./harness";
import { settleAnimations } from "./presentation-helpers";
import { signInToWorkspace } from "./workspace-page";

let service: RunningService;
let client: Client;
let page: Page;

const SIZES = [
  { width: 940, height: 500 },
  { width: 1280, height: 720 },
  { width: 1920, height: 1080 },
  { width: 1100, height: 600 },
  { width: 940, height: 500 },
];

beforeAll(async () => {
  service = await startService({ controlPort: null, demo: true });
  const { data } = service.control;
  const general = [...data.channels.values()].find((c) => c.name === "general")!.id;
  const alice = data.findUser("alice")!.id;
  const demo = data.findUser("demo")!.id;
  // Enough history to scroll, with long lines that wrap differently at each width and pictures that load late.
  for (let i = 0; i < 80; i++) {
    const author = i % 3 === 0 ? demo : alice;
    const text =
      i % 7 === 0
        ? `Look: https://localhost:${service.port}/media/gif-${(i % 3) + 1}.gif`
        : `Line ${i}: ${"a fairly long sentence that wraps at the smaller widths ".repeat((i % 4) + 1)}`;
    data.addMessage(general, author, text);
  }
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  page = client.page;
  await page.setViewport(SIZES[0]);
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __e2eErrors: string[] }).__e2eErrors = seen;
    window.addEventListener("error", (e) => seen.push(e.message));
    window.addEventListener("unhandledrejection", (e) => seen.push(String(e.reason)));
  });
  expect(await signInToWorkspace(page, "demo", service.demoPassword!)).toBe(true);
}, 120_000);
afterAll(async () => {
  await client?.close();
  await service?.stop();
});

const logFile = (): string =>
  join(
    client.home,
    ".local/share/com.zorvane.client/logs/client-logs",
    `${new Date().toISOString().slice(0, 10)}.jsonl`,
  );

function logEntries(): { level: string; message: string; timestamp: string }[] {
  if (!existsSync(logFile())) return [];
  return readFileSync(logFile(), "utf8")
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => JSON.parse(line) as { level: string; message: string; timestamp: string });
}

async function openChannel(name: string): Promise<void> {
  await page.evaluate((n) => {
    const row = [...document.querySelectorAll<HTMLElement>(".channel-sidebar .channel-item")].find(
      (e) => e.querySelector(".ch-name")?.textContent?.trim() === n,
    );
    row!.click();
  }, name);
  await waitFor(`#${name}`, async () =>
    (await page.$eval(".chat-header", (e) => e.textContent ?? "").catch(() => "")).includes(name) ? true : undefined,
  );
}

async function scrollMessages(to: "top" | "bottom"): Promise<void> {
  for (let i = 0; i < 6; i++) {
    await page.$eval(
      '[data-testid="messages-container"]',
      (e, where) => e.scrollBy(0, where === "top" ? -600 : 600),
      to,
    );
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }
}

describe("a typical session", () => {
  it("logs no error entry and raises no uncaught error", async () => {
    const started = new Date().toISOString();
    await openChannel("general");
    for (const size of SIZES) {
      await page.setViewport(size);
      await settleAnimations(page);
      await scrollMessages("top");
      // The pointer over the messages: each shows its action bar.
      for (const y of [0.3, 0.5, 0.7]) await page.mouse.move(size.width * 0.6, size.height * y, { steps: 4 });
      await scrollMessages("bottom");
    }
    await openChannel("random");
    await page.type('[data-testid="msg-textarea"]', "A line from the tour");
    await page.keyboard.press("Enter");
    await waitFor("the message sent", async () =>
      (await page.$$eval(".message .msg-text", (els) => els.some((e) => e.textContent?.includes("from the tour"))))
        ? true
        : undefined,
    );
    await openChannel("general");
    await page.setViewport({ width: 1280, height: 720 });
    await page.click('[data-testid="open-settings"]');
    await page.waitForSelector('[data-testid="settings-overlay"].open');
    await settleAnimations(page);
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="settings-overlay"]:not(.open)');
    await page.setViewport({ width: 940, height: 500 });
    await settleAnimations(page);
    // Entries are written about 2 s after they are made: wait for the tour's own.
    await waitFor(
      "the tour's entries in the day's file",
      async () => (logEntries().some((e) => e.timestamp >= started) ? true : undefined),
      15_000,
    );
    const errors = logEntries()
      .filter((e) => e.level === "error")
      .map((e) => `${e.message}: ${JSON.stringify(e)}`.slice(0, 300));
    const uncaught = await page.evaluate(() => (window as unknown as { __e2eErrors: string[] }).__e2eErrors);
    expect({ errors, uncaught }).toEqual({ errors: [], uncaught: [] });
  }, 240_000);
});
