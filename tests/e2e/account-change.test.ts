// One client, one account after another: a direct conversation open through a
// dropped socket, then Log Out and a second account that finds nothing of the
// first's (conversations, messages, drafts), two-factor sign-in after Back and
// after a wrong code, and joining a server by an invite answered by id alone.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, waitFor, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";
import { connectPageReady, fillAndSubmit } from "./sign-in-page";

const SECRET = "A secret for demo only";
const DRAFT = "An unsent draft of demo's";
const TOTP_SECRET = "JBSWY3DPEHPK3PXPJBSWY3DP";

let service: RunningService;
let client: Client;
let page: Page;
beforeAll(async () => {
  service = await startService({ demo: true, controlPort: null });
  const { data } = service.control;
  const demo = data.findUser("demo")!.id;
  const alice = data.findUser("alice")!.id;
  const direct = data.openDirect(demo, alice);
  data.openDirect(alice, demo);
  data.seedMessages(direct.channelId, 1, [alice], () => SECRET);
  service.control.addUser("carol", "carol-password-1");
  service.control.addUser("tfa", "tfa-password-1", { totpSecret: TOTP_SECRET });
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  page = client.page;
  await page.setViewport({ width: 1280, height: 800 });
});
afterAll(async () => {
  await client?.close();
  await service?.stop();
});

const text = (selector: string) => page.$eval(selector, (e) => (e as HTMLElement).innerText.trim());
const header = () => text('[data-testid="chat-header-name"]');
const userBarName = () => text('[data-testid="user-bar"] .ub-name');

async function signIn(username: string, password: string): Promise<void> {
  await connectPageReady(page);
  await fillAndSubmit(page, username, password, false);
  await page.waitForSelector('[data-testid="main-page"]', { timeout: 30_000 });
  await waitFor("the user bar", async () => ((await userBarName().catch(() => "")) === username ? true : undefined));
}

async function logOut(): Promise<void> {
  await page.click('[data-testid="open-settings"]');
  await page.waitForSelector('[data-testid="settings-overlay"].open [data-testid="settings-logout"]');
  await page.click('[data-testid="settings-logout"]');
  await connectPageReady(page);
}

