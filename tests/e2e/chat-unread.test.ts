// Coming back to a busy channel on the real client: 600 messages came while
// another channel was open, more than the window keeps; the "New messages"
// divider stands before the first of them, the list opens there, and what is
// marked read is only what was shown.
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { installChannelPage, lastReadOf, messagesInView, mountChannel, setChannels } from "./channel-page";
import { launchClient, waitFor, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";
import { signInOverSocket, type ServiceUser } from "./service-socket";

const AWAY = 600;
let service: RunningService;
let client: Client;
let alice: ServiceUser;
let busy = 0;
let quiet = 0;
let newestBefore = 0;

beforeAll(async () => {
  service = await startService({ demo: true, controlPort: null });
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  const c = service.control;
  busy = c.data.addChannel(1, "busy", "text", "Text").id;
  quiet = c.data.addChannel(1, "quiet", "text", "Text").id;
  for (const name of ["demo", "alice"]) c.data.memberships.get(1)?.add(c.data.findUser(name)!.id);
  newestBefore = c.seedMessages(busy, 60, ["alice"], "Read before line {n}");
  c.seedMessages(quiet, 5, ["alice"], "Quiet line {n}");
  await client.page.setViewport({ width: 1100, height: 800 });
  await installChannelPage(client.page, `localhost:${service.port}`, c.issueToken("demo"));
  await setChannels(client.page, [
    { id: busy, name: "busy", type: "text", position: 0, last_message_id: newestBefore },
    { id: quiet, name: "quiet", type: "text", position: 1 },
  ]);
  alice = await signInOverSocket(service, "alice");
}, 90_000);

afterAll(async () => {
  alice?.close();
  await client?.close();
  await service?.stop();
});

const page = (): Page => client.page;
const lastRead = () => lastReadOf(page(), busy);

const inView = async () => (await messagesInView(page())).ids;

describe("back in a channel after more messages than the window keeps", { timeout: 120_000 }, () => {
  it("opens at the divider before the first unread, and marks read only what was shown", async () => {
    await mountChannel(page(), busy, "busy");
    // Followed at the newest, everything there is read.
    await waitFor("the newest read", async () => ((await lastRead()) === newestBefore ? true : undefined), 20_000);
    await mountChannel(page(), quiet, "quiet");
    await page().waitForFunction(
      () => [...document.querySelectorAll(".message .msg-text")].some((e) => e.textContent === "Quiet line 5"),
      { timeout: 15_000 },
    );
    const heard = () =>
      page().evaluate((c) => (window as any).__e2eChat.messages.selectHistory(c).heard as number, busy);
    const before = await heard();
    for (let i = 1; i <= AWAY; i++) alice.send("chat_send", { channel_id: busy, content: `Away line ${i}` });
    await waitFor("the messages heard", async () => ((await heard()) >= before + AWAY ? true : undefined), 60_000);
    const firstUnread = [...service.control.data.messages.values()].find(
      (m) => m.channel_id === busy && m.content === "Away line 1",
    )!.id;

    await mountChannel(page(), busy, "busy");
    await page().waitForSelector(".msg-unread-divider", { timeout: 20_000 });
    const afterDivider = await page().evaluate(() => {
      const divider = document.querySelector(".msg-unread-divider")!;
      let next = divider.nextElementSibling;
      while (next && !next.matches(".message")) next = next.nextElementSibling;
      return Number((next as HTMLElement | null)?.dataset.messageId ?? 0);
    });
    expect(afterDivider).toBe(firstUnread);
    const dividerTop = () =>
      page().evaluate(() => {
        const c = document.querySelector<HTMLElement>(".messages-container")!;
        return (
          document.querySelector(".msg-unread-divider")!.getBoundingClientRect().top - c.getBoundingClientRect().top
        );
      });
    const top = await waitFor(
      "the divider near the top",
      async () => {
        const at = await dividerTop();
        return at >= 0 && at <= 60 ? at : undefined;
      },
      15_000,
    ).catch(() => dividerTop());
    expect(top).toBeGreaterThanOrEqual(0);
    expect(top).toBeLessThanOrEqual(60);
    // Give the read tracker its half second and more: it reports only what was in view.
    await new Promise((r) => setTimeout(r, 1500));
    const shown = await inView();
    expect(shown.length).toBeGreaterThan(3);
    expect(await lastRead()).toBeLessThanOrEqual(Math.max(...shown));
    expect(await lastRead()).toBeLessThan(firstUnread + 40);
    await saveScreenshot(page(), "chat-unread-back-after-600");
  });
});
