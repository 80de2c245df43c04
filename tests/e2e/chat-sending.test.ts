// Sending through a link that keeps dropping, on a busy machine: texts typed into
// the real composer while the service ends the connection every few dozen of
// them. Every text the composer took ends at the service once, or shown failed
// with its Retry; none is left on its way or gone.
import { spawn, type ChildProcess } from "node:child_process";
import { cpus } from "node:os";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { installChannelPage, mountChannel, setChannels } from "./channel-page";
import { launchClient, waitFor, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";

const TEXTS = 120;
const DROP_EVERY = 25;
let service: RunningService;
let client: Client;
let channel = 0;
const burners: ChildProcess[] = [];

beforeAll(async () => {
  service = await startService({ demo: true, controlPort: null });
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  const c = service.control;
  channel = c.data.addChannel(1, "sending", "text", "Text").id;
  c.data.memberships.get(1)?.add(c.data.findUser("demo")!.id);
  await client.page.setViewport({ width: 1100, height: 800 });
  await installChannelPage(client.page, `localhost:${service.port}`, c.issueToken("demo"));
  await setChannels(client.page, [{ id: channel, name: "sending", type: "text", position: 0 }]);
  await waitFor(
    "the link",
    async () =>
      (await client.page.evaluate(() => (window as any).__e2eChat.state())) === "connected" ? true : undefined,
    20_000,
  );
  await mountChannel(client.page, channel, "sending");
}, 90_000);

afterAll(async () => {
  for (const b of burners) b.kill();
  await client?.close();
  await service?.stop();
});

const page = (): Page => client.page;

/** Keeps every core of the machine busy while the texts are typed. */
function loadCores(): void {
  for (let i = 0; i < cpus().length; i++)
    burners.push(spawn(process.execPath, ["-e", "const end = Date.now() + 120000; while (Date.now() < end);"]));
}

function stopLoad(): void {
  // A burner that ran out its time on a slow machine has ended already.
  for (const b of burners.splice(0)) b.kill();
}

const editorText = () => page().$eval('[data-testid="msg-textarea"]', (e) => e.textContent ?? "");

async function clearEditor(): Promise<void> {
  await page().evaluate(() => {
    const editor = document.querySelector<HTMLElement>('[data-testid="msg-textarea"]')!;
    editor.textContent = "";
    editor.dispatchEvent(new Event("input"));
  });
}

/** The own copies the client still holds under its own ids, with their states. */
const ownCopies = () =>
  page().evaluate(
    (id) =>
      (window as any).__e2eChat.messages
        .selectChannelMessages(id)
        .filter((m: { id: number }) => m.id < 0)
        .map((m: { content: string; status: string }) => ({ content: m.content, status: m.status })),
    channel,
  ) as Promise<{ content: string; status: string }[]>;

describe("sending while the link drops", { timeout: 240_000 }, () => {
  it("every text the composer took is at the service once or shown failed", async () => {
    const demo = service.control.data.findUser("demo")!.id;
    const accepted: string[] = [];
    loadCores();
    try {
      await page().click('[data-testid="msg-textarea"]');
      for (let i = 1; i <= TEXTS; i++) {
        const text = `Dropped link text ${i}`;
        // The drop and the next text go together: the page may not have heard of it yet.
        if (i % DROP_EVERY === 0) {
          const [me] = service.control.connections().filter((c) => c.userId === demo);
          if (me) service.control.fault(i % (2 * DROP_EVERY) === 0 ? "reset" : "close", { connection: me.id });
        }
        await page().keyboard.type(text);
        // A reconnect builds the composer again: what was typed meanwhile went nowhere.
        if ((await editorText()) !== text) {
          await clearEditor();
          await page().click('[data-testid="msg-textarea"]');
          continue;
        }
        await page().keyboard.press("Enter");
        // A composer that knew the link was down kept the text: it did not take it.
        if ((await editorText()) === "") accepted.push(text);
        else await clearEditor();
      }
    } finally {
      stopLoad();
    }
    expect(accepted.length).toBeGreaterThan(TEXTS / 2);
    // No copy stays on its way: each is taken by the service or turns failed (30 s at most).
    await waitFor(
      "every copy settled",
      async () => ((await ownCopies()).every((m) => m.status !== "sending") ? true : undefined),
      60_000,
    );
    const atService = new Map<string, number>();
    for (const m of service.control.data.messages.values())
      if (m.channel_id === channel && m.user_id === demo) atService.set(m.content, (atService.get(m.content) ?? 0) + 1);
    const failed = new Set((await ownCopies()).filter((m) => m.status === "failed").map((m) => m.content));
    const shownFailed = await page().evaluate(() =>
      [...document.querySelectorAll(".message")]
        .filter((m) => m.querySelector(".msg-retry-btn"))
        .map((m) => m.querySelector(".msg-text")?.textContent ?? ""),
    );
    const lost = accepted.filter((t) => !atService.has(t) && !failed.has(t));
    const twice = accepted.filter((t) => (atService.get(t) ?? 0) > 1);
    expect({ lost, twice }).toEqual({ lost: [], twice: [] });
    // The last failed ones are in view, each with its Retry.
    const newestFailed = accepted.filter((t) => failed.has(t)).slice(-3);
    for (const t of newestFailed) expect(shownFailed).toContain(t);
    await saveScreenshot(page(), "chat-sending-dropped");
  });
});
