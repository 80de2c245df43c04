// How the settings overlay, the server settings and the confirm dialog sit in
// the real engine: measured where layout decides, and pictured in Dark and Light.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, waitFor, type Client } from "./harness";
import { runInPage } from "./page-modules";
import { saveScreenshot, settleAnimations } from "./presentation-helpers";
import { setTheme, signInToWorkspace } from "./workspace-page";

let client: Client;
let service: RunningService;
beforeAll(async () => {
  service = await startService({ controlPort: null, demo: true });
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  await client.page.setViewport({ width: 1280, height: 720 });
  expect(await client.withOutput(() => signInToWorkspace(client.page, "demo", service.demoPassword!))).toBe(true);
});
afterAll(async () => {
  await client?.close();
  await service?.stop();
});

type Box = { left: number; right: number; top: number; bottom: number; width: number; height: number };
const box = (selector: string): Promise<Box> =>
  client.page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
  });

async function openSettings(): Promise<void> {
  const { page } = client;
  await page.click('[data-testid="open-settings"]');
  await waitFor("the settings", async () =>
    (await page.$eval('[data-testid="settings-overlay"]', (e) => e.classList.contains("open"))) ? true : undefined,
  );
  // Measured boxes are those of the panel at rest, not mid-way through its entry.
  await settleAnimations(page);
}

async function closeSettings(): Promise<void> {
  await client.page.click('[data-testid="settings-close"]');
  await waitFor("the settings to close", async () =>
    (await client.page.$eval('[data-testid="settings-overlay"]', (e) => e.classList.contains("open")))
      ? undefined
      : true,
  );
}

const tabs = (): Promise<string[]> =>
  client.page.$$eval(".settings-nav-item[data-tab]", (els) => els.map((e) => (e as HTMLElement).dataset.tab!));

