// A workspace in no server, in the real client: a user signed in with none, and
// one who leaves the only server they were in. Both see an empty workspace with
// the ways into a server, nothing of a server left behind, in both languages and
// themes at the smallest and a large window.
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import * as account from "./account-page";
import { launchClient, waitFor, type Client } from "./harness";
import { saveScreenshot, settleAnimations } from "./presentation-helpers";
import { installWorkspaceHelpers, setTheme } from "./workspace-page";

const SIZES = [
  { width: 940, height: 500 },
  { width: 1920, height: 1080 },
];
const EMPTY = '[data-testid="workspace-empty"]';

let service: RunningService;
let client: Client;
let page: Page;
beforeAll(async () => {
  service = await startService({ demo: true, controlPort: null });
  const loner = service.control.addUser("loner", "loner-password-1");
  // Every new user is put in the default server: this one is in none.
  service.control.data.memberships.get(1)!.delete(loner.id);
  service.control.addUser("leaver", "leaver-password-1");
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  page = client.page;
}, 60_000);
afterAll(async () => {
  await client?.close();
  await service?.stop();
});

const shown = (selector: string): Promise<boolean> =>
  page.$$eval(selector, (all) => all.some((e) => (e as HTMLElement).getClientRects().length > 0));

async function chooseLanguage(code: "en" | "ru"): Promise<void> {
  await page.click('[data-testid="open-settings"]');
  await page.waitForSelector('[data-testid="settings-overlay"].open');
  await page.click('.settings-nav-item[data-tab="language"]');
  await page.select('[data-testid="language-select"]', code);
  await page.click('[data-testid="settings-close"]');
  await waitFor("the settings to close", async () =>
    (await page.$('[data-testid="settings-overlay"].open')) ? undefined : true,
  );
}

/** The empty workspace: said so, with the ways in; no channel, member, invite or composer of any server. */
async function expectEmpty(): Promise<void> {
  await page.waitForSelector(`${EMPTY}:not([hidden])`, { timeout: 15_000 });
  expect(await shown('[data-testid="workspace-empty-create"]')).toBe(true);
  expect(await shown('[data-testid="workspace-empty-join"]')).toBe(true);
  for (const gone of [
    ".skeleton-channel-item",
    ".skeleton-member-row",
    ".channel-sidebar .channel-item",
    '[data-testid="chat-header"]',
    '[data-testid="invite-btn"]',
    '[data-testid="msg-textarea"]',
    '[data-testid="member-list"] .member-item',
  ])
    expect(await shown(gone), gone).toBe(false);
}

/** The page in both languages and themes at both sizes; each text of the empty workspace inside the window. */
async function picture(name: string): Promise<void> {
  await installWorkspaceHelpers(page);
  for (const language of ["en", "ru"] as const) {
    await chooseLanguage(language);
    expect(await page.$eval(".workspace-empty-title", (e) => e.textContent)).toBe(
      language === "ru" ? "Вы пока не состоите ни в одном сервере" : "You are not in any server yet",
    );
    for (const theme of ["dark", "light"]) {
      await setTheme(page, theme);
      for (const size of SIZES) {
        await page.setViewport(size);
        await settleAnimations(page);
        const outside = await page.$$eval(
          `${EMPTY} *`,
          (all, width) =>
            all.filter((e) => {
              const r = e.getBoundingClientRect();
              return r.left < 0 || r.right > (width as number) || e.scrollWidth > e.clientWidth + 1;
            }).length,
          size.width,
        );
        expect(outside, `${language} ${theme} ${size.width}x${size.height}`).toBe(0);
        await saveScreenshot(page, `${name}-${language}-${theme}-${size.width}x${size.height}`);
      }
    }
  }
  await chooseLanguage("en");
  await setTheme(page, "dark");
}

describe("a workspace in no server", { timeout: 180_000 }, () => {
  it("signed in with none: drawn empty, and its Join leads into a server by an invite", async () => {
    await account.signIn(page, "loner", "loner-password-1");
    await expectEmpty();
    await picture("no-server");

    service.control.addInvite("LONER-IN", null, 1);
    await page.click('[data-testid="workspace-empty-join"]');
    await page.waitForSelector('[data-testid="join-server-input"]');
    await page.type('[data-testid="join-server-input"]', "LONER-IN");
    await page.click('[data-testid="join-server-confirm"]');
    await page.waitForSelector(`${EMPTY}[hidden]`, { timeout: 15_000 });
    await waitFor("the server's channels", async () =>
      (await shown(".channel-sidebar .channel-item")) ? true : undefined,
    );
    expect(await shown('[data-testid="invite-btn"]')).toBe(true);
    await account.logOut(page);
  });

  it("after leaving the only server: drawn empty, nothing of the server stays, nothing is sent to it", async () => {
    await account.signIn(page, "leaver", "leaver-password-1");
    await page.waitForSelector('[data-testid="msg-textarea"]', { timeout: 15_000 });
    const leaver = service.control.data.findUser("leaver")!.id;
    await page.click('[data-testid="server-icon-1"]', { button: "right" });
    await page.click('[data-testid="server-leave"]');
    await page.click('[data-testid="confirm-ok"]');
    await expectEmpty();
    expect(service.control.data.isMember(1, leaver)).toBe(false);
    const from = service.control.frames().length;
    // The keys that would send, pressed where the composer was: nothing goes out.
    await page.keyboard.type("hello?");
    await page.keyboard.press("Enter");
    await settleAnimations(page);
    expect(
      service.control
        .frames()
        .slice(from)
        .filter((f) => f.type === "chat_send"),
    ).toEqual([]);
    await picture("left-only-server");
    await account.logOut(page);
  });
});
