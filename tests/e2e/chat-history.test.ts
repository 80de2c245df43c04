// Reading a channel's history on the real client while another user posts: the
// first open of a channel with unread messages, reading forward through older
// pages one at a time, older pages coming in without moving what is read, a
// burst of live messages that leaves the other items (a playing GIF) as they
// were, the newest message kept in view while the list's viewport shrinks, the
// user's own unsent message through a reconnect, and a reconnect while the user
// reads older history, which leaves them where they read.
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { installChannelPage, lastReadOf, messagesInView, mountChannel, setChannels } from "./channel-page";
import { launchClient, waitFor, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";
import { signInOverSocket, type ServiceUser } from "./service-socket";

const HISTORY = 1200;
let service: RunningService;
let client: Client;
let alice: ServiceUser;
let history = 0;
let unread = 0;
let historyFirst = 0;
let unreadLastRead = 0;

beforeAll(async () => {
  service = await startService({ demo: true, controlPort: null });
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  const c = service.control;
  history = c.data.addChannel(1, "history", "text", "Text").id;
  unread = c.data.addChannel(1, "unread", "text", "Text").id;
  for (const name of ["demo", "alice"]) c.data.memberships.get(1)?.add(c.data.findUser(name)!.id);
  const newestHistory = c.seedMessages(history, HISTORY - 1, ["alice", "demo"], "History line {n} with a few words");
  historyFirst = newestHistory - (HISTORY - 2);
  c.data.addMessage(history, c.data.findUser("alice")!.id, `Look: https://localhost:${service.port}/media/gif-2.gif`);
  const newestUnread = c.seedMessages(unread, 120, ["alice"], "Unread channel line {n}");
  unreadLastRead = newestUnread - 60;
  // The service's own channel list says the same, whenever it comes.
  c.data.readMarks.set(unread, new Map([[c.data.findUser("demo")!.id, unreadLastRead]]));
  await client.page.setViewport({ width: 1100, height: 800 });
  await installChannelPage(client.page, `localhost:${service.port}`, c.issueToken("demo"));
  await setChannels(client.page, [
    { id: history, name: "history", type: "text", position: 0, last_message_id: newestHistory + 1 },
    {
      id: unread,
      name: "unread",
      type: "text",
      position: 1,
      unread_count: 60,
      last_message_id: newestUnread,
      last_read_message_id: unreadLastRead,
    },
  ]);
  alice = await signInOverSocket(service, "alice");
}, 90_000);

afterAll(async () => {
  alice?.close();
  await client?.close();
  await service?.stop();
});

const page = (): Page => client.page;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

const view = () => messagesInView(page());

const forwardRequests = () =>
  service.control.requests().filter((r) => r.path.endsWith(`/channels/${history}/messages`) && r.query.after).length;
const olderRequests = () =>
  service.control.requests().filter((r) => r.path.endsWith(`/channels/${history}/messages`) && r.query.before).length;

/** A user's wheel over the list, far enough to reach its end. */
async function wheel(deltaY: number): Promise<void> {
  const box = (await page().$(".messages-container"))!;
  const r = (await box.boundingBox())!;
  await page().mouse.move(r.x + r.width / 2, r.y + r.height / 2);
  await page().mouse.wheel({ deltaY });
}

describe("chat history", { timeout: 60_000 }, () => {
  it("opens a channel with unread messages 12 px above the divider, and marks read only what was shown", async () => {
    expect(await lastReadOf(page(), unread)).toBe(unreadLastRead);
    await mountChannel(page(), unread, "unread");
    await page().waitForSelector(".msg-unread-divider", { timeout: 20_000 });
    // The divider a little below the top (12 px above it, give or take the margins of the items),
    // once the pages that bring it are in and its neighbours measured: on a busy machine that
    // can take longer than a user would notice here.
    const dividerTop = () =>
      page().evaluate(() => {
        const c = document.querySelector<HTMLElement>(".messages-container")!;
        return (
          document.querySelector(".msg-unread-divider")!.getBoundingClientRect().top - c.getBoundingClientRect().top
        );
      });
    await sleep(1500);
    const placed = await waitFor(
      "the divider at its place",
      async () => {
        const top = await dividerTop();
        return top >= 0 && top <= 30 ? top : undefined;
      },
      10_000,
    ).catch(() => dividerTop());
    expect(placed).toBeGreaterThanOrEqual(0);
    expect(placed).toBeLessThanOrEqual(30);
    const shown = await view();
    expect(shown.ids[0]).toBeLessThanOrEqual(unreadLastRead + 1);
    expect(await lastReadOf(page(), unread)).toBeLessThanOrEqual(Math.max(...shown.ids));
    await saveScreenshot(page(), "chat-history-divider");
  });

  it("reads forward from an older page one page per reach of the gap after it, showing what follows what was read", async () => {
    await mountChannel(page(), history, "history");
    const target = historyFirst + 299;
    expect(await page().evaluate((c, id) => (window as any).__e2eChat.ctrl.jumpToMessage(c, id), history, target)).toBe(
      true,
    );
    await sleep(500);
    for (let round = 1; round <= 3; round++) {
      const asked = forwardRequests();
      // Reading down: the gap after the page loads once it comes near.
      await waitFor(
        `forward page ${round}`,
        async () => {
          if (forwardRequests() > asked) return true;
          await wheel(600);
          return undefined;
        },
        10_000,
      );
      const read = await view();
      await sleep(1200);
      // Exactly one page, and the view still shows what was read, with the next messages after it.
      expect(forwardRequests()).toBe(asked + 1);
      const now = await view();
      expect(now.ids).toContain(read.ids[read.ids.length - 1]);
      expect(now.fromBottom).toBeGreaterThan(500);
      await wheel(400);
      await sleep(300);
      const next = await view();
      expect(next.ids[next.ids.length - 1]).toBeGreaterThan(read.ids[read.ids.length - 1]);
      expect(next.ids[next.ids.length - 1] - read.ids[read.ids.length - 1]).toBeLessThan(20);
      await saveScreenshot(page(), `chat-history-forward-${round}`);
    }
  });

  it("keeps what is read in place while an older page replaces the loader", async () => {
    // Near the top, then at it: the loader shows above the first message.
    await page().evaluate(async () => {
      const c = document.querySelector<HTMLElement>(".messages-container")!;
      c.scrollTop = 60;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    });
    const asked = olderRequests();
    const before = await page().evaluate(() => {
      const c = document.querySelector<HTMLElement>(".messages-container")!;
      c.scrollTop = 0;
      c.dispatchEvent(new Event("scroll"));
      const top = c.getBoundingClientRect().top;
      const first = [...c.querySelectorAll<HTMLElement>(".virtual-content .message")].find(
        (m) => m.getBoundingClientRect().top >= top,
      )!;
      return {
        id: first.dataset.messageId!,
        y: first.getBoundingClientRect().top - c.getBoundingClientRect().top,
        loader: !c.querySelector<HTMLElement>(".messages-loading-older")!.hidden,
      };
    });
    expect(before.loader).toBe(true);
    await waitFor("an older page", async () => (olderRequests() > asked ? true : undefined), 10_000);
    await sleep(800);
    const after = await page().evaluate((id) => {
      const c = document.querySelector<HTMLElement>(".messages-container")!;
      const el = c.querySelector<HTMLElement>(`[data-message-id="${id}"]`)!;
      return {
        y: el.getBoundingClientRect().top - c.getBoundingClientRect().top,
        loader: !c.querySelector<HTMLElement>(".messages-loading-older")!.hidden,
      };
    }, before.id);
    expect(after.loader).toBe(false);
    expect(Math.abs(after.y - before.y)).toBeLessThanOrEqual(2);
  });

  it("after a burst of live messages keeps the playing GIF, the other items and the selection as they were", async () => {
    await page().click('[data-testid="scroll-to-bottom"]');
    const gif = `.message .msg-image img`;
    await page().waitForFunction(
      (s) => document.querySelector<HTMLImageElement>(s)?.complete === true,
      { timeout: 20_000 },
      gif,
    );
    await sleep(500);
    const playing = () => page().$eval(".message .msg-image", (e) => !e.classList.contains("gif-paused"));
    if (!(await playing())) await page().click(".message .gif-play-btn");
    await waitFor("the GIF to play", async () => ((await playing()) ? true : undefined));
    const selected = await page().evaluate(() => {
      const items = [...document.querySelectorAll<HTMLElement>(".virtual-content > *")];
      items.forEach((el, i) => ((el as any).__kept = i));
      const text = document.querySelectorAll(".virtual-content .message .msg-text");
      const range = document.createRange();
      range.selectNodeContents(text[text.length - 3]);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(range);
      return { count: items.length, text: getSelection()!.toString() };
    });
    const burst = 15;
    for (let i = 1; i <= burst; i++) alice.send("chat_send", { channel_id: history, content: `Burst message ${i}` });
    await page().waitForFunction(
      (n) => [...document.querySelectorAll(".message .msg-text")].some((e) => e.textContent === `Burst message ${n}`),
      { timeout: 15_000 },
      burst,
    );
    await sleep(500);
    const after = await page().evaluate(() => {
      const img = document.querySelector(".message .msg-image");
      const items = [...document.querySelectorAll<HTMLElement>(".virtual-content > *")];
      return {
        gifKept: (img?.closest(".message") as any)?.__kept !== undefined,
        keptItems: items.filter((el) => (el as any).__kept !== undefined).length,
        selection: getSelection()!.toString(),
      };
    });
    expect(after.gifKept).toBe(true);
    // The window slides at its top as the list follows the newest: the rest stays.
    expect(after.keptItems).toBeGreaterThan(selected.count - burst - 6);
    expect(after.selection).toBe(selected.text);
    expect(await playing()).toBe(true);
    expect((await view()).fromBottom).toBeLessThan(8);
    await page().evaluate(() => getSelection()!.removeAllRanges());
    await saveScreenshot(page(), "chat-history-burst-gif");
  });

  it("highlights the message the list moves under a resting pointer at once, and fades again once the pointer moves", async () => {
    const r = (await (await page().$(".messages-container"))!.boundingBox())!;
    const [x, y] = [r.x + r.width / 2, r.y + r.height - 80];
    await page().mouse.move(x, y);
    const text = "Moves the list under the pointer";
    alice.send("chat_send", { channel_id: history, content: text });
    await page().waitForFunction(
      (t) => [...document.querySelectorAll(".message .msg-text")].some((e) => e.textContent === t),
      { timeout: 15_000 },
      text,
    );
    await sleep(300);
    const under = () =>
      page().evaluate(
        (px, py) => {
          const el = document.elementFromPoint(px, py)?.closest<HTMLElement>(".message");
          const style = el ? getComputedStyle(el) : null;
          return {
            hovered: el?.matches(":hover") ?? false,
            tint: style?.backgroundColor,
            fade: style?.transitionDuration,
          };
        },
        x,
        y,
      );
    const resting = await under();
    expect(resting).toMatchObject({ hovered: true, fade: "0s" });
    expect(resting.tint).not.toBe("rgba(0, 0, 0, 0)");
    await saveScreenshot(page(), "chat-history-hover-resting");
    await page().mouse.move(x + 2, y);
    expect(await under()).toMatchObject({ hovered: true, tint: resting.tint, fade: "0.1s" });
  });

  it("keeps the newest message in view while Reply and a second line shrink the list", async () => {
    const last = (await view()).ids.at(-1)!;
    await page().hover(`[data-message-id="${last}"]`);
    // Clicked in place: the driver's own click would first scroll the button fully into view.
    await page().$eval(`[data-testid="msg-reply-${last}"]`, (b) => (b as HTMLElement).click());
    await page().waitForSelector(".reply-bar.visible");
    await page().click('[data-testid="msg-textarea"]');
    await page().keyboard.type("A reply");
    await page().keyboard.down("Shift");
    await page().keyboard.press("Enter");
    await page().keyboard.press("Enter");
    await page().keyboard.up("Shift");
    await page().keyboard.type("over three lines");
    await sleep(500);
    const now = await view();
    expect(now.fromBottom).toBeLessThan(8);
    expect(now.ids.at(-1)).toBe(last);
    await saveScreenshot(page(), "chat-history-reply-open");
    await page().click(".reply-close");
    await page().evaluate(() => {
      const editor = document.querySelector<HTMLElement>('[data-testid="msg-textarea"]')!;
      editor.textContent = "";
      editor.dispatchEvent(new Event("input"));
    });
  });

  it("keeps the user's own message, still on its way, through a reconnect", async () => {
    const demo = service.control.data.findUser("demo")!.id;
    const [me] = service.control.connections().filter((c) => c.userId === demo);
    // The service keeps the message but never acknowledges it: the copy stays on its way.
    service.control.setAck({ drop: true });
    await page().evaluate(() => {
      const editor = document.querySelector<HTMLElement>('[data-testid="msg-textarea"]')!;
      editor.textContent = "";
      editor.dispatchEvent(new Event("input"));
    });
    await page().click('[data-testid="msg-textarea"]');
    await page().keyboard.type("Words that must not vanish");
    await page().keyboard.press("Enter");
    await page().waitForFunction(
      () =>
        [...document.querySelectorAll(".message .msg-text")].some(
          (e) => e.textContent === "Words that must not vanish",
        ),
      { timeout: 5000 },
    );
    const asked = service.control.requests().length;
    service.control.fault("reset", { connection: me.id });
    await waitFor(
      "the reconnect",
      async () =>
        (await page().evaluate(() => (window as any).__e2eChat.state())) === "connected" &&
        service.control.requests().length > asked
          ? true
          : undefined,
      20_000,
    );
    await sleep(1500);
    const own = await page().evaluate(() =>
      (window as any).__e2eChat.messages
        .selectChannelMessages((window as any).__e2eChat.ctrl.currentChannelId)
        .filter((m: { id: number }) => m.id < 0)
        .map((m: { content: string; status: string }) => [m.content, m.status]),
    );
    service.control.setAck({});
    expect(own).toEqual([["Words that must not vanish", "sending"]]);
    expect(
      await page().evaluate(() =>
        [...document.querySelectorAll(".message .msg-text")].some(
          (e) => e.textContent === "Words that must not vanish",
        ),
      ),
    ).toBe(true);
  });

  it("shows a gap whose page failed with Retry, and loads it when asked", async () => {
    await mountChannel(page(), history, "history");
    expect(
      await page().evaluate(
        (c, id) => (window as any).__e2eChat.ctrl.jumpToMessage(c, id),
        history,
        historyFirst + 400,
      ),
    ).toBe(true);
    await sleep(500);
    service.control.cannedAnswer({
      method: "GET",
      path: `/api/v1/channels/${history}/messages`,
      status: 500,
      times: 1,
    });
    const gap = '[data-testid="history-gap"]';
    await waitFor(
      "the failed gap",
      async () => {
        const text = await page()
          .$eval(gap, (e) => e.textContent ?? "")
          .catch(() => "");
        if (text.includes("could not be loaded")) return true;
        await wheel(600);
        return undefined;
      },
      15_000,
    );
    await page().$eval(gap, (e) => e.scrollIntoView({ block: "center" }));
    await saveScreenshot(page(), "chat-history-gap-failed");
    const pages = () =>
      service.control.requests().filter((r) => r.path.endsWith(`/channels/${history}/messages`)).length;
    const asked = pages();
    await page().click(`${gap} button`);
    await saveScreenshot(page(), "chat-history-gap-loading");
    // The page comes from the run above or below it, as the reading place is.
    await waitFor("the gap's page", async () => (pages() > asked ? true : undefined), 10_000);
    await page().waitForFunction(
      (g) => ![...document.querySelectorAll(g)].some((e) => e.textContent?.includes("could not be loaded")),
      { timeout: 10_000 },
      gap,
    );
  });

  it("after 600 live messages while reading older history, goes back to the newest and takes live messages again", async () => {
    const heard = () =>
      page().evaluate((c) => (window as any).__e2eChat.messages.selectHistory(c).heard as number, history);
    // Reading older history, well above the newest.
    await wheel(-3000);
    await sleep(300);
    const before = await heard();
    for (let i = 1; i <= 600; i++) alice.send("chat_send", { channel_id: history, content: `Away message ${i}` });
    await waitFor("600 live messages", async () => ((await heard()) >= before + 600 ? true : undefined), 30_000);
    await sleep(500);
    const badge = await page().$eval(".scroll-to-bottom-btn__badge", (e) => e.textContent);
    expect(badge).toBe("99+");
    await saveScreenshot(page(), "chat-history-600-away");
    await page().click('[data-testid="scroll-to-bottom"]');
    const shown = (text: string) =>
      page().waitForFunction(
        (t) => [...document.querySelectorAll(".message .msg-text")].some((e) => e.textContent === t),
        { timeout: 15_000 },
        text,
      );
    await shown("Away message 600");
    alice.send("chat_send", { channel_id: history, content: "After the burst" });
    await shown("After the burst");
    await sleep(300);
    expect((await view()).fromBottom).toBeLessThan(8);
    await saveScreenshot(page(), "chat-history-600-back");
  });

  it("shows each own line grouped under one header with its own delivery state", async () => {
    service.control.setAck({ drop: true });
    await page().click('[data-testid="msg-textarea"]');
    for (const line of ["First of three", "Second of three", "Third of three"]) {
      await page().keyboard.type(line);
      await page().keyboard.press("Enter");
      await sleep(300);
    }
    await page().waitForFunction(
      () => document.querySelectorAll(".message.grouped .msg-text .msg-status-sending").length >= 2,
      { timeout: 10_000 },
    );
    const marks = await page().evaluate(() =>
      ["First of three", "Second of three", "Third of three"].map((t) => {
        // The own copy, after the service's broadcast of the same line.
        const text = [...document.querySelectorAll(".message .msg-text")].reverse().find((e) => e.textContent === t);
        return text ? text.closest(".message")!.querySelector(".msg-status-sending") !== null : "missing";
      }),
    );
    expect(marks).toEqual([true, true, true]);
    await saveScreenshot(page(), "chat-history-own-grouped");
    service.control.setAck({});
  });

  it("after a reconnect while reading older history, shows what was read where it was and takes live messages", async () => {
    await mountChannel(page(), history, "history");
    expect(
      await page().evaluate(
        (c, id) => (window as any).__e2eChat.ctrl.jumpToMessage(c, id),
        history,
        historyFirst + 200,
      ),
    ).toBe(true);
    // The user scrolls a little, as a reader does: the jump lets go.
    await wheel(120);
    await sleep(800);
    const place = () =>
      page().evaluate(() => {
        const c = document.querySelector<HTMLElement>(".messages-container")!;
        const top = c.getBoundingClientRect().top;
        const first = [...c.querySelectorAll<HTMLElement>(".virtual-content .message")].find(
          (m) => m.getBoundingClientRect().top >= top,
        )!;
        return { id: Number(first.dataset.messageId), y: first.getBoundingClientRect().top - top };
      });
    const before = await place();
    const demo = service.control.data.findUser("demo")!.id;
    const [me] = service.control.connections().filter((c) => c.userId === demo);
    // The page after the message at the top edge: the one cut by it, or the next.
    const around = () =>
      service.control
        .requests()
        .filter(
          (r) =>
            r.path.endsWith(`/channels/${history}/messages`) &&
            r.query.after !== undefined &&
            Math.abs(Number(r.query.after) - before.id) <= 3,
        ).length;
    const asked = around();
    service.control.fault("reset", { connection: me.id });
    await waitFor(
      "the reconnect and the page around what is read",
      async () =>
        (await page().evaluate(() => (window as any).__e2eChat.state())) === "connected" && around() > asked
          ? true
          : undefined,
      20_000,
    );
    await sleep(1000);
    const after = await place();
    expect(after.id).toBe(before.id);
    expect(Math.abs(after.y - before.y)).toBeLessThanOrEqual(2);
    await saveScreenshot(page(), "chat-history-reconnect-reading");
    // A live message joins the newest, away from the reader, who stays.
    const text = "Posted after the reconnect";
    alice.send("chat_send", { channel_id: history, content: text });
    await waitFor("the live message in the window", async () =>
      (await page().evaluate(
        (c, t) =>
          (window as any).__e2eChat.messages.selectChannelMessages(c).some((m: { content: string }) => m.content === t),
        history,
        text,
      ))
        ? true
        : undefined,
    );
    await sleep(500);
    expect((await place()).id).toBe(before.id);
    expect(await page().$eval('[data-testid="scroll-to-bottom"]', (b) => b.classList.contains("visible"))).toBe(true);
    await page().click('[data-testid="scroll-to-bottom"]');
    // The gap above it loads on the way: a page or two on a busy machine.
    await page().waitForFunction(
      (t) => [...document.querySelectorAll(".message .msg-text")].some((e) => e.textContent === t),
      { timeout: 30_000 },
      text,
    );
  });
});
