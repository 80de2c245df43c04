// The chat of the real main page where only the engine shows what a user sees:
// where the composer's pickers open, where an emoji lands, that the caret stays
// in view, the system line, the selection's Copy menu, and the moderation menu
// from a message's avatar.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, waitFor, type Client } from "./harness";
import { saveScreenshot, settleAnimations } from "./presentation-helpers";
import { signInToWorkspace } from "./workspace-page";

let client: Client;
let service: RunningService;

beforeAll(async () => {
  service = await startService({ controlPort: null, demo: true });
  const data = service.control.data;
  const channel = data.addChannel(1, "lines", "text", "Text");
  const alice = data.findUser("alice")!;
  // The service's own author; not a member of any server.
  const system = data.addUser("System", "unused-password-0");
  data.memberships.get(1)?.delete(system.id);
  data.addMessage(channel.id, alice.id, "Good morning, everyone: the plan for today is on the board");
  data.addMessage(channel.id, system.id, "alice pinned a message to #lines");
  data.addMessage(channel.id, alice.id, "Select some of this text and right-click it");
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  await client.page.setViewport({ width: 1280, height: 720 });
  expect(await client.withOutput(() => signInToWorkspace(client.page, "demo", service.demoPassword!))).toBe(true);
  const item = await waitFor("the channel", async () => {
    for (const el of await client.page.$$(".channel-sidebar .channel-item"))
      if ((await el.evaluate((e) => e.textContent ?? "")).includes("lines")) return el;
    return undefined;
  });
  await item.click();
  await client.page.waitForSelector(".system-msg", { timeout: 15_000 });
}, 90_000);

afterAll(async () => {
  await client?.close();
  await service?.stop();
});

const page = () => client.page;
const rectOf = (selector: string) =>
  page().$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
  });
const editor = '[data-testid="msg-textarea"]';

describe("chat in the real engine", () => {
  it("renders the service's line as a system line, without avatar or actions", async () => {
    const line = await page().$eval(".system-msg", (el) => ({
      text: el.querySelector(".sm-text")!.textContent,
      parts: el.querySelectorAll(".msg-avatar, .msg-actions-bar").length,
    }));
    expect(line).toEqual({ text: "alice pinned a message to #lines", parts: 0 });
    await settleAnimations(page());
    await saveScreenshot(page(), "chat-system-line");
  });

  it.each([
    ["emoji", '[data-testid="emoji-btn"]', ".emoji-picker"],
    ["GIF", '[data-testid="gif-btn"]', ".gif-picker"],
  ])("opens the %s picker inside the window, above the input", async (name, button, picker) => {
    await page().click(button);
    await page().waitForSelector(picker, { visible: true });
    // Measured once its entry animation has ended.
    await settleAnimations(page());
    const [box, input] = [await rectOf(picker), await rectOf(".message-input-box")];
    expect(box.top).toBeGreaterThanOrEqual(0);
    expect(box.right).toBeLessThanOrEqual(1280);
    expect(box.bottom).toBeLessThanOrEqual(input.top + 1);
    await saveScreenshot(page(), `chat-${name.toLowerCase()}-picker`);
    await page().click(button);
    await waitFor("closed", async () => ((await page().$(picker)) ? undefined : true));
  });

  it.each([
    ["emoji", '[data-testid="emoji-btn"]', ".emoji-picker"],
    ["GIF", '[data-testid="gif-btn"]', ".gif-picker"],
  ])(
    "closes the %s picker on Escape, the focus back on its button, and on a click outside",
    async (_n, button, picker) => {
      const focused = () => page().evaluate(() => document.activeElement?.getAttribute("data-testid") ?? null);
      const closed = () => waitFor("closed", async () => ((await page().$(picker)) ? undefined : true));
      await page().click(button);
      await page().waitForSelector(picker, { visible: true });
      await page().click(`${picker} > *`);
      expect(await page().$(picker)).not.toBeNull();
      await page().keyboard.press("Escape");
      await closed();
      expect(await focused()).toBe(button.slice('[data-testid="'.length, -2));
      await page().click(button);
      await page().waitForSelector(picker, { visible: true });
      await page().click(editor);
      await closed();
      expect(await focused()).toBe("msg-textarea");
    },
  );

  it("inserts a picked emoji at the caret, not at the end", async () => {
    await page().click(editor);
    await page().keyboard.type("hello world");
    for (let i = 0; i < 6; i++) await page().keyboard.press("ArrowLeft");
    await page().click('[data-testid="emoji-btn"]');
    await page().waitForSelector(".emoji-picker .ep-emoji", { visible: true });
    const picked = await page().$eval(".emoji-picker .ep-emoji", (el) => el.textContent!);
    await page().click(".emoji-picker .ep-emoji");
    expect(await page().$eval(editor, (el) => el.textContent)).toBe(`hello${picked} world`);
    await page().$eval(editor, (el) => (el.textContent = ""));
  });

  it("keeps the caret in view past the editor's height", async () => {
    await page().click(editor);
    for (let i = 0; i < 14; i++) {
      await page().keyboard.type(`line ${i + 1}`);
      await page().keyboard.down("Shift");
      await page().keyboard.press("Enter");
      await page().keyboard.up("Shift");
    }
    await page().keyboard.type("the last line");
    const seen = await page().$eval(editor, (el) => {
      const sel = document.getSelection()!;
      const caret = sel.getRangeAt(0).getBoundingClientRect();
      const box = el.getBoundingClientRect();
      return { scrolled: el.scrollTop > 0, inside: caret.bottom <= box.bottom + 1 && caret.top >= box.top - 1 };
    });
    expect(seen).toEqual({ scrolled: true, inside: true });
    await page().$eval(editor, (el) => (el.textContent = ""));
  });

  it("offers Copy over a selection in the list", async () => {
    const at = await page().evaluate(() => {
      const text = [...document.querySelectorAll<HTMLElement>(".message .msg-text")].find((t) =>
        t.textContent!.startsWith("Select some"),
      )!;
      const range = document.createRange();
      range.selectNodeContents(text);
      document.getSelection()!.removeAllRanges();
      document.getSelection()!.addRange(range);
      const r = text.getBoundingClientRect();
      return { x: r.left + 20, y: r.top + r.height / 2 };
    });
    await page().mouse.click(at.x, at.y, { button: "right" });
    const menu = await page().waitForSelector('[data-testid="copy-selection"]', { visible: true });
    expect(await menu!.evaluate((el) => el.textContent)).toBe("Copy");
    await saveScreenshot(page(), "chat-copy-menu");
    await page().keyboard.press("Escape");
    await page().mouse.click(5, 5);
  });

  it("opens the moderation menu from a message's avatar", async () => {
    const avatar = await page().evaluateHandle(() => {
      const msg = [...document.querySelectorAll<HTMLElement>(".message")].find((m) =>
        m.querySelector(".msg-author")?.textContent?.includes("alice"),
      )!;
      return msg.querySelector(".msg-avatar")!;
    });
    const box = (await (avatar as import("puppeteer-core").ElementHandle<Element>).boundingBox())!;
    await page().mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: "right" });
    await page().waitForSelector(".context-menu--member-admin", { visible: true });
    await saveScreenshot(page(), "chat-moderation-menu");
    await page().mouse.click(5, 5);
  });
});
