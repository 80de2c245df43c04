// One open channel on the real client against the service stand-in: a long
// history shown through the windowed list, older pages, live messages, and the
// composer sending, editing and deleting.
import { spawn, type ChildProcess } from "node:child_process";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, waitFor, type Client } from "./harness";
import { installChannelPage, mountChannel, toasts } from "./channel-page";
import { runInPage } from "./page-modules";
import { saveScreenshot } from "./presentation-helpers";

const SEEDED = 5000;
let client: Client;
let service: RunningService;
let channelId: number;
let newest: number;
let clipboardOwner: ChildProcess | undefined;

beforeAll(async () => {
  service = await startService({ demo: true, controlPort: null });
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  const c = service.control;
  const channel = c.data.addChannel(1, "history", "text", "Text");
  c.data.memberships.get(1)?.add(c.data.findUser("demo")!.id);
  c.data.memberships.get(1)?.add(c.data.findUser("alice")!.id);
  channelId = channel.id;
  newest = c.seedMessages(channelId, SEEDED, ["alice", "alice", "demo"], "Seeded message {n} with some words to wrap");
  await client.page.setViewport({ width: 1100, height: 800 });
  await installChannelPage(client.page, `localhost:${service.port}`, c.issueToken("demo"));
  await mountChannel(client.page, channelId, "history");
}, 60_000);

afterAll(async () => {
  if (clipboardOwner && clipboardOwner.exitCode === null) clipboardOwner.kill();
  await client?.close();
  await service?.stop();
});

const page = () => client.page;
const inDom = () =>
  page().evaluate(() => {
    const c = document.querySelector<HTMLElement>(".messages-container")!;
    const items = [...c.querySelectorAll<HTMLElement>(".virtual-content > *")];
    const visible = items.filter((el) => {
      const r = el.getBoundingClientRect();
      const box = c.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    }).length;
    return { items: items.length, visible, messages: document.querySelectorAll(".message").length };
  });

/** The first message fully in view and its distance from the container's top. */
const topMessage = () =>
  page().evaluate(() => {
    const c = document.querySelector<HTMLElement>(".messages-container")!;
    const top = c.getBoundingClientRect().top;
    const el = [...c.querySelectorAll<HTMLElement>(".virtual-content .message")].find(
      (m) => m.getBoundingClientRect().top >= top,
    )!;
    return { id: el.dataset.messageId!, y: el.getBoundingClientRect().top - top };
  });

const historyRequests = (id: number, cursor: "before" | "after") =>
  service.control.requests().filter((r) => r.path.endsWith(`/channels/${id}/messages`) && r.query[cursor]).length;

/** Scrolls the list to its top or bottom the way a user's wheel ends there. */
const scrollList = (to: "top" | "bottom") =>
  page().evaluate((end) => {
    const c = document.querySelector<HTMLElement>(".messages-container")!;
    c.scrollTop = end === "top" ? 0 : c.scrollHeight;
    c.dispatchEvent(new Event("scroll"));
  }, to);

/** Scrolls to the top until `rounds` more older pages of the channel were asked for. */
async function loadOlderPages(id: number, rounds: number): Promise<void> {
  const from = historyRequests(id, "before");
  for (let round = 1; round <= rounds; round++) {
    await waitFor(
      `older page ${round}`,
      async () => {
        await scrollList("top");
        await new Promise((r) => setTimeout(r, 100));
        return historyRequests(id, "before") >= from + round || undefined;
      },
      15_000,
    );
  }
}

/**
 * Walks the list upward from its bottom until `oldest` has been shown: the ids
 * met on the way, in the order the list shows them (each window's ids once).
 */
const walkUp = (oldest: number) =>
  page().evaluate(async (stop) => {
    const c = document.querySelector<HTMLElement>(".messages-container")!;
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    c.scrollTop = c.scrollHeight;
    await frame();
    const seen: number[] = [];
    const windows: number[][] = [];
    for (let step = 0; step < 400; step++) {
      const ids = [...c.querySelectorAll<HTMLElement>(".virtual-content .message")].map((m) =>
        Number(m.dataset.messageId),
      );
      windows.push(ids);
      for (const id of ids) if (!seen.includes(id)) seen.push(id);
      if (ids.includes(stop) || c.scrollTop <= 60) break;
      c.scrollTop = Math.max(60, c.scrollTop - c.clientHeight / 2);
      c.dispatchEvent(new Event("scroll"));
      await frame();
    }
    return { seen: seen.sort((a, b) => a - b), windows };
  }, oldest);

