// The message list of the real client while others act: a member's presence change
// leaves a playing GIF and the user's selection as they were; someone typing shows
// dots that move; reactions added live show again, with their counts, after the user
// signs in anew (the channel seeded from the message cache) and after the client
// starts again.
import { join } from "node:path";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { search, xdotool } from "./desktop";
import { launchClient, removeHome, screenshotDir, waitFor, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";
import { signInOverSocket, type ServiceUser } from "./service-socket";
import { connectPageReady, fillAndSubmit } from "./sign-in-page";
import { signInToWorkspace } from "./workspace-page";

let service: RunningService;
let client: Client;
let general = 0;
let newest = 0;
const others: ServiceUser[] = [];

beforeAll(async () => {
  service = await startService({ controlPort: null, demo: true });
  const c = service.control;
  c.addUser("bob", "bob-password-1");
  c.addUser("carol", "carol-password-1");
  general = [...c.data.channels.values()].find((ch) => ch.name === "general")!.id;
  // More than one page of history, so the reacted message lies beyond the latest page.
  newest = c.seedMessages(general, 119, ["alice", "demo"], "Message number {n}");
  c.data.addMessage(general, c.data.findUser("alice")!.id, `Look: https://localhost:${service.port}/media/gif-2.gif`);
  c.data.addMessage(general, c.data.findUser("alice")!.id, "Some words worth selecting and keeping selected");
  newest += 2;
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  await client.page.setViewport({ width: 1280, height: 800 });
  expect(await client.withOutput(() => signInToWorkspace(client.page, "demo", service.demoPassword!))).toBe(true);
  await client.page.waitForSelector(`[data-message-id="${newest}"]`, { timeout: 20_000 });
}, 90_000);

afterAll(async () => {
  for (const o of others) o.close();
  await client?.close();
  if (client) removeHome(client.home);
  await service?.stop();
});

/** Scrolls up (loading older pages on the way) until the message is rendered, then centres it. */
function bringIntoView(page: Page, id: number): Promise<boolean> {
  return waitFor(`message ${id} in view`, () =>
    page.evaluate((wanted) => {
      const el = document.querySelector<HTMLElement>(`[data-message-id="${wanted}"]`);
      const list = document.querySelector<HTMLElement>(".messages-container")!;
      if (!el) {
        list.scrollTop = Math.max(0, list.scrollTop - 600);
        return undefined;
      }
      el.scrollIntoView({ block: "center" });
      return true;
    }, id),
  );
}

/** The message's chips as "emoji count", with "*" for the user's own. */
const chips = (page: Page, id: number) =>
  page.$$eval(`[data-message-id="${id}"] .reaction-chip:not(.add-reaction)`, (els) =>
    els.map(
      (e) =>
        `${e.firstChild?.textContent} ${e.querySelector(".rc-count")?.textContent}${e.classList.contains("me") ? "*" : ""}`,
    ),
  );

describe("a member's presence change", () => {
  it("keeps a playing GIF, its message element and the user's text selection", async () => {
    const { page } = client;
    const gifId = newest - 1;
    const textId = newest;
    const gif = `[data-message-id="${gifId}"] .msg-image img`;
    await page.waitForFunction((s) => document.querySelector<HTMLImageElement>(s)?.complete === true, {}, gif);
    const playing = () =>
      page.$eval(`[data-message-id="${gifId}"] .msg-image`, (e) => !e.classList.contains("gif-paused"));
    if (!(await playing())) await page.click(`[data-message-id="${gifId}"] .gif-play-btn`);
    await waitFor("the GIF to play", async () => ((await playing()) ? true : undefined));
    const selected = await page.evaluate(
      (g, t) => {
        for (const id of [g, t]) (document.querySelector(`[data-message-id="${id}"]`) as any).__kept = id;
        const text = document.querySelector(`[data-message-id="${t}"] .msg-text`)!;
        const range = document.createRange();
        range.selectNodeContents(text);
        getSelection()!.removeAllRanges();
        getSelection()!.addRange(range);
        return getSelection()!.toString();
      },
      gifId,
      textId,
    );
    expect(selected).toContain("worth selecting");

    const alice = await signInOverSocket(service, "alice");
    others.push(alice);
    const aliceId = service.control.data.findUser("alice")!.id;
    const status = () => page.$eval(`[data-testid="member-${aliceId}"] .mi-status`, (e) => e.getAttribute("title"));
    await waitFor("alice online", async () => ((await status()) === "online" ? true : undefined));
    alice.send("presence_update", { status: "dnd" });
    await waitFor("alice's new status", async () => ((await status()) === "dnd" ? true : undefined));
    // One frame for any rebuild the change would cause.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

    const after = await page.evaluate(
      (g, t) => ({
        kept: [g, t].map((id) => (document.querySelector(`[data-message-id="${id}"]`) as any)?.__kept ?? null),
        selection: getSelection()!.toString(),
        anchorInList: document.querySelector(`[data-message-id="${t}"]`)?.contains(getSelection()!.anchorNode) ?? false,
      }),
      gifId,
      textId,
    );
    expect(after).toEqual({ kept: [gifId, textId], selection: selected, anchorInList: true });
    expect(await playing()).toBe(true);
    await saveScreenshot(page, "chat-presence-kept");
  });
});

describe("someone typing", () => {
  it("shows dots that step a few times a second while the window has the focus", async () => {
    const { page } = client;
    // The display has no window manager to give the window the focus a click gives it.
    for (const id of search(["--pid", String(client.proc.pid), "--name", "Zorvane"])) {
      try {
        xdotool(["windowfocus", "--sync", id], client.env);
      } catch {
        /* not a mapped window */
      }
    }
    await waitFor("the window's focus", () => page.evaluate(() => document.hasFocus() || undefined));
    const typing = { channel_id: general, user_id: service.control.data.findUser("alice")!.id };
    service.control.emit("typing", typing, ["demo"]);
    const bar = await page.waitForSelector('[data-testid="typing-bar"] .typing-dots', { timeout: 10_000 });
    expect(await page.$eval('[data-testid="typing-bar"]', (e) => e.textContent)).toBe(" alice is typing...");
    const area = await page.$eval('[data-testid="typing-bar"]', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x, y: Math.max(0, r.y - 6), width: Math.min(r.width, 320), height: r.height + 12 };
    });
    const step = () => bar!.evaluate((e) => (e as HTMLElement).dataset.step ?? "");
    const shoot = (name: string) =>
      page.screenshot({ path: join(screenshotDir, `${name}.png`) as `${string}.png`, clip: area });
    const first = await step();
    await shoot("typing-dots-a");
    // A quarter second later the bounce has taken its next step.
    await new Promise((resolve) => setTimeout(resolve, 250));
    await waitFor("the dots' next step", async () => ((await step()) !== first ? true : undefined));
    await shoot("typing-dots-b");
  });
});

