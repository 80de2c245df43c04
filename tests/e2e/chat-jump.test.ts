// A jump to a message (pins, search) among link cards and pictures, whose
// heights are known only once they load: the message must end up in view.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, waitFor, type Client } from "./harness";
import { installChannelPage, mountChannel } from "./channel-page";

let client: Client;
let service: RunningService;
let channelId: number;
let target: number;

beforeAll(async () => {
  service = await startService({ demo: true, controlPort: null });
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  const c = service.control;
  const host = `localhost:${service.port}`;
  const channel = c.data.addChannel(1, "rich", "text", "Text");
  channelId = channel.id;
  const kinds = [
    `A card https://${host}/og/article`,
    `A picture https://${host}/media/harbour.png`,
    "Plain words between the pictures",
  ];
  const newest = c.seedMessages(channelId, 180, ["alice", "demo"], "{n}");
  // Contents by id: every message carries a card, a picture or plain words.
  for (const m of c.data.messagesIn(channelId)) m.content = `${m.id}: ${kinds[m.id % 3]}`;
  target = newest - 40;
  await client.page.setViewport({ width: 1100, height: 800 });
  await installChannelPage(client.page, host, c.issueToken("demo"));
  await mountChannel(client.page, channelId, "rich");
  await client.page.waitForSelector(`[data-message-id="${newest}"]`, { timeout: 20_000 });
}, 90_000);

afterAll(async () => {
  await client?.close();
  await service?.stop();
});

describe("jump to a message", () => {
  it("lands on the message once the cards and pictures around it have loaded", async () => {
    const page = client.page;
    expect(await page.evaluate((c, m) => (window as any).__e2eChat.ctrl.jumpToMessage(c, m), channelId, target)).toBe(
      true,
    );
    // Pictures and cards arrive after the jump; the target must stay in view through them.
    const place = () =>
      page.evaluate((id) => {
        const c = document.querySelector<HTMLElement>(".messages-container")!.getBoundingClientRect();
        const el = document.querySelector<HTMLElement>(`[data-message-id="${id}"]`);
        if (!el) return null;
        const r = el.getBoundingClientRect();
        return { top: Math.round(r.top - c.top), visible: r.top >= c.top - 1 && r.top < c.bottom };
      }, target);
    await waitFor("the pictures around the target", async () =>
      (await page.$$eval(
        ".virtual-content img",
        (imgs) => imgs.filter((i) => (i as HTMLImageElement).complete).length,
      )) >= 6
        ? true
        : undefined,
    );
    await new Promise((r) => setTimeout(r, 1500));
    const seen = await place();
    expect(seen?.visible).toBe(true);
    expect(Math.abs(seen!.top)).toBeLessThan(40);
  });
});