describe("one account after another", () => {
  it("a direct conversation stays open, draft and all, through a dropped socket", async () => {
    await signIn("demo", service.demoPassword!);
    await page.waitForSelector('[data-testid="dm-entry"]', { timeout: 15_000 });
    await page.click('[data-testid="dm-entry"]');
    await waitFor("the conversation", async () => ((await header()) === "alice" ? true : undefined));
    await page.waitForSelector('[data-testid="messages-slot"] [data-message-id]', { timeout: 15_000 });
    expect(await text('[data-testid="messages-slot"]')).toContain(SECRET);
    await page.click('[data-testid="msg-textarea"]');
    await page.keyboard.type(DRAFT);

    const demo = service.control.data.findUser("demo")!.id;
    const before = new Set(service.control.connections().map((c) => c.id));
    service.control.fault("close");
    await waitFor("the reconnect", () =>
      service.control.connections().some((c) => c.userId === demo && c.authenticated && !before.has(c.id))
        ? true
        : undefined,
    );
    // The ready frame of the new connection lands right after its authentication.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    expect(await header()).toBe("alice");
    expect(await page.$('[data-testid="dm-item"].active')).not.toBeNull();
    expect(await text('[data-testid="msg-textarea"]')).toBe(DRAFT);
    await saveScreenshot(page, "dm-after-reconnect");
  });

  it("after Log Out the next account sees none of the first's conversations, messages or drafts", async () => {
    await logOut();
    await saveScreenshot(page, "connect-page-after-log-out");
    await signIn("carol", "carol-password-1");
    await waitFor("the channels", async () => ((await page.$(".channel-sidebar .channel-item")) ? true : undefined));
    await saveScreenshot(page, "second-account-main-page");
    const body = await page.evaluate(() => document.body.innerText);
    expect(body).not.toContain(SECRET);
    expect(body).not.toContain(DRAFT);
    expect(await page.$('[data-testid="dm-entry"]')).toBeNull();
    expect(await page.$('[data-testid="dm-item"]')).toBeNull();
    expect(await header()).not.toBe("alice");
    expect(await text('[data-testid="msg-textarea"]')).toBe("");
  });

  it("joins a server not yet listed by an invite the service answers with its id alone", async () => {
    const club = service.control.addServer("Night owls", "alice");
    service.control.data.addChannel(club, "moonlight", "text", "Text");
    service.control.addInvite("owls1234", null, club);
    service.control.answerInvitesWithIdOnly(true);
    try {
      await page.click('[data-testid="server-strip-add"]');
      await page.click('[data-testid="server-strip-add-join"]');
      await page.type('[data-testid="join-server-input"]', "owls1234");
      await page.click('[data-testid="join-server-confirm"]');
      await page.waitForSelector(`[data-testid="server-icon-${club}"].active`, { timeout: 15_000 });
      await waitFor("its channels", async () =>
        (await page.$$eval(".channel-sidebar .ch-name", (els) => els.map((e) => e.textContent))).includes("moonlight")
          ? true
          : undefined,
      );
      await saveScreenshot(page, "joined-by-invite-id");
    } finally {
      service.control.answerInvitesWithIdOnly(false);
    }
  });

  it("two-factor sign-in works after Back and after a wrong code", async () => {
    await logOut();
    const toCode = async (): Promise<void> => {
      await fillAndSubmit(page, "tfa", "tfa-password-1", false);
      await page.waitForSelector('[data-testid="totp-overlay"]:not(.totp-overlay--hidden)');
    };
    await toCode();
    await saveScreenshot(page, "two-factor-step");
    await page.click(".totp-back");
    await page.waitForSelector('[data-testid="totp-overlay"].totp-overlay--hidden');
    await toCode();
    const right = service.control.totpCode("tfa");
    const wrong = String((Number(right) + 1) % 1_000_000).padStart(6, "0");
    await page.type('[data-testid="totp-code"]', wrong);
    await page.click('[data-testid="totp-verify"]');
    const shown = await waitFor("the refusal", async () =>
      page.$eval('[data-testid="connect-error"]', (e) => (e.classList.contains("visible") ? e.textContent : undefined)),
    );
    expect(shown).toBeTruthy();
    await saveScreenshot(page, "two-factor-refused");
    await toCode();
    await page.type('[data-testid="totp-code"]', service.control.totpCode("tfa"));
    await page.click('[data-testid="totp-verify"]');
    await page.waitForSelector('[data-testid="main-page"]', { timeout: 30_000 });
    await waitFor("the user bar", async () => ((await userBarName().catch(() => "")) === "tfa" ? true : undefined));
  });

  it("a quick switch chosen by Enter whose sign-in fails leaves a form bound to that host, saying so", async () => {
    // A second service nobody answers on: its saved sign-in must never go to the built-in host.
    const target = "127.0.0.1:9";
    await page.evaluate(
      (h) =>
        Promise.all([
          window.__ZORVANE_INTERNALS__!.invoke("save_settings", {
            key: "zorvane:profiles",
            value: {
              schemaVersion: 1,
              profiles: [
                {
                  id: "p1",
                  name: "Elsewhere",
                  host: h,
                  username: "ann",
                  color: "#888",
                  autoConnect: false,
                  lastConnected: null,
                },
              ],
            },
          }),
          window.__ZORVANE_INTERNALS__!.invoke("save_credential", {
            host: h,
            username: "ann",
            token: "t",
            password: "ann-password-1",
          }),
        ]),
      target,
    );
    try {
      await page.click('[data-testid="disconnect-btn"]');
      await page.waitForSelector(`[data-testid="server-item"][data-host="${target}"]`);
      await saveScreenshot(page, "quick-switch");
      await page.focus(`[data-testid="server-item"][data-host="${target}"]`);
      const logins = service.control.requests().filter((r) => r.path === "/api/v1/auth/login").length;
      await page.keyboard.press("Enter");
      await connectPageReady(page);
      await waitFor("the failure", async () =>
        page.$eval('[data-testid="connect-error"]', (e) => (e.classList.contains("visible") ? true : undefined)),
      );
      expect(await page.$eval("#host", (e) => (e as HTMLInputElement).value)).toBe(target);
      expect(await page.$eval("#host", (e) => getComputedStyle(e.closest(".form-group")!).display)).not.toBe("none");
      await saveScreenshot(page, "connect-page-switch-target-failed");
      // Nothing of that host's reached the built-in one.
      expect(service.control.requests().filter((r) => r.path === "/api/v1/auth/login").length).toBe(logins);
    } finally {
      await page.evaluate((h) => window.__ZORVANE_INTERNALS__!.invoke("delete_credential", { host: h }), target);
    }
  });
});