describe("reactions added live", () => {
  const target = () => newest - 70;
  const expected = ["👍 4*", "❤️ 4*", "😂 4*", "🎉 3*", "🔥 2", "👀 1"];

  it("show with their counts after the user signs in anew", async () => {
    const { page } = client;
    await page.evaluate(() => getSelection()!.removeAllRanges());
    await bringIntoView(page, target());
    const plan: [string, string[]][] = [
      ["alice", ["👍", "❤️", "😂", "🎉", "🔥", "👀"]],
      ["bob", ["👍", "❤️", "😂", "🎉", "🔥"]],
      ["carol", ["👍", "❤️", "😂"]],
    ];
    for (const [name, emoji] of plan) {
      const user = name === "alice" ? others[0] : await signInOverSocket(service, name);
      if (name !== "alice") others.push(user);
      for (const e of emoji) user.send("reaction_add", { message_id: target(), emoji: e });
    }
    await waitFor("the others' chips", async () => ((await chips(page, target())).length === 6 ? true : undefined));
    // The user's own four, clicked on the chips as a user does (within the reactions limit).
    for (const e of ["👍", "❤️", "😂", "🎉"]) {
      await bringIntoView(page, target());
      const clicked = await page.$$eval(
        `[data-message-id="${target()}"] .reaction-chip:not(.add-reaction)`,
        (els, wanted) => {
          const chip = els.find((el) => el.firstChild?.textContent === wanted) as HTMLElement | undefined;
          chip?.click();
          return Boolean(chip);
        },
        e,
      );
      expect(clicked).toBe(true);
      await new Promise((r) => setTimeout(r, 300));
    }
    await waitFor("all 18 live", async () =>
      JSON.stringify(await chips(page, target())) === JSON.stringify(expected) ? true : undefined,
    );

    // Sign out from the settings, then in again: the channel opens from the cache.
    await page.click('[data-testid="open-settings"]');
    await page.waitForSelector(".settings-sidebar-logout button", { visible: true });
    await page.click(".settings-sidebar-logout button");
    await connectPageReady(page);
    await fillAndSubmit(page, "demo", service.demoPassword!, false);
    await page.waitForSelector('[data-testid="main-page"]', { timeout: 30_000 });
    await page.waitForSelector(`[data-message-id="${newest}"]`, { timeout: 20_000 });
    // The latest page has been fetched and applied.
    await waitFor("the history fetched again", async () =>
      service.control.requests().filter((r) => r.method === "GET" && r.path.includes(`/channels/${general}/messages`))
        .length >= 3
        ? true
        : undefined,
    );
    await bringIntoView(page, target());
    await new Promise((r) => setTimeout(r, 500));
    expect(await chips(page, target())).toEqual(expected);
    await saveScreenshot(page, "chat-reactions-after-sign-in");
  });

  it("show with their counts after the client starts again", async () => {
    await client.close({ keepHome: true });
    client = await launchClient({ home: client.home, env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
    const { page } = client;
    await page.setViewport({ width: 1280, height: 800 });
    expect(await signInToWorkspace(page, "demo", service.demoPassword!)).toBe(true);
    await page.waitForSelector(`[data-message-id="${newest}"]`, { timeout: 20_000 });
    await bringIntoView(page, target());
    await new Promise((r) => setTimeout(r, 500));
    expect(await chips(page, target())).toEqual(expected);
    await saveScreenshot(page, "chat-reactions-after-restart");
  });
});