describe("settings overlay", () => {
  it("scrolls at the window's right edge, keeps its column 720 px wide and opens every tab at its top", async () => {
    const { page } = client;
    await openSettings();
    const content = await box(".settings-content");
    expect(content.right).toBe(1280);
    expect((await box(".settings-content > h1")).width).toBeLessThanOrEqual(640);
    for (const tab of await tabs()) {
      await page.$eval(".settings-content", (e) => e.scrollTo(0, 56));
      await page.click(`.settings-nav-item[data-tab="${tab}"]`);
      expect([tab, await page.$eval(".settings-content", (e) => e.scrollTop)]).toEqual([tab, 0]);
    }
    await closeSettings();
  });

  it.each([
    [1920, 1080],
    [1440, 900],
    [1280, 720],
  ])("stands centred at %i×%i, its close button beside the column", async (width, height) => {
    const { page } = client;
    await page.setViewport({ width, height });
    await openSettings();
    const nav = await box(".settings-nav-item");
    const column = await box(".settings-content > h1");
    const close = await box(".settings-close-btn");
    const content = await box(".settings-content");
    await saveScreenshot(page, `settings-${width}x${height}`);
    await closeSettings();
    await page.setViewport({ width: 1280, height: 720 });
    // The frame runs from the tabs to the close button; it stands in the middle.
    expect(Math.abs((nav.left + close.right) / 2 - width / 2)).toBeLessThanOrEqual(16);
    expect(close.left - column.right).toBeGreaterThanOrEqual(0);
    expect(close.left - column.right).toBeLessThanOrEqual(80);
    // The content scrolls at the window's edge.
    expect(content.right).toBe(width);
  });

  it("keeps the Logs pane's buttons of a row together at its right end", async () => {
    const { page } = client;
    await openSettings();
    await page.click('.settings-nav-item[data-tab="logs"]');
    await page.waitForSelector('[data-testid="log-viewer"]');
    const rows = await page.$$eval(".logs-controls", (rows) =>
      rows.map((row) => {
        const right = row.getBoundingClientRect().right;
        const buttons = Array.from(row.querySelectorAll("button")).map((b) => b.getBoundingClientRect());
        return {
          tops: new Set(buttons.map((b) => Math.round(b.top))).size,
          gaps: buttons.slice(1).map((b, i) => Math.round(b.left - buttons[i].right)),
          end: Math.round(right - buttons[buttons.length - 1].right),
        };
      }),
    );
    for (const row of rows) expect(row).toEqual({ tops: 1, gaps: row.gaps.map(() => 8), end: 0 });
    await closeSettings();
  });

  it("draws one line between two keybind groups, and the Logs box's corners round", async () => {
    const { page } = client;
    await openSettings();
    await page.click('.settings-nav-item[data-tab="keybinds"]');
    await page.waitForSelector('[data-testid="keybinds-pane"]');
    // Every horizontal line the pane draws: the rows' bottom borders and the separators shown.
    const gaps = await page.$eval('[data-testid="keybinds-pane"]', (pane) => {
      const lines: number[] = [];
      for (const e of pane.querySelectorAll<HTMLElement>(".keybind-row, .settings-sep")) {
        const r = e.getBoundingClientRect();
        if (r.height === 0) continue;
        if (e.classList.contains("settings-sep")) lines.push(r.top);
        else if (getComputedStyle(e).borderBottomStyle !== "none") lines.push(r.bottom);
      }
      lines.sort((a, b) => a - b);
      return lines.slice(1).map((y, i) => Math.round(y - lines[i]));
    });
    expect(gaps.filter((g) => g < 16)).toEqual([]);
    await saveScreenshot(page, "settings-keybinds-groups");
    await page.click('.settings-nav-item[data-tab="logs"]');
    await page.waitForSelector('[data-testid="log-viewer"]');
    await saveScreenshot(page, "settings-logs-box");
    await closeSettings();
  });

  it("shows a refused username in the Account tab's error line", async () => {
    const { page } = client;
    await openSettings();
    await page.click('.settings-nav-item[data-tab="account"]');
    await page.click(".account-fields button");
    await page.$eval('[data-testid="username-input"]', (e) => ((e as HTMLInputElement).value = "a"));
    await page.click('[data-testid="username-save"]');
    const line = await box('[data-testid="username-error"]');
    const input = await box('[data-testid="username-input"]');
    expect(await page.$eval('[data-testid="username-error"]', (e) => e.textContent)).toMatch(/characters/);
    expect(line.height).toBeGreaterThan(0);
    await saveScreenshot(page, "settings-account-username-error");
    await closeSettings();
  });

  it("is pictured tab by tab in Dark and Light", async () => {
    const { page } = client;
    for (const theme of ["dark", "light"]) {
      await setTheme(page, theme);
      await openSettings();
      for (const tab of await tabs()) {
        await page.click(`.settings-nav-item[data-tab="${tab}"]`);
        await saveScreenshot(page, `settings-${theme}-${tab}`);
      }
      await closeSettings();
    }
    await setTheme(page, "dark");
  });
});

