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
  [service, client] = await Promise.all([startService({ demo: true, controlPort: null }), launchClient()]);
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
});
