// A change of interface language in the real client: the open main page follows
// at once, without a new sign-in, and the Russian texts fit their places at the
// smaller window sizes; the views are pictured in both languages, Dark and Light.
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startMediaServer, type MediaServer } from "../service/src/media/server";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, waitFor, type Client } from "./harness";
import { saveScreenshot, settleAnimations } from "./presentation-helpers";
import { setTheme, signInToWorkspace } from "./workspace-page";

const SMALL = { width: 940, height: 560 };
const REGULAR = { width: 1280, height: 720 };

let media: MediaServer;
let service: RunningService;
let client: Client;
let page: Page;

beforeAll(async () => {
  media = await startMediaServer();
  service = await startService({ controlPort: null, demo: true, media });
  client = await launchClient({
    env: {
      ZORVANE_SERVICE_HOST: `localhost:${service.port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: "--use-fake-device-for-media-stream --disable-gpu",
    },
  });
  page = client.page;
  await page.setViewport(SMALL);
  expect(await signInToWorkspace(page, "demo", service.demoPassword!)).toBe(true);
  const lounge = [...service.control.data.channels.values()].find((c) => c.name === "Lounge")!.id;
  await page.click(`.channel-item.voice[data-channel-id="${lounge}"]`);
  await waitFor("the voice widget", async () =>
    (await page.$eval('[data-testid="vw-status"]', (e) => e.textContent)) === "Voice Connected" ? true : undefined,
  );
}, 120_000);
afterAll(async () => {
  await client?.close();
  await service?.stop();
  await media?.stop();
});

const text = (selector: string): Promise<string> =>
  page.$eval(selector, (e) => (e.textContent ?? "").trim()).catch(() => `(no ${selector})`);
const attr = (selector: string, name: string): Promise<string> =>
  page.$eval(selector, (e, n) => e.getAttribute(n) ?? "", name).catch(() => `(no ${selector})`);

async function openSettings(tab?: string): Promise<void> {
  await page.click('[data-testid="open-settings"]');
  await waitFor("the settings", async () =>
    (await page.$eval('[data-testid="settings-overlay"]', (e) => e.classList.contains("open"))) ? true : undefined,
  );
  if (tab) await page.click(`.settings-nav-item[data-tab="${tab}"]`);
  await settleAnimations(page);
}

async function closeSettings(): Promise<void> {
  await page.click('[data-testid="settings-close"]');
  await waitFor("the settings to close", async () =>
    (await page.$eval('[data-testid="settings-overlay"]', (e) => e.classList.contains("open"))) ? undefined : true,
  );
}

/** Chooses the language in the Language pane, as a user does, with the settings open over the main page. */
async function chooseLanguage(code: "en" | "ru"): Promise<void> {
  await openSettings("language");
  await page.select('[data-testid="language-select"]', code);
  await settleAnimations(page);
}

/** The texts of the main page and the settings that have keys, read where a user sees them. */
async function shownTexts(): Promise<Record<string, string>> {
  return {
    settingsTab: await text('.settings-nav-item[data-tab="logs"] span'),
    editProfile: await text(".settings-sidebar-edit"),
    logout: await text('[data-testid="settings-logout"]'),
    heading: await text(".settings-content > h1"),
  };
}

async function mainTexts(): Promise<Record<string, string>> {
  return {
    online: await text('[data-testid="server-online"]'),
    invite: await text('[data-testid="invite-btn"]'),
    dms: await text(".sidebar-dm-section .category-name"),
    userStatus: await text('[data-testid="user-bar-status"]'),
    settingsButton: await attr('[data-testid="open-settings"]', "aria-label"),
    voice: await text('[data-testid="vw-status"]'),
    members: await text(".mp-total-header"),
    composer: await attr('[data-testid="msg-textarea"]', "data-placeholder"),
    search: await attr('[data-testid="search-input"]', "placeholder"),
    pins: await attr('[data-testid="pin-btn"]', "title"),
  };
}

describe("a change of language", () => {
  it("shows the open main page and the settings in Russian at once, and in English again", async () => {
    const english = { ...(await mainTexts()) };
    expect(english).toMatchObject({ invite: "Invite", userStatus: "Online", voice: "Voice Connected" });
    await chooseLanguage("ru");
    expect(await shownTexts()).toEqual({
      settingsTab: "Журналы",
      editProfile: "Изменить профиль",
      logout: "Выйти",
      heading: "Язык",
    });
    await closeSettings();
    const russian = await mainTexts();
    expect(russian).toMatchObject({
      invite: "Пригласить",
      dms: "ЛИЧНЫЕ СООБЩЕНИЯ",
      userStatus: "В сети",
      settingsButton: "Настройки",
      voice: "Голос подключён",
      search: "Поиск...",
      pins: "Закреплённые",
    });
    expect(russian.online).toMatch(/^\d+ онлайн$/);
    expect(russian.members).toMatch(/^Участники — \d+$/);
    // No text of the English page is left where a key gives another.
    for (const [name, value] of Object.entries(english)) expect([name, russian[name]]).not.toEqual([name, value]);

    await chooseLanguage("en");
    await closeSettings();
    expect(await mainTexts()).toEqual(english);
    await chooseLanguage("ru");
    await closeSettings();
  });

  it("keeps the Russian voice line, settings tabs and Logs toolbar on their lines at 940×560 and 1280×720", async () => {
    for (const size of [SMALL, REGULAR]) {
      await page.setViewport(size);
      await settleAnimations(page);
      const voice = await page.$eval(".vw-header", (header) => {
        const top = (s: string) => Math.round(header.querySelector(s)!.getBoundingClientRect().top);
        const status = header.querySelector<HTMLElement>(".vw-connected")!;
        return { sameLine: top(".vw-connected") === top(".vw-timer"), oneLine: status.clientHeight < 24 };
      });
      expect([size.width, voice]).toEqual([size.width, { sameLine: true, oneLine: true }]);

      await openSettings("logs");
      const lines = await page.$$eval(".settings-nav-item", (items) =>
        items.map((e) => [e.textContent, Math.round(e.getBoundingClientRect().height)] as const),
      );
      const heights = new Set(lines.map(([, h]) => h));
      expect([size.width, heights.size, lines]).toEqual([size.width, 1, lines]);
      const groups = await page.$$eval(".logs-field, .logs-actions", (els) =>
        els.map((e) => {
          // On one line a group is as tall as its tallest member.
          const tallest = Math.max(...[...e.children].map((c) => c.getBoundingClientRect().height));
          return { group: e.className, oneLine: e.getBoundingClientRect().height <= tallest + 1 };
        }),
      );
      for (const group of groups) expect([size.width, group]).toEqual([size.width, { ...group, oneLine: true }]);
      await closeSettings();
    }
    await page.setViewport(SMALL);
  });

  it("pictures the main page, the settings, the server dialogs, the quick switcher and the pinned panel", async () => {
    for (const language of ["ru", "en"] as const) {
      await chooseLanguage(language);
      await closeSettings();
      for (const theme of ["dark", "light"]) {
        await setTheme(page, theme);
        const name = (view: string) => `language-${language}-${theme}-${view}`;
        await saveScreenshot(page, name("main"));
        for (const tab of ["voice_audio", "keybinds", "logs", "appearance"]) {
          await openSettings(tab);
          await saveScreenshot(page, name(`settings-${tab}`));
          await closeSettings();
        }
        await page.click('[data-testid="disconnect-btn"]');
        await page.waitForSelector('[data-testid="quick-switch-overlay"]');
        await saveScreenshot(page, name("switch-server"));
        await page.keyboard.press("Escape");
        await page.waitForSelector('[data-testid="quick-switch-overlay"]', { hidden: true });

        await page.click('[data-testid="server-settings-trigger"]');
        await page.waitForSelector('[data-testid="server-settings-overlay"]');
        await saveScreenshot(page, name("server-settings"));
        await page.click('[data-testid="server-settings-overlay"] .modal-close');
        await page.waitForSelector('[data-testid="server-settings-overlay"]', { hidden: true });

        await page.click('[data-testid="msg-textarea"]');
        await page.keyboard.down("Control");
        await page.keyboard.press("KeyK");
        await page.keyboard.up("Control");
        await page.waitForSelector('[data-testid="quick-switcher"] .qs-input');
        await saveScreenshot(page, name("quick-switcher"));
        await page.keyboard.press("Escape");
        await page.waitForSelector('[data-testid="quick-switcher"]', { hidden: true });

        await page.click('[data-testid="pin-btn"]');
        // Pictured with its answer, not the placeholder rows shown while it loads.
        await page.waitForSelector(
          '[data-testid="pinned-panel"] :is(.pinned-panel__empty, .pinned-panel__list:not(.pinned-panel__skeleton))',
        );
        await saveScreenshot(page, name("pinned"));
        await page.click('[data-testid="pin-btn"]');
        await page.waitForSelector('[data-testid="pinned-panel"]', { hidden: true });
      }
    }
    await setTheme(page, "dark");
  });

  it("pictures the server settings' Roles tab in Russian at 940×560, its editor and permissions in Russian", async () => {
    await chooseLanguage("ru");
    await closeSettings();
    await page.setViewport(SMALL);
    await page.click('[data-testid="server-settings-trigger"]');
    await page.waitForSelector('[data-testid="server-settings-overlay"]');
    await page.click('[data-testid="server-settings-tab-roles"]');
    await page.waitForSelector(".server-settings-role-item");
    await page.click(".server-settings-role-item");
    await page.waitForSelector('[data-testid="server-settings-role-editor"]');
    await settleAnimations(page);
    expect({
      create: await text('[data-testid="server-settings-create-role"]'),
      heading: await text(".server-settings-subheading"),
      group: await text(".server-settings-perm-group legend"),
      save: await text('[data-testid="server-settings-role-save"]'),
    }).toEqual({ create: "Создать роль", heading: "Права", group: "Общие", save: "Сохранить" });
    await saveScreenshot(page, "language-ru-dark-server-settings-roles");
    await page.click('[data-testid="server-settings-overlay"] .modal-close');
    await page.waitForSelector('[data-testid="server-settings-overlay"]', { hidden: true });
  });
});
