// What a user sees on the connect page and the main page of the real client:
// boxes measured where layout decides, colours read as the engine computed them,
// and every view pictured in Dark, Light, Russian and at the smallest window.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startMediaServer, type MediaServer } from "../service/src/media/server";
import { startService, type RunningService } from "../service/src/service";
import { lowestGradientContrast, seriousFindings } from "./accessibility";
import { launchClient, waitFor, type Client } from "./harness";
import { runInPage } from "./page-modules";
import { saveScreenshot, settleAnimations } from "./presentation-helpers";
import { connectPageReady, fillAndSubmit } from "./sign-in-page";
import { setTheme, signInToWorkspace } from "./workspace-page";

/** The smallest window the client allows. */
const MINIMUM = { width: 940, height: 500 };
const REGULAR = { width: 1280, height: 720 };
const EXTRA_CHANNELS = 27;
/** A 2×2 PNG. */
const PNG =
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==";

let media: MediaServer;
let service: RunningService;
let client: Client;
let page: Page;

beforeAll(async () => {
  media = await startMediaServer();
  service = await startService({ controlPort: null, demo: true, media });
  const { data } = service.control;
  for (let i = 1; i <= EXTRA_CHANNELS; i++) data.addChannel(1, `topic-${String(i).padStart(2, "0")}`, "text", "Text");
  service.control.addUser("tfa", "tfa-password-1", { totpSecret: "JBSWY3DPEHPK3PXPJBSWY3DP" });
  client = await launchClient({
    env: {
      ZORVANE_SERVICE_HOST: `localhost:${service.port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: "--use-fake-device-for-media-stream --disable-gpu",
    },
  });
  page = client.page;
  await page.setViewport(REGULAR);
}, 120_000);

afterAll(async () => {
  await client?.close();
  await service?.stop();
  await media?.stop();
});

type Box = { left: number; right: number; top: number; bottom: number; width: number; height: number };
const box = (selector: string): Promise<Box> =>
  page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
  });

/** Whether the channel list ends above the voice widget, both measured in the same frame. */
const listAboveWidget = (): Promise<boolean> =>
  page.evaluate(() => {
    const list = document.querySelector(".channel-list")!.getBoundingClientRect();
    const widget = document.querySelector('[data-testid="voice-widget"]')!.getBoundingClientRect();
    return list.bottom <= widget.top + 0.5;
  });

/** The theme functions of the page, on the connect page as on the main page. */
const installThemes = (): Promise<void> =>
  runInPage(
    page,
    `import { applyBuiltinTheme } from "@web/presentation/themes";
    (window as any).__e2eWorkspace = { theme: (id) => applyBuiltinTheme(id) };`,
  );

/** The WCAG contrast of an element's text against the opaque colour it sits on (the first opaque background up its tree). */
function textContrast(selector: string): Promise<number> {
  return page.$eval(selector, (e) => {
    const rgb = (c: string): number[] => (c.match(/[\d.]+/g) ?? []).map(Number);
    const luminance = ([r, g, b]: number[]): number => {
      const lin = (v: number) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    // Backgrounds with some transparency are laid over the one beneath, down to the first opaque one.
    const layers: number[][] = [];
    for (let n: Element | null = e; n; n = n.parentElement) {
      const c = rgb(getComputedStyle(n).backgroundColor);
      const alpha = c.length === 4 ? c[3] : 1;
      if (alpha === 0) continue;
      layers.push([c[0], c[1], c[2], alpha]);
      if (alpha === 1) break;
    }
    let ground = [255, 255, 255];
    for (const [r, g, b, a] of layers.reverse()) ground = [r, g, b].map((v, i) => v * a + ground[i] * (1 - a));
    const fg = rgb(getComputedStyle(e).color);
    const [hi, lo] = [luminance(fg), luminance(ground)].sort((a, b) => b - a);
    return (hi + 0.05) / (lo + 0.05);
  });
}

async function showLanguage(code: "en" | "ru"): Promise<void> {
  await page.evaluate((c) => localStorage.setItem("zorvane:settings:language", c), code);
  await page.reload();
  await connectPageReady(page);
  await installThemes();
}

/** Opens the message search over the open channel's header and waits for the first result of `query`. */
async function openSearch(query: string, channelId: number): Promise<void> {
  await page.click(`.channel-item[data-channel-id="${channelId}"]`);
  await page.waitForSelector('[data-testid="messages-slot"] .message');
  await page.click('[data-testid="search-input"]');
  await page.waitForSelector('[data-testid="search-overlay-input"]');
  await page.type('[data-testid="search-overlay-input"]', query);
  await page.waitForSelector('[data-testid="search-result-0"]');
  await settleAnimations(page);
}

/** Every part of the connect page's card can be brought into view: it fits, or the page scrolls to it. */
async function cardReachable(): Promise<{ top: number; bottom: number; height: number }> {
  const scroller = ".connect-page";
  await page.$eval(scroller, (e) => e.scrollTo(0, 0));
  const top = (await box(".form-container")).top;
  await page.$eval(scroller, (e) => e.scrollTo(0, e.scrollHeight));
  const bottom = (await box(".form-container")).bottom;
  await page.$eval(scroller, (e) => e.scrollTo(0, 0));
  return { top: Math.round(top), bottom: Math.round(bottom), height: page.viewport()!.height };
}

describe("connect page", () => {
  beforeAll(async () => {
    await connectPageReady(page);
    await installThemes();
  });

  it("shows a wrong password's error legibly in every built-in theme", async () => {
    await fillAndSubmit(page, "demo", "not-the-password", false);
    await page.waitForSelector('[data-testid="connect-error"].visible');
    for (const theme of ["neon-glow", "dark", "midnight", "light"]) {
      await setTheme(page, theme);
      expect([theme, await textContrast('[data-testid="connect-error"]')]).toEqual([theme, expect.any(Number)]);
      expect(await textContrast('[data-testid="connect-error"]')).toBeGreaterThanOrEqual(4.5);
      if (theme === "neon-glow" || theme === "light") await saveScreenshot(page, `connect-error-${theme}`);
    }
    await setTheme(page, "neon-glow");
  });

  it("fits or scrolls every form at the smallest window, and does not scroll where it fits", async () => {
    const overflow = () => page.$eval(".connect-page", (e) => e.scrollHeight - e.clientHeight);
    await settleAnimations(page);
    expect(await overflow()).toBe(0);
    await page.setViewport(MINIMUM);
    for (const mode of ["login", "register"]) {
      const reach = await cardReachable();
      expect([mode, reach.top >= 0, reach.bottom <= reach.height]).toEqual([mode, true, true]);
      await saveScreenshot(page, `connect-${mode}-minimum`);
      await page.click('[data-testid="connect-mode-switch"]');
    }
    // The switch link, the card's last line, takes a click there too.
    await page.$eval(".connect-page", (e) => e.scrollTo(0, e.scrollHeight));
    await page.click('[data-testid="connect-mode-switch"]');
    expect(await page.$eval('[data-testid="connect-submit"]', (e) => e.textContent)).toMatch(/Register/i);
    await page.click('[data-testid="connect-mode-switch"]');
    await page.setViewport(REGULAR);
  });

  it("lays the two-factor step out as one centred column, its code field as wide as Verify and apart from it", async () => {
    await fillAndSubmit(page, "tfa", "tfa-password-1", false);
    await page.waitForSelector('[data-testid="totp-overlay"]:not(.totp-overlay--hidden)');
    await settleAnimations(page);
    const card = await box(".totp-card");
    const code = await box('[data-testid="totp-code"]');
    const verify = await box('[data-testid="totp-verify"]');
    const texts = await page.$$eval(".totp-card h2, .totp-card p", (els) =>
      els.map((e) => getComputedStyle(e).textAlign),
    );
    expect(texts).toEqual(["center", "center"]);
    expect([Math.round(code.left), Math.round(code.right)]).toEqual([
      Math.round(verify.left),
      Math.round(verify.right),
    ]);
    expect(verify.top - code.bottom).toBeGreaterThanOrEqual(12);
    expect(code.left - card.left).toBeGreaterThanOrEqual(24);
    for (const theme of ["neon-glow", "light"]) {
      await setTheme(page, theme);
      await saveScreenshot(page, `connect-totp-${theme}`);
    }
    await setTheme(page, "neon-glow");
    await page.setViewport(MINIMUM);
    await saveScreenshot(page, "connect-totp-minimum");
    await page.setViewport(REGULAR);
    await page.click(".totp-back");
    await page.waitForSelector('[data-testid="totp-overlay"].totp-overlay--hidden');
  });

  it("reads Login, Register and Verify at 4.5:1 across their whole gradient in every built-in theme, with no serious finding of the accessibility engine", async () => {
    const THEMES = ["neon-glow", "dark", "midnight", "light"];
    const readings: [string, string, number][] = [];
    const findings: string[] = [];
    const look = async (button: string, selector: string): Promise<void> => {
      for (const theme of THEMES) {
        await setTheme(page, theme);
        // Read the look as it rests: a card still fading in blends its text with the ground.
        await settleAnimations(page);
        readings.push([theme, button, await lowestGradientContrast(page, selector)]);
        findings.push(...(await seriousFindings(page)).map((f) => `${theme} ${button}: ${f}`));
        await saveScreenshot(page, `connect-${button}-${theme}-minimum`);
      }
    };
    await page.setViewport(MINIMUM);
    await page.$eval(".connect-page", (e) => e.scrollTo(0, 0));
    await look("login", '[data-testid="connect-submit"]');
    await page.click('[data-testid="connect-mode-switch"]');
    expect(await page.$eval('[data-testid="connect-submit"]', (e) => e.textContent)).toMatch(/Register/i);
    await look("register", '[data-testid="connect-submit"]');
    await page.click('[data-testid="connect-mode-switch"]');
    await fillAndSubmit(page, "tfa", "tfa-password-1", false);
    await page.waitForSelector('[data-testid="totp-overlay"]:not(.totp-overlay--hidden)');
    await look("verify", '[data-testid="totp-verify"]');
    await page.click(".totp-back");
    await page.waitForSelector('[data-testid="totp-overlay"].totp-overlay--hidden');
    await setTheme(page, "neon-glow");
    await page.setViewport(REGULAR);
    expect(readings.filter(([, , ratio]) => ratio < 4.5)).toEqual([]);
    expect(readings).toHaveLength(THEMES.length * 3);
    expect(findings).toEqual([]);
  });
});

describe("main page", () => {
  const channel = (name: string) => [...service.control.data.channels.values()].find((c) => c.name === name)!.id;

  beforeAll(async () => {
    expect(await signInToWorkspace(page, "demo", service.demoPassword!)).toBe(true);
  });

  it("scrolls a long channel list above the open voice widget; the gear opens Settings", async () => {
    await page.click(`.channel-item.voice[data-channel-id="${channel("Lounge")}"]`);
    await waitFor("Voice Connected", async () =>
      (await page.$eval('[data-testid="vw-status"]', (e) => e.textContent)) === "Voice Connected" ? true : undefined,
    );
    for (const size of [REGULAR, { width: 940, height: 560 }, MINIMUM]) {
      await page.setViewport(size);
      await settleAnimations(page);
      expect(await listAboveWidget()).toBe(true);
      const { scrollHeight, clientHeight } = await page.$eval(".channel-list", (e) => ({
        scrollHeight: e.scrollHeight,
        clientHeight: e.clientHeight,
      }));
      expect(scrollHeight).toBeGreaterThan(clientHeight);
    }
    // The wheel over the list scrolls it, and the last channel can then be opened.
    await page.$eval(".channel-list", (e) => e.scrollTo(0, 0));
    const list = await box(".channel-list");
    await page.mouse.move(list.left + list.width / 2, list.top + list.height / 2);
    await page.mouse.wheel({ deltaY: 2000 });
    await waitFor("the list to scroll", async () =>
      (await page.$eval(".channel-list", (e) => e.scrollTop)) > 0 ? true : undefined,
    );
    const last = `.channel-item[data-channel-id="${channel(`topic-${EXTRA_CHANNELS}`)}"]`;
    await page.click(last);
    await waitFor("the last channel", async () =>
      (await page.$eval('[data-testid="chat-header"]', (e) => e.textContent ?? "")).includes(`topic-${EXTRA_CHANNELS}`)
        ? true
        : undefined,
    );
    await saveScreenshot(page, "sidebar-voice-minimum-dark");
    await setTheme(page, "light");
    await saveScreenshot(page, "sidebar-voice-minimum-light");
    await setTheme(page, "neon-glow");
    // The statistics panel makes the widget taller; the list still ends above it.
    await page.setViewport({ width: 940, height: 560 });
    await page.click('[data-testid="vw-signal"]');
    await page.waitForSelector('[data-testid="vw-stats"]');
    await settleAnimations(page);
    expect(await listAboveWidget()).toBe(true);
    await saveScreenshot(page, "sidebar-voice-stats-940x560");
    await page.click('[data-testid="vw-signal"]');
    // A real click on the gear opens Settings, not a channel hidden behind it.
    const header = await page.$eval('[data-testid="chat-header"]', (e) => e.textContent);
    await page.click('[data-testid="open-settings"]');
    await waitFor("the settings", async () =>
      (await page.$eval('[data-testid="settings-overlay"]', (e) => e.classList.contains("open"))) ? true : undefined,
    );
    expect(await page.$eval('[data-testid="chat-header"]', (e) => e.textContent)).toBe(header);
    await page.click('[data-testid="settings-close"]');
    await page.setViewport(REGULAR);
  });

  it("leaves the video grid by its own button for the open channel's chat", async () => {
    await page.click(`.channel-item[data-channel-id="${channel("general")}"]`);
    await page.waitForSelector('[data-testid="messages-slot"] .message');
    const slotShown = () => page.$eval('[data-testid="video-grid-slot"]', (e) => (e as HTMLElement).style.display);
    const me = `.voice-user-item[data-voice-uid="${service.control.data.findUser("demo")!.id}"]`;
    await page.click('[data-testid="vw-camera"]');
    await waitFor("the own camera in the sidebar", async () =>
      (await page.$(`${me} svg[data-icon="camera"]`)) ? true : undefined,
    );
    for (const size of [REGULAR, MINIMUM]) {
      await page.setViewport(size);
      await page.click(me);
      await waitFor("the grid", async () => ((await slotShown()) === "" ? true : undefined));
      await settleAnimations(page);
      const exit = await box('[data-testid="video-stage-exit"]');
      const header = await box('[data-testid="chat-header"]');
      const grid = await box('[data-testid="video-grid"]');
      const area = await box('[data-testid="chat-area"]');
      expect([exit.top >= header.bottom, exit.bottom <= grid.top, exit.right <= area.right]).toEqual([
        true,
        true,
        true,
      ]);
      expect(exit.width).toBeGreaterThan(0);
      const name = size === REGULAR ? "video-grid-exit" : "video-grid-exit-minimum";
      await saveScreenshot(page, `${name}-dark`);
      await setTheme(page, "light");
      await saveScreenshot(page, `${name}-light`);
      await setTheme(page, "neon-glow");
      await page.click('[data-testid="video-stage-exit"]');
      await waitFor("the chat back", async () => ((await slotShown()) === "none" ? true : undefined));
      expect(await page.$eval('[data-testid="messages-slot"]', (e) => (e as HTMLElement).style.display)).toBe("");
      expect(await page.$eval('[data-testid="chat-header"]', (e) => e.textContent)).toContain("general");
    }
    await page.setViewport(REGULAR);
    await page.click('[data-testid="vw-camera"]');
    await waitFor("the own camera off", async () =>
      (await page.$(`${me} svg[data-icon="camera"]`)) ? undefined : true,
    );
  });

  it("shows the topmost message's action bar whole, below the chat header", async () => {
    service.control.seedMessages(channel("random"), 60, ["demo", "alice"], "Line {n} of a long talk");
    await page.click(`.channel-item[data-channel-id="${channel("random")}"]`);
    await page.waitForSelector('[data-testid="messages-slot"] .message');
    await settleAnimations(page);
    const seen: { theme: string; lift: number; clipped: number }[] = [];
    for (const lift of [0, 6, 30]) {
      // The list scrolled so that a message's top lies `lift` px above or at the list's top edge.
      const id = await page.$eval(
        ".messages-container",
        (list, l) => {
          // From the middle of the history, with room to scroll either way.
          list.scrollTop = (list.scrollHeight - list.clientHeight) / 2;
          const top = list.getBoundingClientRect().top;
          const messages = [...list.querySelectorAll<HTMLElement>(".message")];
          const target = messages.find((m) => m.getBoundingClientRect().top > top + 40)!;
          list.scrollTop += target.getBoundingClientRect().top - top + l;
          return target.dataset.messageId!;
        },
        lift,
      );
      const message = `.message[data-message-id="${id}"]`;
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));
      const m = await box(message);
      const scrolledBy = (await box(".messages-container")).top - m.top;
      expect([lift, Math.abs(scrolledBy - lift) <= 1]).toEqual([lift, true]);
      await page.mouse.move(m.left + m.width / 2, Math.max(m.top, (await box(".messages-container")).top) + 8);
      await page.waitForSelector(`${message} .msg-actions-bar`, { visible: true });
      await settleAnimations(page);
      const bar = await box(`${message} .msg-actions-bar`);
      const header = await box('[data-testid="chat-header"]');
      const list = await box(".messages-container");
      seen.push({ theme: "neon-glow", lift, clipped: Math.max(0, list.top - bar.top, header.bottom - bar.top) });
      if (lift === 6) {
        await saveScreenshot(page, "message-actions-top-dark");
        await setTheme(page, "light");
        await page.mouse.move(m.left + m.width / 2 + 1, Math.max(m.top, list.top) + 9);
        await saveScreenshot(page, "message-actions-top-light");
        await setTheme(page, "neon-glow");
      }
    }
    expect(seen).toEqual(seen.map((s) => ({ ...s, clipped: 0 })));
  });

  it("draws a search result's markup as the message does, never its raw marks", async () => {
    const alice = service.control.data.findUser("alice")!;
    service.control.data.addMessage(
      channel("random"),
      alice.id,
      "```ts\nconst answer = 42;\n```\n> **quoted** findme with `code` and @demo",
    );
    await openSearch("findme", channel("random"));
    const content = '[data-testid="search-result-0"] .search-result-content';
    expect(await page.$eval(content, (e) => e.textContent)).toBe(
      "ts const answer = 42; quoted findme with code and @demo",
    );
    expect(await page.$$eval(`${content} *`, (els) => els.map((e) => e.tagName.toLowerCase()))).toEqual([
      "code",
      "strong",
      "code",
      "span",
    ]);
    // One line: the row is no taller than its header and one line of text.
    expect((await box(content)).height).toBeLessThanOrEqual(22);
    for (const size of [REGULAR, MINIMUM]) {
      await page.setViewport(size);
      const name = size === REGULAR ? "search-results" : "search-results-minimum";
      await saveScreenshot(page, `${name}-dark`);
      await setTheme(page, "light");
      await saveScreenshot(page, `${name}-light`);
      await setTheme(page, "neon-glow");
    }
    await page.setViewport(REGULAR);
    await page.keyboard.press("Escape");
    await waitFor("the search to close", async () =>
      (await page.$('[data-testid="search-overlay"]')) ? undefined : true,
    );
  });

  it("jumps to a chosen search result and marks its message", async () => {
    await openSearch("findme", channel("random"));
    await page.click('[data-testid="search-result-0"]');
    await waitFor("the chosen message marked", async () =>
      (await page.$$eval(".message.highlight-flash", (els) => els.some((e) => e.textContent?.includes("findme"))))
        ? true
        : undefined,
    );
    expect(await page.$('[data-testid="search-overlay"]')).toBeNull();
  });

  it("keeps text at 4.5:1 against its ground in every built-in theme: accent buttons, counts, times and authors", async () => {
    await page.click(`.channel-item[data-channel-id="${channel("general")}"]`);
    await page.waitForSelector('[data-testid="messages-slot"] .msg-time');
    await page.click('[data-testid="server-settings-trigger"]');
    await page.waitForSelector('[data-testid="server-settings-overview-save"]');
    const parts = [
      '[data-testid="invite-btn"]',
      ".server-online",
      '[data-testid="messages-slot"] .msg-time',
      '[data-testid="messages-slot"] .msg-author',
      '[data-testid="server-settings-overview-save"]',
    ];
    const weak: string[] = [];
    for (const theme of ["neon-glow", "dark", "midnight", "light"]) {
      await setTheme(page, theme);
      for (const part of parts) {
        const ratio = await textContrast(part);
        if (ratio < 4.5) weak.push(`${theme} ${part} ${ratio.toFixed(2)}`);
      }
    }
    await saveScreenshot(page, "server-settings-overview-light");
    await setTheme(page, "neon-glow");
    await saveScreenshot(page, "server-settings-overview-dark");
    await page.click('[data-testid="server-settings-overlay"] .modal-close');
    await saveScreenshot(page, "main-page-general-dark");
    await setTheme(page, "light");
    await saveScreenshot(page, "main-page-general-light");
    await setTheme(page, "neon-glow");
    expect(weak).toEqual([]);
  });

  it("paints each person in one colour: chat, member list, user bar, voice list and card", async () => {
    await page.setViewport(REGULAR);
    await page.click(`.channel-item[data-channel-id="${channel("general")}"]`);
    await page.waitForSelector('[data-testid="messages-slot"] .message .msg-author');
    // Alice is offline: her section opens.
    if (!(await page.$('[data-testid="member-section-offline"] .member-item')))
      await page.click('[data-testid="member-section-offline"] .mp-section-header');
    await page.waitForSelector('[data-testid="member-section-offline"] .member-item');
    const colours = await page.evaluate(() => {
      const paint = (e: Element | null | undefined, what: "color" | "backgroundColor") =>
        e ? getComputedStyle(e)[what] : "(none)";
      const byName = (selector: string, nameSelector: string, name: string) =>
        [...document.querySelectorAll(selector)].find((e) => e.querySelector(nameSelector)?.textContent === name);
      const person = (name: string) => {
        const message = byName('[data-testid="messages-slot"] .message', ".msg-author", name);
        const member = byName(".member-item", ".mi-name", name);
        return {
          chatName: paint(message?.querySelector(".msg-author"), "color"),
          chatAvatar: paint(message?.querySelector(".msg-avatar"), "backgroundColor"),
          listName: paint(member?.querySelector(".mi-name"), "color"),
          listAvatar: paint(member?.querySelector(".mi-avatar"), "backgroundColor"),
        };
      };
      return {
        demo: {
          ...person("demo"),
          userBar: paint(document.querySelector(".ub-avatar"), "backgroundColor"),
          // In voice since the first test of this group.
          voice: paint(document.querySelector(".voice-user-item .vu-avatar"), "backgroundColor"),
        },
        alice: person("alice"),
      };
    });
    for (const [who, seen] of Object.entries(colours)) {
      const first = Object.values(seen)[0];
      expect([who, first]).not.toEqual([who, "(none)"]);
      expect([who, seen]).toEqual([who, Object.fromEntries(Object.keys(seen).map((k) => [k, first]))]);
    }
    // The card of a member wears the same colour.
    await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>(".member-item")]
        .find((e) => e.querySelector(".mi-name")?.textContent === "alice")!
        .click(),
    );
    await page.waitForSelector('[data-testid="user-popup"] .up-avatar');
    const card = await page.$eval('[data-testid="user-popup"] .up-avatar', (e) => getComputedStyle(e).backgroundColor);
    await saveScreenshot(page, "person-colours");
    await page.keyboard.press("Escape");
    expect(card).toBe(colours.alice.listAvatar);
  });

  it("offers the member-list toggle only where the list has a column", async () => {
    const shown = () => page.$eval('[data-testid="members-btn"]', (e) => getComputedStyle(e).display !== "none");
    const seen: [number, boolean][] = [];
    for (const size of [REGULAR, { width: 1200, height: 720 }, MINIMUM]) {
      await page.setViewport(size);
      seen.push([size.width, await shown()]);
    }
    await page.setViewport(REGULAR);
    expect(seen).toEqual([
      [1280, true],
      [1200, false],
      [940, false],
    ]);
  });

  it("pictures the quick switcher's selection, the GIF panel and the attachment strip in Dark and Light", async () => {
    await page.click('[data-testid="msg-textarea"]');
    await page.keyboard.down("Control");
    await page.keyboard.press("KeyK");
    await page.keyboard.up("Control");
    await page.waitForSelector('[data-testid="quick-switcher"] .qs-input');
    await page.keyboard.press("ArrowDown");
    for (const theme of ["neon-glow", "light"]) {
      await setTheme(page, theme);
      await saveScreenshot(page, `quick-switcher-${theme}`);
    }
    await setTheme(page, "neon-glow");
    await page.keyboard.press("Escape");
    await page.click('[data-testid="gif-btn"]');
    await page.waitForSelector(".gif-picker");
    if (await page.$(".gif-picker--unconfigured")) expect(await page.$(".gif-picker input")).toBeNull();
    await saveScreenshot(page, "gif-picker-dark");
    await page.click('[data-testid="gif-btn"]');
    const dir = mkdtempSync(join(tmpdir(), "zorvane-look-"));
    const files = [
      ["a-rather-long-quarterly-report-name.pdf", "%PDF-1.4\n"],
      ["photo.png", Buffer.from(PNG, "base64")],
    ] as const;
    for (const [name, body] of files) writeFileSync(join(dir, name), body);
    for (const [name] of files) {
      const input = (await page.$('[data-testid="chat-area"] input[type="file"]'))!;
      await input.uploadFile(join(dir, name));
    }
    await waitFor("both tiles uploaded", async () =>
      (await page.$$(".attachment-preview-item:not(.uploading)")).length === 2 ? true : undefined,
    );
    const name = await box(".attachment-preview-name");
    const remove = await box(".attachment-preview-remove");
    expect(name.width).toBeLessThanOrEqual(80);
    expect(name.right).toBeLessThanOrEqual(remove.left);
    expect(await page.$$eval(".attachment-preview-item", (tiles) => tiles.map((t) => t.children[0].className))).toEqual(
      ["attachment-preview-file", "attachment-preview-img"],
    );
    for (const theme of ["neon-glow", "light"]) {
      await setTheme(page, theme);
      await saveScreenshot(page, `attachment-strip-${theme}`);
    }
    await setTheme(page, "neon-glow");
    await page.$$eval('[data-testid="attachment-remove"]', (buttons) =>
      buttons.forEach((b) => (b as HTMLElement).click()),
    );
    rmSync(dir, { recursive: true, force: true });
  });

  it("puts the reply bar's close button at its right edge, the bar as wide as the input box", async () => {
    const id = await page.$eval('[data-testid="messages-slot"] .message', (e) => (e as HTMLElement).dataset.messageId!);
    await page.hover(`[data-testid="messages-slot"] [data-message-id="${id}"]`);
    await page.evaluate((i) => document.querySelector<HTMLElement>(`[data-testid="msg-reply-${i}"]`)!.click(), id);
    await page.waitForSelector(".reply-bar.visible");
    const inner = await box(".reply-bar.visible .reply-bar-inner");
    const close = await box(".reply-bar.visible .reply-close");
    const input = await box(".message-input-box");
    expect([Math.round(inner.left), Math.round(inner.right)]).toEqual([
      Math.round(input.left),
      Math.round(input.right),
    ]);
    expect(inner.right - close.right).toBeLessThanOrEqual(13);
    expect(await page.$eval(".reply-bar.visible .reply-bar-label", (e) => getComputedStyle(e).fontWeight)).not.toBe(
      "700",
    );
    for (const theme of ["neon-glow", "light"]) {
      await setTheme(page, theme);
      await saveScreenshot(page, `reply-bar-${theme}`);
    }
    await setTheme(page, "neon-glow");
    await page.click(".reply-bar.visible .reply-close");
  });

  it("aligns a dialog's error line with its fields and shows a read-only value as no field", async () => {
    await page.click(`.channel-item[data-channel-id="${channel("random")}"]`, { button: "right" });
    await page.click('[data-testid="ctx-edit-channel"]');
    await page.waitForSelector('[data-testid="edit-channel-modal"]');
    const name = '[data-testid="edit-channel-modal"] .form-input:not([readonly])';
    await page.$eval(name, (e) => ((e as HTMLInputElement).value = ""));
    await page.click('[data-testid="edit-channel-submit"]');
    await waitFor("the error line", async () =>
      (await page.$eval('[data-testid="edit-channel-modal"] .modal-error', (e) => e.textContent)) ? true : undefined,
    );
    // Measured once the dialog's entry and the error's own animations have ended.
    await settleAnimations(page);
    const error = await box('[data-testid="edit-channel-modal"] .modal-error');
    const field = await box(name);
    const footer = await box('[data-testid="edit-channel-modal"] .modal-footer');
    // In line to the pixel: the dialog's centring can put either edge on a half pixel.
    expect(Math.abs(error.left + 24 - field.left)).toBeLessThanOrEqual(1);
    // The line's own room below its text keeps it off the footer.
    expect(footer.top - error.bottom).toBeGreaterThanOrEqual(-0.5);
    expect(
      await page.$eval('[data-testid="edit-channel-modal"] .modal-error', (e) => getComputedStyle(e).paddingBottom),
    ).toBe("12px");
    const typeField = await page.$eval('[data-testid="edit-channel-modal"] .form-input[readonly]', (e) => ({
      border: getComputedStyle(e).borderTopStyle,
      background: getComputedStyle(e).backgroundColor,
    }));
    expect(typeField).toEqual({ border: "dashed", background: "rgba(0, 0, 0, 0)" });
    for (const theme of ["neon-glow", "light"]) {
      await setTheme(page, theme);
      await saveScreenshot(page, `edit-channel-error-${theme}`);
    }
    await setTheme(page, "neon-glow");
    await page.click('[data-testid="edit-channel-modal"] .modal-close');
  });

  it("pictures the two-factor enrolment: the address, the backup codes and the code field apart", async () => {
    await page.click('[data-testid="open-settings"]');
    await page.waitForSelector('[data-testid="totp-enable-btn"]');
    await page.click('[data-testid="totp-enable-btn"]');
    await page.type('[data-testid="totp-password-input"]', service.demoPassword!);
    await page.click('[data-testid="totp-submit-btn"]');
    await page.waitForSelector('[data-testid="totp-qr-uri"]');
    await page.$eval('[data-testid="totp-qr-uri"]', (e) => e.scrollIntoView({ block: "start" }));
    const codes = await box('[data-testid="totp-backup-codes"]');
    const field = await box('[data-testid="totp-code-input"]');
    expect(field.top - codes.bottom).toBeGreaterThanOrEqual(16);
    for (const theme of ["neon-glow", "light"]) {
      await setTheme(page, theme);
      await saveScreenshot(page, `totp-enrolment-${theme}`);
    }
    await setTheme(page, "neon-glow");
    await page.click('[data-testid="settings-close"]');
  });

  it("opens a clicked role in the role editor and keeps the dialog", async () => {
    await page.click('[data-testid="server-settings-trigger"]');
    await page.waitForSelector('[data-testid="server-settings-overlay"]');
    await page.click('[data-testid="server-settings-tab-roles"]');
    await page.waitForSelector(".server-settings-role-item");
    for (let i = 0; i < 2; i++) {
      const count = (await page.$$(".server-settings-role-item")).length;
      await page.click('[data-testid="server-settings-create-role"]');
      await waitFor("the new role", async () =>
        (await page.$$(".server-settings-role-item")).length === count + 1 ? true : undefined,
      );
    }
    const roles = await page.$$eval(".server-settings-role-item", (items) =>
      items.map((e) => ({
        id: (e as HTMLElement).dataset.testid!,
        name: e.textContent!.trim(),
        active: e.classList.contains("active"),
      })),
    );
    const other = roles.find((r) => !r.active)!;
    await page.click(`[data-testid="${other.id}"]`);
    await page.waitForSelector(`[data-testid="${other.id}"].active`);
    expect(await page.$('[data-testid="server-settings-overlay"]')).not.toBeNull();
    expect(
      await page.$eval('[data-testid="server-settings-role-name-input"]', (e) => (e as HTMLInputElement).value),
    ).toBe(other.name);
    await page.click('[data-testid="server-settings-overlay"] .modal-close');
  });
});

describe("in Russian", () => {
  it("pictures the connect page's error, register form and two-factor step, and the sidebar with voice", async () => {
    await showLanguage("ru");
    await fillAndSubmit(page, "demo", "not-the-password", false);
    await page.waitForSelector('[data-testid="connect-error"].visible');
    await setTheme(page, "light");
    await saveScreenshot(page, "ru-connect-error-light");
    await setTheme(page, "neon-glow");
    await page.setViewport(MINIMUM);
    await saveScreenshot(page, "ru-connect-login-minimum");
    await page.click('[data-testid="connect-mode-switch"]');
    const reach = await cardReachable();
    expect([reach.top >= 0, reach.bottom <= reach.height]).toEqual([true, true]);
    await saveScreenshot(page, "ru-connect-register-minimum");
    await page.click('[data-testid="connect-mode-switch"]');
    await fillAndSubmit(page, "tfa", "tfa-password-1", false);
    await page.waitForSelector('[data-testid="totp-overlay"]:not(.totp-overlay--hidden)');
    await saveScreenshot(page, "ru-connect-totp-minimum");
    await page.click(".totp-back");
    await page.waitForSelector('[data-testid="totp-overlay"].totp-overlay--hidden');
    expect(await signInToWorkspace(page, "demo", service.demoPassword!)).toBe(true);
    const lounge = [...service.control.data.channels.values()].find((c) => c.name === "Lounge")!.id;
    await page.click(`.channel-item.voice[data-channel-id="${lounge}"]`);
    await waitFor("the voice widget", async () =>
      (await page.$eval('[data-testid="voice-widget"]', (e) => e.classList.contains("visible"))) ? true : undefined,
    );
    expect(await listAboveWidget()).toBe(true);
    await saveScreenshot(page, "ru-sidebar-voice-minimum");
    await page.setViewport(REGULAR);
  });

  it("pictures the video grid's way back, the search results, the role editor's switches and the keybinds", async () => {
    const me = `.voice-user-item[data-voice-uid="${service.control.data.findUser("demo")!.id}"]`;
    const slotShown = () => page.$eval('[data-testid="video-grid-slot"]', (e) => (e as HTMLElement).style.display);
    await page.setViewport(MINIMUM);
    await page.waitForSelector(me);
    await page.waitForSelector('[data-testid="vw-camera"]:not(:disabled)');
    await waitFor("the voice connection", async () =>
      (await page.$eval('[data-testid="vw-status"]', (e) => e.classList.contains("vw-connecting"))) ? undefined : true,
    );
    await page.click('[data-testid="vw-camera"]');
    await waitFor("the own camera", async () => ((await page.$(`${me} svg[data-icon="camera"]`)) ? true : undefined));
    await page.click(me);
    await waitFor("the grid", async () => ((await slotShown()) === "" ? true : undefined));
    expect(await page.$eval('[data-testid="video-stage-exit"]', (e) => e.textContent)).toBe("Назад к чату");
    await saveScreenshot(page, "ru-video-grid-exit-minimum");
    await page.click('[data-testid="video-stage-exit"]');
    await waitFor("the chat back", async () => ((await slotShown()) === "none" ? true : undefined));
    await page.click('[data-testid="vw-camera"]');
    const random = [...service.control.data.channels.values()].find((c) => c.name === "random")!.id;
    await openSearch("findme", random);
    await saveScreenshot(page, "ru-search-results-minimum");
    await page.keyboard.press("Escape");
    await page.setViewport(REGULAR);
    await page.click('[data-testid="server-settings-trigger"]');
    await page.waitForSelector('[data-testid="server-settings-overlay"]');
    await saveScreenshot(page, "ru-server-settings-overview");
    await page.click('[data-testid="server-settings-tab-roles"]');
    await page.waitForSelector(".server-settings-role-item");
    await page.click(".server-settings-role-item");
    await page.waitForSelector('[data-testid="server-settings-role-editor"]');
    await saveScreenshot(page, "ru-server-settings-roles");
    await page.click('[data-testid="server-settings-overlay"] .modal-close');
    await page.click('[data-testid="open-settings"]');
    await page.click('.settings-nav-item[data-tab="keybinds"]');
    await page.waitForSelector('[data-testid="keybinds-pane"]');
    await saveScreenshot(page, "ru-settings-keybinds");
    await page.click('.settings-nav-item[data-tab="logs"]');
    await page.waitForSelector('[data-testid="log-viewer"]');
    await saveScreenshot(page, "ru-settings-logs");
    await page.click('[data-testid="settings-close"]');
  });
});