describe("channel view", { timeout: 60_000 }, () => {
  it("shows only a window of a 5,000-message channel and keeps the reading place while older pages load", async () => {
    await page().waitForSelector(`[data-message-id="${newest}"]`, { timeout: 20_000 });
    const shown = await inDom();
    expect(shown.items).toBeLessThanOrEqual(shown.visible + 41);
    expect(shown.messages).toBeLessThan(120);
    await saveScreenshot(page(), "channel-latest");

    // Up to the top: each older page comes in above without moving what is read.
    for (let round = 0; round < 3; round++) {
      const count = await page().evaluate(() => document.querySelectorAll(".virtual-content .message").length);
      await page().evaluate(() => (document.querySelector<HTMLElement>(".messages-container")!.scrollTop = 0));
      await page().evaluate(() => document.querySelector(".messages-container")!.dispatchEvent(new Event("scroll")));
      await waitFor(
        "an older page",
        () => service.control.requests().filter((r) => r.query.before).length > round || undefined,
        10_000,
      );
      await new Promise((r) => setTimeout(r, 300));
      const before = await topMessage();
      await new Promise((r) => setTimeout(r, 500));
      const after = await topMessage();
      expect(after.id).toBe(before.id);
      expect(Math.abs(after.y - before.y)).toBeLessThanOrEqual(1);
      expect(count).toBeGreaterThan(0);
    }
    const olderRequests = service.control
      .requests()
      .filter((r) => r.path.endsWith(`/channels/${channelId}/messages`) && r.query.before);
    expect(olderRequests.length).toBeGreaterThanOrEqual(3);
    await saveScreenshot(page(), "channel-older");
  });

  it("counts a new message from someone else while scrolled up", async () => {
    const alice = service.control.data.findUser("alice")!;
    const message = service.control.data.addMessage(channelId, alice.id, "A live message from Alice");
    service.control.emit("chat_message", {
      id: message.id,
      channel_id: channelId,
      user: { id: alice.id, username: "alice", avatar: null },
      content: message.content,
      reply_to: null,
      attachments: [],
      timestamp: message.timestamp,
    });
    await page().waitForSelector(".scroll-to-bottom-btn.visible", { timeout: 10_000 });
    await page().waitForFunction(
      () => document.querySelector(".scroll-to-bottom-btn__badge.visible")?.textContent === "1",
      { timeout: 10_000 },
    );
    await page().click(".scroll-to-bottom-btn");
    await page().waitForSelector(`[data-message-id="${message.id}"]`, { timeout: 10_000 });
  });

  it("runs DOMPurify as the paste sanitiser's first pass in this engine", async () => {
    await runInPage(
      page(),
      `import DOMPurify from "dompurify";
       (window as any).__purifySupported = DOMPurify.isSupported;`,
    );
    expect(await page().evaluate(() => (window as unknown as { __purifySupported?: boolean }).__purifySupported)).toBe(
      true,
    );
  });

  it("sends formatted text with a line break and a pasted fragment, then edits and deletes it", async () => {
    const editor = '[data-testid="msg-textarea"]';
    await page().click(editor);
    await page().keyboard.type("plain ");
    await page().keyboard.type("bold");
    for (let i = 0; i < 4; i++)
      (await page().keyboard.down("Shift"),
        await page().keyboard.press("ArrowLeft"),
        await page().keyboard.up("Shift"));
    await page().waitForSelector('.format-toolbar [data-format="strong"]', { visible: true });
    await page().evaluate(() =>
      document
        .querySelector('.format-toolbar [data-format="strong"]')!
        .dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true })),
    );
    await page().keyboard.press("End");
    await page().keyboard.down("Shift");
    await page().keyboard.press("Enter");
    await page().keyboard.up("Shift");
    await page().keyboard.type("second line ");

    clipboardOwner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", "text/html", "-i"], {
      stdio: ["pipe", "ignore", "ignore"],
    });
    clipboardOwner.stdin!.end(
      '<p><i>pasted</i> <a href="https://x.example/" onclick="window.__ran=1">link</a></p>' +
        '<img src=x onerror="window.__ran=1"><svg><g onload="window.__ran=1"></g></svg>' +
        '<math><mtext><table><mglyph><style><img src=x onerror="window.__ran=1">',
    );
    await new Promise((r) => setTimeout(r, 500));
    await page().click(editor, { button: "right" });
    await page().waitForSelector('[data-testid="composer-context-menu"]');
    await saveScreenshot(page(), "channel-composer-menu");
    await page().evaluate(() =>
      [...document.querySelectorAll<HTMLElement>(".context-menu-item")].find((b) => b.textContent === "Paste")!.click(),
    );
    await page().waitForFunction((sel) => document.querySelector(sel)!.textContent!.includes("pasted"), {}, editor);
    await saveScreenshot(page(), "channel-composer");
    const from = service.control.frames().length;
    await page().keyboard.press("Enter");
    const sent = await service.control.waitForFrame("chat_send", { from });
    expect((sent.frame.payload as { content: string }).content).toBe("plain **bold**\nsecond line *pasted* link");
    expect(await page().evaluate(() => (window as unknown as { __ran?: number }).__ran)).toBeUndefined();

    const ack = await page().waitForSelector(".message .msg-status-sent", { timeout: 10_000 });
    const id = await ack!.evaluate((el) => el.closest<HTMLElement>(".message")!.dataset.messageId!);
    await saveScreenshot(page(), "channel-sent");

    // The action bar is built when the pointer first reaches its message.
    await page().hover(`[data-message-id="${id}"]`);
    await page().evaluate((i) => document.querySelector<HTMLElement>(`[data-testid="msg-edit-${i}"]`)!.click(), id);
    await page().waitForSelector(".reply-bar.visible");
    await page().keyboard.down("Control");
    await page().keyboard.press("KeyA");
    await page().keyboard.up("Control");
    await page().keyboard.type("edited text");
    await page().keyboard.press("Enter");
    await waitFor(
      "the edit confirmed",
      async () => ((await toasts(page())).includes("Message edited") ? true : undefined),
      10_000,
    );
    await page().waitForFunction(
      (i) => document.querySelector(`[data-message-id="${i}"] .msg-edited`) !== null,
      {},
      id,
    );

    await page().hover(`[data-message-id="${id}"] .msg-text`);
    for (let i = 0; i < 2; i++)
      await page().evaluate((m) => document.querySelector<HTMLElement>(`[data-testid="msg-delete-${m}"]`)!.click(), id);
    await waitFor(
      "the delete confirmed",
      async () => ((await toasts(page())).includes("Message deleted") ? true : undefined),
      10_000,
    );
    expect(await toasts(page())).toContain("Click delete again to confirm");
    await page().waitForFunction(
      (i) => document.querySelector(`[data-message-id="${i}"] .msg-text`)?.textContent === "[message deleted]",
      {},
      id,
    );
  });

  it("holds the reading place within 1 px while pictures above it load", { timeout: 120_000 }, async () => {
    const c = service.control;
    const gallery = c.data.addChannel(1, "gallery", "text", "Text");
    // Every third message has a picture of unknown size that arrives 700 ms after it is asked for.
    const newestPicture = c.seedMessages(gallery.id, 400, ["alice", "demo"], "Picture message {n}", (n) =>
      n % 3 === 0
        ? [
            {
              id: 70_000 + n,
              url: `/uploads/delayed/700/g${n}.png`,
              filename: `g${n}.png`,
              size: 4096,
              mime: "image/png",
            },
          ]
        : [],
    );
    await mountChannel(page(), gallery.id, "gallery");
    await page().waitForSelector(`[data-message-id="${newestPicture}"]`, { timeout: 20_000 });
    await page().waitForFunction(() => !document.querySelector(".messages-container .placeholder-img.loading"), {
      timeout: 20_000,
    });
    for (let round = 0; round < 3; round++) {
      await loadOlderPages(gallery.id, 1);
      // The page is in and its pictures are on their way: follow the message read
      // at the top through every size change until they have all come in.
      await page().waitForFunction(() => document.querySelector(".messages-container .placeholder-img.loading"), {
        timeout: 10_000,
      });
      const run = await page().evaluate(async () => {
        const c = document.querySelector<HTMLElement>(".messages-container")!;
        // The list's own top: the container's edge and its padding.
        const top = () => c.getBoundingClientRect().top + parseFloat(getComputedStyle(c).paddingTop);
        const anchor = [...c.querySelectorAll<HTMLElement>(".virtual-content .message")].find(
          (m) => m.getBoundingClientRect().top >= top(),
        )!;
        const id = anchor.dataset.messageId!;
        const pending = () => c.querySelectorAll(".placeholder-img.loading").length;
        const pendingAtStart = pending();
        const drift: number[] = [];
        const y0 = anchor.getBoundingClientRect().top - top();
        const sample = () => {
          const el = c.querySelector<HTMLElement>(`.virtual-content [data-message-id="${id}"]`);
          drift.push(el ? el.getBoundingClientRect().top - top() - y0 : Infinity);
        };
        // Observers are called in the order they were made: this one sees each
        // size change as it will be painted, after the list has answered it.
        const watch = new ResizeObserver(sample);
        watch.observe(c.querySelector(".virtual-content")!);
        const end = performance.now() + 8000;
        while (pending() > 0 && performance.now() < end) await new Promise((r) => setTimeout(r, 50));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        watch.disconnect();
        sample();
        return { pendingAtStart, pendingAtEnd: pending(), drift };
      });
      expect(run.pendingAtStart).toBeGreaterThan(0);
      expect(run.pendingAtEnd).toBe(0);
      expect(run.drift.length).toBeGreaterThan(1);
      expect(Math.max(...run.drift.map(Math.abs)), JSON.stringify(run)).toBeLessThanOrEqual(1);
    }
    await saveScreenshot(page(), "channel-pictures-older");
  });

  it("comes back from an older place to the newest messages with no gap or repeat", { timeout: 120_000 }, async () => {
    const c = service.control;
    const archive = c.data.addChannel(1, "archive", "text", "Text");
    const newestArchived = c.seedMessages(archive.id, 800, ["alice", "demo"], "Archived message {n}");
    const expectRun = (ids: number[], from: number, to: number) =>
      expect(ids).toEqual(Array.from({ length: to - from + 1 }, (_, i) => from + i));
    await mountChannel(page(), archive.id, "archive");
    await page().waitForSelector(`[data-message-id="${newestArchived}"]`, { timeout: 20_000 });

    // 50 latest and 12 older pages of 50: the window keeps 500 around the reading place
    // and the newest 500 it joined live, so nothing gives way.
    await loadOlderPages(archive.id, 12);
    await page().waitForFunction(() => document.querySelector<HTMLElement>(".messages-loading-older")?.hidden, {
      timeout: 10_000,
    });
    await saveScreenshot(page(), "channel-archive-older");

    // Reaching the bottom needs no newer page: the newest were never cut.
    const forwardFrom = historyRequests(archive.id, "after");
    await waitFor(
      "the newest message at the bottom",
      async () => {
        await scrollList("bottom");
        await new Promise((r) => setTimeout(r, 200));
        return (await page().$(`[data-message-id="${newestArchived}"]`)) ? true : undefined;
      },
      30_000,
    );
    expect(historyRequests(archive.id, "after") - forwardFrom).toBe(0);
    const forward = await walkUp(newestArchived - 200);
    expect(forward.seen[0]).toBeLessThanOrEqual(newestArchived - 200);
    expectRun(forward.seen, forward.seen[0], newestArchived);
    for (const ids of forward.windows) expectRun(ids, ids[0], ids[0] + ids.length - 1);

    // Up again, then the scroll-to-latest button: the newest at once, from one latest
    // page at most (none while the window still holds them).
    await loadOlderPages(archive.id, 3);
    await page().waitForSelector(".scroll-to-bottom-btn.visible", { timeout: 10_000 });
    const latestFrom = c.requests().length;
    await page().click(".scroll-to-bottom-btn");
    await page().waitForSelector(`[data-message-id="${newestArchived}"]`, { timeout: 10_000 });
    expect(
      c
        .requests()
        .slice(latestFrom)
        .filter((r) => r.path.endsWith(`/channels/${archive.id}/messages`) && !r.query.before && !r.query.after).length,
    ).toBeLessThanOrEqual(1);
    // Walked to the top: all the list holds now, which must be one run up to the newest.
    const latest = await walkUp(0);
    expect(latest.seen[0]).toBeLessThanOrEqual(newestArchived - 49);
    expectRun(latest.seen, latest.seen[0], newestArchived);
    await saveScreenshot(page(), "channel-archive-latest");
  });
});
