// The views of a channel the user switched away from are collected, in the real
// client's engine: its message list and its composer, whether a message was sent
// from it and taken before the switch or sent just before it, while its copy was
// still on its way. Each view is watched through a weak reference; the engine
// collects on request through the debugging port.
import type { CDPSession, Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, waitFor, type Client } from "./harness";
import { signInToWorkspace } from "./workspace-page";

let service: RunningService;
let client: Client;
let cdp: CDPSession;
const page = (): Page => client.page;
const channelId = (name: string) => [...service.control.data.channels.values()].find((c) => c.name === name)!.id;

beforeAll(async () => {
  service = await startService({ demo: true, controlPort: null });
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  await page().setViewport({ width: 1280, height: 800 });
  expect(await client.withOutput(() => signInToWorkspace(page(), "demo", service.demoPassword!))).toBe(true);
  cdp = await page().createCDPSession();
}, 90_000);

afterAll(async () => {
  await client?.close();
  await service?.stop();
});

async function open(name: string): Promise<void> {
  await page().click(`.channel-sidebar .channel-item[data-channel-id="${channelId(name)}"]`);
  await waitFor(`#${name} open`, () =>
    page().evaluate(
      (label) =>
        document.querySelector('[data-testid="msg-textarea"]')?.getAttribute("aria-label") === label ? true : undefined,
      `Message #${name}`,
    ),
  );
}

/** Watches the list and the composer shown now. */
const watchShown = (label: string) =>
  page().evaluate((l) => {
    const w = window as unknown as { __views?: { label: string; kind: string; ref: WeakRef<Element> }[] };
    w.__views ??= [];
    const list = document.querySelector(".messages-container");
    const composer = document.querySelector('[data-testid="msg-textarea"]');
    if (list) w.__views.push({ label: l, kind: "list", ref: new WeakRef(list) });
    if (composer) w.__views.push({ label: l, kind: "composer", ref: new WeakRef(composer) });
  }, label);

/** The watched views no longer in the document that the engine still holds after a full collection. */
async function heldViews(): Promise<{ label: string; kind: string }[]> {
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.collectGarbage");
  return page().evaluate(() =>
    (window as unknown as { __views: { label: string; kind: string; ref: WeakRef<Element> }[] }).__views
      .filter((v) => {
        const el = v.ref.deref();
        return el !== undefined && !el.isConnected;
      })
      .map(({ label, kind }) => ({ label, kind })),
  );
}

let sent = 0;
/** Sends from the composer shown; with `wait`, until the service has the message. */
async function send(wait: boolean): Promise<string> {
  const text = `switching text ${++sent}`;
  await page().click('[data-testid="msg-textarea"]');
  await page().keyboard.type(text);
  await page().keyboard.press("Enter");
  // Sends come at most five a second: one too soon stays in the composer until Enter again.
  await waitFor("the composer took the text", async () => {
    if ((await page().$eval('[data-testid="msg-textarea"]', (e) => e.textContent ?? "")) === "") return true;
    await new Promise((r) => setTimeout(r, 250));
    await page().keyboard.press("Enter");
    return undefined;
  });
  if (wait) await untilAtService(text);
  return text;
}

const untilAtService = (text: string) =>
  waitFor(`"${text}" at the service`, () =>
    [...service.control.data.messages.values()].some((m) => m.content === text) ? true : undefined,
  );

describe("views of a channel switched away from", { timeout: 120_000 }, () => {
  it("are collected, whatever was sent from them", async () => {
    const channels = ["general", "random"];
    const onTheirWay: string[] = [];
    for (let round = 0; round < 6; round++) {
      await open(channels[round % 2]);
      await watchShown(`round ${round}`);
      // Every other round the switch comes before the service has taken the message.
      const text = await send(round % 2 === 0);
      if (round % 2 === 1) onTheirWay.push(text);
    }
    await open("general");
    await watchShown("last");
    for (const text of onTheirWay) await untilAtService(text);
    await send(true);
    const held = await heldViews();
    expect(held.filter((v) => v.kind === "list")).toEqual([]);
    // The engine's editing history keeps the editor typed in last until the next typing
    // (undo steps hold their editable root): at most one composer, never one per switch.
    expect(held.filter((v) => v.kind === "composer").length).toBeLessThanOrEqual(1);
  });
});