describe("server settings", () => {
  it("keeps one height, its role list in place and a new role in view; its choices are the settings' switches", async () => {
    const { page } = client;
    await page.click('[data-testid="server-settings-trigger"]');
    await page.waitForSelector('[data-testid="server-settings-overlay"]');
    await settleAnimations(page);
    const overview = await box(".server-settings-modal");
    // The public listing is the themed switch: its track takes the theme's colours and flips on a click of its label.
    const publicSwitch = '[data-testid="server-settings-public-checkbox"]';
    const look = (selector: string) =>
      page.$eval(selector, (e) => ({
        widget: `${e.tagName.toLowerCase()}.${e.className} ${e.getAttribute("role")}`,
        checked: e.getAttribute("aria-checked"),
        track: getComputedStyle(e).backgroundColor,
      }));
    const before = await look(publicSwitch);
    expect(before.widget).toMatch(/^div\.toggle( on)? switch$/);
    await page.click(".modal-check .switch-field__label");
    // The track's colour fades: read it once the fade has ended.
    await settleAnimations(page);
    const after = await look(publicSwitch);
    expect(after.checked).toBe(before.checked === "true" ? "false" : "true");
    expect(after.track).not.toBe(before.track);
    await page.click(publicSwitch);
    await settleAnimations(page);
    expect((await look(publicSwitch)).checked).toBe(before.checked);
    await page.click('[data-testid="server-settings-tab-roles"]');
    await page.waitForSelector(".server-settings-role-item");
    await settleAnimations(page);
    expect((await box(".server-settings-modal")).height).toBeCloseTo(overview.height, 0);
    for (let i = 0; i < 14; i++) {
      const count = (await page.$$(".server-settings-role-item")).length;
      await page.click('[data-testid="server-settings-create-role"]');
      await waitFor("the new role", async () =>
        (await page.$$(".server-settings-role-item")).length === count + 1 ? true : undefined,
      );
    }
    const list = await box('[data-testid="server-settings-roles-list"]');
    const active = await box(".server-settings-role-item.active");
    expect(active.top).toBeGreaterThanOrEqual(list.top);
    expect(active.bottom).toBeLessThanOrEqual(list.bottom + 0.5);
    // Scrolling the editor leaves the list where it is.
    await page.$eval(".server-settings-role-area", (e) => e.scrollTo(0, e.scrollHeight));
    expect((await box('[data-testid="server-settings-roles-list"]')).top).toBe(list.top);
    expect(await page.$eval(".server-settings-content", (e) => e.scrollHeight - e.clientHeight)).toBeLessThanOrEqual(1);
    expect((await look('[data-testid="server-settings-perm-SEND_MESSAGES"]')).widget).toMatch(
      /^div\.toggle( on)? switch$/,
    );
    expect(await page.$$('.server-settings-role-area input[type="checkbox"]')).toHaveLength(0);
    for (const theme of ["dark", "light"]) {
      await setTheme(page, theme);
      await page.$eval(".server-settings-role-area", (e) => e.scrollTo(0, 0));
      await saveScreenshot(page, `server-settings-${theme}-roles`);
    }
    await setTheme(page, "dark");
    await page.click('[data-testid="server-settings-tab-overview"]');
    await saveScreenshot(page, "server-settings-dark-overview");
    await page.click('[data-testid="server-settings-overlay"] .modal-close');
  });
});

describe("chat header", () => {
  it("opens the pinned panel below the header, clear of its search field", async () => {
    const { page } = client;
    await page.click('[data-testid="pin-btn"]');
    await page.waitForSelector(".pinned-panel");
    await settleAnimations(page);
    const panel = await box(".pinned-panel");
    const header = await box('[data-testid="chat-header"]');
    expect(panel.top).toBeGreaterThanOrEqual(header.bottom);
    await page.click(".pinned-panel__close");
  });
});

describe("confirm dialog", () => {
  it("shows Working… while its work runs, and is pictured so in Dark and Light", async () => {
    const { page } = client;
    await runInPage(
      page,
      `
      import { showConfirmDialog } from "@web/workspace/chrome/confirm";
      const w = window as unknown as { __e2eConfirmDone?: () => void };
      showConfirmDialog({
        title: "Delete server",
        message: "Delete “Book club” for everyone? This cannot be undone.",
        confirmLabel: "Delete",
        danger: true,
        onConfirm: () => new Promise<void>((resolve) => (w.__e2eConfirmDone = resolve)),
      });
      `,
    );
    await page.click('[data-testid="confirm-ok"]');
    const state = await page.$eval('[data-testid="confirm-dialog"]', (e) =>
      Array.from(e.querySelectorAll("button")).map((b) => [b.textContent, (b as HTMLButtonElement).disabled]),
    );
    expect(state).toEqual([
      ["", false],
      ["Cancel", true],
      ["Working…", true],
    ]);
    for (const theme of ["dark", "light"]) {
      await setTheme(page, theme);
      await saveScreenshot(page, `confirm-working-${theme}`);
    }
    await setTheme(page, "dark");
    await page.evaluate(() => (window as unknown as { __e2eConfirmDone: () => void }).__e2eConfirmDone());
    await waitFor("the dialog to close", async () =>
      (await page.$('[data-testid="confirm-dialog"]')) ? undefined : true,
    );
  });
});
