// Channels opened from the message cache on the real client while another user
// posts: a channel read through, whose messages that came while the page was
// closed are read in their turn and more then posted live, opens the next time
// without a hole; a channel with 800 unread opens at "New messages", stays there,
// and loads forward only as the user reads on.
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { installChannelPage, lastReadOf, messagesInView, mountChannel } from "./channel-page";
import { launchClient, waitFor, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";
import { signInOverSocket, type ServiceUser } from "./service-socket";

let service: RunningService;
let client: Client;
let alice: ServiceUser;
let through = 0;
let many = 0;
let host = "";

beforeAll(async () => {
  service = await startService({ demo: true, controlPort: null });
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  const c = service.control;
  through = c.data.addChannel(1, "through", "text", "Text").id;
  many = c.data.addChannel(1, "many", "text", "Text").id;
  for (const name of ["demo", "alice"]) c.data.memberships.get(1)?.add(c.data.findUser(name)!.id);
  c.seedMessages(through, 500, ["alice"], "Read-through line {n}");
  c.seedMessages(many, 100, ["alice"], "Before the catch-up {n}");
  host = `localhost:${service.port}`;
  await client.page.setViewport({ width: 1100, height: 800 });
  alice = await signInOverSocket(service, "alice");
}, 90_000);

afterAll(async () => {
  alice?.close();
  await client?.close();
  await service?.stop();
});

const page = (): Page => client.page;
/** The divider's top below the list's: 12 px above it, plus the list's padding and the items' margins. */
const NEAR_TOP = 60;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The service's ids of a channel, ascending. */
const serviceIds = (channelId: number): number[] =>
  [...service.control.data.messages.values()].filter((m) => m.channel_id === channelId).map((m) => m.id);

const historyRequests = (channelId: number, kind: "after" | "before") =>
  service.control.requests().filter((r) => r.path.endsWith(`/channels/${channelId}/messages`) && r.query[kind]).length;

/** The page as the client starts it: the channel list from `ready`, the cache of the user. */
async function openPage(): Promise<void> {
  await installChannelPage(page(), host, service.control.issueToken("demo"), { messageCache: true });
  await page().waitForFunction(
    (a, b) => {
      const chs = (window as any).__e2eChat.channels.channelsStore.getState().channels;
      return chs.has(a) && chs.has(b);
    },
    { timeout: 20_000 },
    through,
    many,
  );
}

/** The page closed: nothing is heard until it opens again. */
async function closePage(): Promise<void> {
  await page().evaluate(() => (window as any).__e2eChat?.ws.disconnect());
  await page().reload({ waitUntil: "load" });
}

/** Messages posted by alice, as a user of the service does; resolves once the service holds them. */
async function alicePosts(channelId: number, count: number, text: string): Promise<number> {
  const had = serviceIds(channelId).length;
  for (let i = 1; i <= count; i++) alice.send("chat_send", { channel_id: channelId, content: `${text} ${i}` });
  await waitFor(`${count} posts`, () => (serviceIds(channelId).length >= had + count ? true : undefined), 60_000);
  return serviceIds(channelId).at(-1)!;
}

const atNewest = (channelId: number) =>
  page().evaluate((c) => (window as any).__e2eChat.messages.selectHistory(c).runs.at(-1)?.live === true, channelId);

const lastRead = (channelId: number) => lastReadOf(page(), channelId);

const inView = async () => (await messagesInView(page())).ids;

/** A user's wheel over the list. */
async function wheel(deltaY: number): Promise<void> {
  const r = (await (await page().$(".messages-container"))!.boundingBox())!;
  await page().mouse.move(r.x + r.width / 2, r.y + r.height / 2);
  await page().mouse.wheel({ deltaY });
}

/**
 * Walks the whole list top to bottom and gives each two messages shown one after
 * the other with no gap row between them.
 */
async function shownNeighbours(): Promise<[number, number][]> {
  const pairs = new Map<string, [number, number]>();
  await page().evaluate(() => (document.querySelector<HTMLElement>(".messages-container")!.scrollTop = 0));
  for (let step = 0; step < 400; step++) {
    await page().evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const seen = await page().evaluate(() => {
      const c = document.querySelector<HTMLElement>(".messages-container")!;
      const items = [...c.querySelectorAll<HTMLElement>(".virtual-content > *")].map((el) =>
        el.matches('[data-testid="history-gap"]') ? "gap" : (el.dataset.messageId ?? "other"),
      );
      const atEnd = c.scrollTop + c.clientHeight >= c.scrollHeight - 2;
      c.scrollTop += c.clientHeight / 2;
      return { items, atEnd };
    });
    const messages = seen.items.filter((i) => i !== "other");
    for (let i = 1; i < messages.length; i++)
      if (messages[i - 1] !== "gap" && messages[i] !== "gap")
        pairs.set(`${messages[i - 1]}-${messages[i]}`, [Number(messages[i - 1]), Number(messages[i])]);
    if (seen.atEnd) break;
  }
  return [...pairs.values()];
}

describe("catching up from the message cache", { timeout: 240_000 }, () => {
  it("opens a channel read through, then caught up and posted to live, with no hole", async () => {
    await openPage();
    await mountChannel(page(), through, "through");
    const first = serviceIds(through)[0];
    // Read through from the newest up to the first message: every older page is cached.
    await waitFor(
      "the first message",
      async () => {
        if (await page().$(`[data-message-id="${first}"]`)) return true;
        await wheel(-3000);
        return undefined;
      },
      60_000,
    );
    await waitFor("read to the newest", async () =>
      (await lastRead(through)) === serviceIds(through).at(-1) ? true : undefined,
    );
    await closePage();
    // 300 arrive while the page is closed.
    await alicePosts(through, 300, "While closed");
    await openPage();
    await mountChannel(page(), through, "through");
    // The user reads them, down to the newest.
    const newest = serviceIds(through).at(-1)!;
    await waitFor(
      "read down to the newest",
      async () => {
        if ((await lastRead(through)) >= newest && (await atNewest(through))) return true;
        await wheel(1500);
        await sleep(200);
        return undefined;
      },
      60_000,
    );
    // Others post 60 while the user is at the newest.
    const last = await alicePosts(through, 60, "Live after the catch-up");
    await page().waitForSelector(`[data-message-id="${last}"]`, { timeout: 20_000 });
    await sleep(1000);
    await closePage();
    await openPage();
    await mountChannel(page(), through, "through");
    await waitFor("the newest again", async () =>
      (await page().$(`[data-message-id="${last}"]`)) && (await atNewest(through)) ? true : undefined,
    );
    await sleep(1000);
    const ids = serviceIds(through);
    const next = new Map(ids.map((id, i) => [id, ids[i + 1]]));
    const holes = (await shownNeighbours()).filter(([a, b]) => next.get(a) !== b);
    expect(holes).toEqual([]);
    // What the cache keeps is whole between its ends, too.
    const runs: number[][] = await page().evaluate(
      async (c) =>
        ((await (window as any).__e2eChat.cache.loadChannelRuns(c)) as { id: number }[][]).map((r) =>
          r.map((m) => m.id),
        ),
      through,
    );
    for (const run of runs) expect(run).toEqual(ids.filter((id) => id >= run[0] && id <= run.at(-1)!));
  });

  it("opens 800 unread at New messages, stays there, and loads forward only as the user reads", async () => {
    await closePage();
    await openPage();
    await mountChannel(page(), many, "many");
    const read = serviceIds(many).at(-1)!;
    await waitFor("the channel read", async () => ((await lastRead(many)) === read ? true : undefined));
    await closePage();
    await alicePosts(many, 800, "Caught up");
    await openPage();
    const forward = historyRequests(many, "after");
    await mountChannel(page(), many, "many");
    const firstUnread = serviceIds(many).find((id) => id > read)!;
    await page().waitForSelector(".msg-unread-divider", { timeout: 20_000 });
    const dividerTop = () =>
      page().evaluate(() => {
        const c = document.querySelector<HTMLElement>(".messages-container")!;
        const d = document.querySelector(".msg-unread-divider");
        return d ? d.getBoundingClientRect().top - c.getBoundingClientRect().top : null;
      });
    await waitFor("the divider at its place", async () => {
      const top = await dividerTop();
      return top !== null && top >= 0 && top <= NEAR_TOP ? true : undefined;
    }).catch(() => undefined);
    // Left alone, the list stays there: one page forward, nothing marked read beyond what shows.
    await sleep(2500);
    const top = await dividerTop();
    await saveScreenshot(page(), "chat-catch-up-800-divider");
    expect(top).not.toBeNull();
    expect(top!).toBeGreaterThanOrEqual(0);
    expect(top!).toBeLessThanOrEqual(NEAR_TOP);
    expect(historyRequests(many, "after") - forward).toBe(1);
    const shown = await inView();
    expect(shown).toContain(firstUnread);
    expect(await lastRead(many)).toBeLessThanOrEqual(Math.max(...shown));
    // Reading on: the next page comes as the user reaches it.
    await waitFor(
      "the next forward page",
      async () => {
        if (historyRequests(many, "after") - forward > 1) return true;
        await wheel(800);
        return undefined;
      },
      60_000,
    );
    await sleep(1500);
    // The page came, and no more follow while the user stays.
    const asked = historyRequests(many, "after") - forward;
    await sleep(1500);
    expect(historyRequests(many, "after") - forward).toBe(asked);
    expect(asked).toBeLessThanOrEqual(3);
    // What was read stays above, where the divider stood.
    const kept = await page().evaluate(
      (c, id) => (window as any).__e2eChat.messages.selectChannelMessages(c).some((m: { id: number }) => m.id === id),
      many,
      firstUnread,
    );
    expect(kept).toBe(true);
  });
});
