// A change of interface language in the real client: the open main page follows
// at once, without a new sign-in, and the Russian texts fit their places at the
// smaller window sizes; the views are pictured in both languages, Dark and Light.
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startMediaServer, type MediaServer } from "../service/src/media/server";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, waitFor, type Client } from "./harness";
import { saveScreenshot, settleAnimations } from "./presentation-helpers";
import { focusState, latinWords, seriousFindings } from "./accessibility";
import { setTheme, signInToWorkspace } from "./workspace-page";

const SMALL = { width: 940, height: 500 };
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
const box = (selector: string) =>
  page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { bottom: r.bottom, right: r.right };
  });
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

  it("keeps the Russian voice line, server name, settings tabs, Log Out and Logs toolbar whole at 940×500 and 1280×720", async () => {
    await chooseLanguage("ru");
    await closeSettings();
    for (const size of [SMALL, REGULAR]) {
      await page.setViewport(size);
      await settleAnimations(page);
      // Beside "Пригласить" the server's name is shown whole.
      const title = await page.$eval(".unified-sidebar-header .server-name", (e) => ({
        text: e.textContent,
        whole: e.scrollWidth <= e.clientWidth,
      }));
      expect([size.width, title]).toEqual([size.width, { text: "Zorvane stand-in", whole: true }]);
      await saveScreenshot(page, `language-ru-main-${size.width}x${size.height}`);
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
      // Both category names on one line each, and Log Out wholly inside the window.
      const cats = await page.$$eval(".settings-cat", (els) =>
        els.map((e) => ({ text: e.textContent, whole: e.scrollWidth <= e.clientWidth && e.clientHeight < 30 })),
      );
      expect([size.width, cats]).toEqual([size.width, cats.map((c) => ({ ...c, whole: true }))]);
      const logout = await box('[data-testid="settings-logout"]');
      expect([size.width, logout.bottom <= size.height, logout.right <= size.width]).toEqual([size.width, true, true]);
      await saveScreenshot(page, `language-ru-settings-logs-${size.width}x${size.height}`);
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

  it("pictures the main page, the settings, the server dialogs, the quick switcher and the pinned panel, with no serious finding of the accessibility engine", async () => {
    const findings: string[] = [];
    const look = async (view: string): Promise<void> => {
      await saveScreenshot(page, view);
      findings.push(...(await seriousFindings(page)).map((f) => `${view}: ${f}`));
    };
    for (const language of ["ru", "en"] as const) {
      await chooseLanguage(language);
      await closeSettings();
      for (const theme of ["dark", "light"]) {
        await setTheme(page, theme);
        const name = (view: string) => `language-${language}-${theme}-${view}`;
        await look(name("main"));
        for (const tab of ["voice_audio", "keybinds", "logs", "appearance"]) {
          await openSettings(tab);
          await look(name(`settings-${tab}`));
          await closeSettings();
        }
        await page.click('[data-testid="disconnect-btn"]');
        await page.waitForSelector('[data-testid="quick-switch-overlay"]');
        await look(name("switch-server"));
        await page.keyboard.press("Escape");
        await page.waitForSelector('[data-testid="quick-switch-overlay"]', { hidden: true });

        await page.click('[data-testid="server-settings-trigger"]');
        await page.waitForSelector('[data-testid="server-settings-overlay"]');
        await look(name("server-settings"));
        await page.click('[data-testid="server-settings-overlay"] .modal-close');
        await page.waitForSelector('[data-testid="server-settings-overlay"]', { hidden: true });

        await page.click('[data-testid="msg-textarea"]');
        await page.keyboard.down("Control");
        await page.keyboard.press("KeyK");
        await page.keyboard.up("Control");
        await page.waitForSelector('[data-testid="quick-switcher"] .qs-input');
        await look(name("quick-switcher"));
        await page.keyboard.press("Escape");
        await page.waitForSelector('[data-testid="quick-switcher"]', { hidden: true });

        await page.click('[data-testid="pin-btn"]');
        // Pictured with its answer, not the placeholder rows shown while it loads.
        await page.waitForSelector(
          '[data-testid="pinned-panel"] :is(.pinned-panel__empty, .pinned-panel__list:not(.pinned-panel__skeleton))',
        );
        await look(name("pinned"));
        await page.click('[data-testid="pin-btn"]');
        await page.waitForSelector('[data-testid="pinned-panel"]', { hidden: true });
      }
    }
    await setTheme(page, "dark");
    expect(findings).toEqual([]);
    // Each view in both languages and both themes is pictured and checked: more than one step takes.
  }, 240_000);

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

  it("with Russian chosen, shows no English word and no serious accessibility finding in the main page, the settings, the dialogs and the menus", async () => {
    await chooseLanguage("ru");
    await closeSettings();
    // A size that shows every column: the member list is hidden at the smaller ones.
    await page.setViewport({ width: 1920, height: 1080 });
    const data = service.control.data;
    // Names, not words of the interface: the product, the people, servers and channels, and the terms the Russian texts keep as they are.
    const names = [
      "Zorvane",
      ...[...data.users.values()].flatMap((u) => u.username.split(/[^A-Za-z]+/)),
      ...[...data.channels.values()].flatMap((c) => c.name.split(/[^A-Za-z]+/)),
      ...[...data.servers.values()].flatMap((v) => v.name.split(/[^A-Za-z]+/)),
      ...[...data.channels.values()].flatMap((c) => (c.category ?? "").split(/[^A-Za-z]+/)),
      // Terms the Russian texts keep as they stand, keys, units and mention words.
      ...["Push", "to", "Talk", "PTT", "GIF", "GIFs", "FA", "Neon", "glow", "chime", "chirp", "sine", "triangle"],
      ...["Output", "Volume", "RNNoise", "Mouse", "DevTools", "GPU", "WebView", "origin"],
      ...["Ctrl", "Shift", "Alt", "Esc", "ESC", "Escape", "ID", "localhost", "ms", "px", "everyone", "here"],
      // The stand-in service names an invite's creator so.
      "unknown",
    ];
    const seen: string[] = [];
    const findings: string[] = [];
    // The views the pictures above leave out get the accessibility engine here.
    const scan = async (view: string): Promise<void> => {
      await settleAnimations(page);
      seen.push(...(await latinWords(page, names)).map((w) => `${view}: ${w}`));
      findings.push(...(await seriousFindings(page)).map((f) => `${view}: ${f}`));
    };
    await scan("main");
    for (const tab of ["account", "appearance", "notifications", "voice_audio", "keybinds", "advanced"]) {
      await openSettings(tab);
      await scan(`settings ${tab}`);
      await closeSettings();
    }
    await page.click('[data-testid="server-settings-trigger"]');
    await page.waitForSelector('[data-testid="server-settings-overlay"]');
    await scan("server settings");
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="server-settings-overlay"]', { hidden: true });
    await page.click('[data-testid="invite-btn"]');
    await page.waitForSelector('[data-testid="invites-panel"]');
    await scan("invites");
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="invites-panel"]', { hidden: true });
    await page.click(".channel-sidebar .channel-item", { button: "right" });
    await page.waitForSelector('[data-testid="channel-context-menu"]');
    await scan("channel menu");
    await page.keyboard.press("Escape");
    await page.click('[data-testid="server-strip-add"]').catch(() => undefined);
    await scan("add menu");
    await page.keyboard.press("Escape");
    await settleAnimations(page);
    await page.waitForSelector(".member-item", { visible: true });
    await page.click(".member-item");
    await page.waitForSelector('[data-testid="user-popup"]');
    await scan("member card");
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="user-popup"]', { hidden: true });
    await page.click('[data-testid="search-input"]');
    await page.waitForSelector('[data-testid="search-overlay-input"]');
    await page.type('[data-testid="search-overlay-input"]', "he");
    await waitFor("the search results", async () =>
      (await page.$('[data-testid="search-overlay-results"] [role="option"], .search-overlay-status:not([hidden])'))
        ? true
        : undefined,
    );
    // The results quote the people's own messages: the engine alone looks at them.
    await settleAnimations(page);
    findings.push(...(await seriousFindings(page)).map((f) => `search: ${f}`));
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="search-overlay"]', { hidden: true });
    await page.keyboard.down("Control");
    await page.keyboard.press("KeyK");
    await page.keyboard.up("Control");
    await page.waitForSelector(".qs-input");
    await scan("quick switcher");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".qs-input", { hidden: true });
    await page.setViewport(SMALL);
    expect(seen).toEqual([]);
    expect(findings).toEqual([]);
  });

  it("walks the main page by the keyboard alone: each layer takes the focus, keeps it, and hands it back", async () => {
    await page.setViewport(SMALL);
    const steps: string[] = [];
    const focus = async (label: string) => {
      const state = await focusState(page);
      steps.push(
        `${label}: ${state.at}${state.visible ? "" : " (no focus ring)"}${state.onScreen ? "" : " (off screen)"}`,
      );
      return state;
    };
    /** Tab until the focus reaches `testId`, at most `limit` stops, each of them on screen. */
    const tabTo = async (testId: string, limit = 60): Promise<void> => {
      for (let i = 0; i < limit; i++) {
        await page.keyboard.press("Tab");
        const state = await focusState(page);
        // Past the last stop the focus leaves the page for a moment (the body), then comes round.
        if (!state.onScreen && state.at !== "body") steps.push(`a Tab stop off screen or invisible: ${state.at}`);
        if (state.at === testId) return void (await focus(`tab to ${testId}`));
      }
      steps.push(`never reached ${testId}`);
    };
    await page.click('[data-testid="msg-textarea"]');
    // Server settings: a modal that keeps Tab inside it, a role chosen keeps the focus, Escape hands it back.
    await tabTo("server-settings-trigger");
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="server-settings-overlay"]');
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press("Tab");
      const inside = await page.evaluate(() =>
        document.querySelector('[data-testid="server-settings-overlay"]')!.contains(document.activeElement),
      );
      if (!inside) steps.push(`Tab left the server settings: ${(await focusState(page)).at}`);
    }
    await tabTo("server-settings-tab-roles", 20);
    await page.keyboard.press("Enter");
    await page.waitForSelector(".server-settings-role-item");
    const role = await page.$eval(".server-settings-role-item", (e) => (e as HTMLElement).dataset.testid!);
    await tabTo(role, 20);
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="server-settings-role-editor"]');
    await focus("after choosing a role");
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="server-settings-overlay"]', { hidden: true });
    await focus("server settings closed");
    // The settings: the quick switcher's key does nothing under them, one Escape closes them alone.
    await tabTo("open-settings");
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="settings-overlay"].open');
    await page.keyboard.down("Control");
    await page.keyboard.press("KeyK");
    await page.keyboard.up("Control");
    steps.push(`switcher under the settings: ${(await page.$('[data-testid="quick-switcher"]')) !== null}`);
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="settings-overlay"]:not(.open)');
    await focus("settings closed");
    // A channel's menu by the menu key: focus on its first item, arrows, Escape back to the row.
    const channel = await page.$eval(".channel-sidebar .channel-item", (e) => {
      (e as HTMLElement).focus();
      return (e as HTMLElement).dataset.testid ?? e.textContent!.trim().slice(0, 40);
    });
    await page.keyboard.down("Shift");
    await page.keyboard.press("F10");
    await page.keyboard.up("Shift");
    await page.waitForSelector('[data-testid="channel-context-menu"]');
    await focus("channel menu");
    await page.keyboard.press("ArrowDown");
    await focus("channel menu, down");
    await page.keyboard.press("Escape");
    await focus(`channel menu closed (from ${channel})`);
    // A member's card by Enter (the member list shows on a wider window).
    await page.setViewport(REGULAR);
    await settleAnimations(page);
    const member = await page.$$eval(".member-item", (items) => {
      const other = (items.find((e) => e.querySelector(".mi-name")?.textContent !== "demo") ?? items[0]) as HTMLElement;
      other.focus();
      return other.dataset.testid!;
    });
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="user-popup"]');
    await focus("member card");
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="user-popup"]', { hidden: true });
    await focus(`member card closed (from ${member})`);
    await saveScreenshot(page, "keyboard-walk-end");
    await page.setViewport(SMALL);
    expect(steps).toEqual([
      "tab to server-settings-trigger: server-settings-trigger",
      "tab to server-settings-tab-roles: server-settings-tab-roles",
      `tab to ${role}: ${role}`,
      `after choosing a role: ${role}`,
      "server settings closed: server-settings-trigger",
      "tab to open-settings: open-settings",
      "switcher under the settings: false",
      "settings closed: open-settings",
      expect.stringMatching(/^channel menu: ctx-/),
      expect.stringMatching(/^channel menu, down: ctx-/),
      `channel menu closed (from ${channel}): ${channel}`,
      expect.stringMatching(/^member card: /),
      `member card closed (from ${member}): ${member}`,
    ]);
  });
  it("by the keyboard alone chooses a search result, sends a DM from a member's card, edits and creates a channel", async () => {
    await chooseLanguage("ru");
    await closeSettings();
    await page.setViewport(SMALL);
    const steps: string[] = [];
    const focus = async (label: string) => {
      const state = await focusState(page);
      steps.push(
        `${label}: ${state.at}${state.visible ? "" : " (no focus ring)"}${state.onScreen ? "" : " (off screen)"}`,
      );
    };
    /** Tab (Shift+Tab when `back`) until the focus reaches `testId`. */
    const tabTo = async (testId: string, back = false, limit = 60): Promise<void> => {
      for (let i = 0; i < limit; i++) {
        if (back) await page.keyboard.down("Shift");
        await page.keyboard.press("Tab");
        if (back) await page.keyboard.up("Shift");
        if ((await focusState(page)).at === testId) return void (await focus(`tab to ${testId}`));
      }
      steps.push(`never reached ${testId}`);
    };
    const general = [...service.control.data.channels.values()].find((c) => c.name === "general")!;
    await page.click(`[data-testid="channel-${general.id}"]`);
    await page.click('[data-testid="msg-textarea"]');
    // Search: the field opens the search; a result chosen by Enter hands the focus to the composer.
    // The header's field only opens the search, whose own field takes the focus.
    await tabTo("search-overlay-input");
    await page.keyboard.type("glad");
    await page.waitForSelector('[data-testid="search-result-0"]');
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="search-overlay"]', { hidden: true });
    await waitFor(
      "the focus to settle",
      async () => ((await focusState(page)).at !== "body" ? true : undefined),
      5000,
    ).catch(() => undefined);
    await focus("search result chosen");
    // Escape: the search closes, the focus back on the header's field (reached by Shift+Tab from the pins), never the page.
    await tabTo("search-overlay-input", true);
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="search-overlay"]', { hidden: true });
    await focus("search closed");
    steps.push(`search open again: ${(await page.$('[data-testid="search-overlay"]')) !== null}`);
    // The next Tab goes on past the field, not into the search again.
    await page.keyboard.press("Tab");
    await focus("tab past the search field");
    steps.push(`search open again: ${(await page.$('[data-testid="search-overlay"]')) !== null}`);

    // A channel's menu, its Edit: the dialog takes the focus, Enter saves, the focus is back on the row.
    await page.$eval(`[data-testid="channel-${general.id}"]`, (e) => (e as HTMLElement).focus());
    await page.keyboard.down("Shift");
    await page.keyboard.press("F10");
    await page.keyboard.up("Shift");
    await page.waitForSelector('[data-testid="channel-context-menu"]');
    await focus("channel menu");
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="edit-channel-modal"]');
    await focus("edit dialog");
    await page.keyboard.type("general-walk");
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="edit-channel-modal"]', { hidden: true });
    await waitFor("the new name", async () =>
      service.control.data.channels.get(general.id)!.name === "general-walk" ? true : undefined,
    );
    await focus("edit dialog closed");

    // A category's "+": the create dialog takes the focus, Enter creates, the focus is back on the "+".
    await tabTo("create-channel-text", true);
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="create-channel-modal"]');
    await focus("create dialog");
    await page.keyboard.type("walk-new");
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="create-channel-modal"]', { hidden: true });
    await waitFor("the new channel", async () =>
      [...service.control.data.channels.values()].some((c) => c.name === "walk-new") ? true : undefined,
    );
    await focus("create dialog closed");

    // A member's card by Enter, its Message button by Tab: the conversation opens with the focus in its composer.
    await page.setViewport(REGULAR);
    await settleAnimations(page);
    // Alice is offline: her section opens by Enter on its heading.
    await page.$eval('[data-testid="member-section-offline"] .mp-section-header', (e) => (e as HTMLElement).focus());
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="member-section-offline"] .member-item');
    await page.$$eval(".member-item", (items) => {
      const other = items.find((e) => e.querySelector(".mi-name")?.textContent === "alice") as HTMLElement;
      other.focus();
    });
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="user-popup"]');
    await focus("member card");
    for (let i = 0; i < 6 && (await focusState(page)).at !== "✉ Написать"; i++) await page.keyboard.press("Tab");
    await focus("member card, its button");
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="user-popup"]', { hidden: true });
    await waitFor("the conversation", async () =>
      (await page.$eval('[data-testid="chat-header-name"]', (e) => e.textContent).catch(() => "")) === "alice"
        ? true
        : undefined,
    );
    await focus("conversation open");
    await saveScreenshot(page, "keyboard-walk-dm");
    await page.setViewport(SMALL);
    expect(steps).toEqual([
      "tab to search-overlay-input: search-overlay-input",
      "search result chosen: msg-textarea",
      "tab to search-overlay-input: search-overlay-input",
      "search closed: search-input",
      "search open again: false",
      "tab past the search field: pin-btn",
      "search open again: false",
      "channel menu: ctx-edit-channel",
      "edit dialog: edit-channel-name-input",
      `edit dialog closed: channel-${general.id}`,
      "tab to create-channel-text: create-channel-text",
      "create dialog: channel-name-input",
      "create dialog closed: create-channel-text",
      expect.stringMatching(/^member card: /),
      "member card, its button: ✉ Написать",
      "conversation open: msg-textarea",
    ]);
  }, 120_000);
});
