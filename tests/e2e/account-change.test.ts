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
import * as account from "./account-page";

const SECRET = "A secret for demo only";
const DRAFT = "An unsent draft of demo's";
const TOTP_SECRET = "JBSWY3DPEHPK3PXPJBSWY3DP";
const LONG_NAME = "a-very-long-channel-name-".repeat(8);
const RTL_NAME = "ערוץ 2 (חדש)!";
let emptyServer = 0;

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
  const home = 1;
  data.addChannel(home, LONG_NAME, "text", "Text");
  data.addChannel(home, RTL_NAME, "text", "Text");
  emptyServer = service.control.addServer("Empty corner", "demo");
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  page = client.page;
  await page.setViewport({ width: 1280, height: 800 });
});
afterAll(async () => {
  await client?.close();
  await service?.stop();
});

const text = (selector: string) => account.text(page, selector);
const header = () => text('[data-testid="chat-header-name"]');
const userBarName = () => text('[data-testid="user-bar"] .ub-name');
const signIn = (username: string, password: string) => account.signIn(page, username, password);
const logOut = () => account.logOut(page);
const channelId = (name: string) => account.channelId(service, name);
const openChannel = (name: string) => account.openChannel(page, service, name);

describe("what one account keeps acts for no other", { timeout: 120_000 }, () => {
  it("demo's status, sent message, collapsed category, draft, volume and mute act for nothing of carol's, and every key is in the table", async () => {
    await signIn("demo", service.demoPassword!);
    // The status picked in the account pane.
    await account.pickStatus(page, "offline");
    // alice turned down and muted in the Lounge.
    const alice = await account.inLounge(page, service, "alice", "demo");
    await account.turnDownAndMute(page, alice, 30);
    expect((await account.heardAs(page, alice)).menu).toContain("User Volume: 30%");
    // A message sent in #random, a draft left in #general, the Voice category folded.
    await openChannel("random");
    await page.click('[data-testid="msg-textarea"]');
    await page.keyboard.type("From demo, unread to carol");
    await page.keyboard.press("Enter");
    await waitFor("the sent message", async () =>
      (await text('[data-testid="messages-slot"]')).includes("From demo, unread to carol") ? true : undefined,
    );
    await openChannel("general");
    await page.click('[data-testid="msg-textarea"]');
    await page.keyboard.type(DRAFT);
    await page.click('.category[data-category="Voice"]');
    await page.waitForSelector('.category.collapsed[data-category="Voice"]');
    await logOut();

    const from = service.control.frames().length;
    await signIn("carol", "carol-password-1");
    await waitFor("the channels", async () => ((await page.$(".channel-sidebar .channel-item")) ? true : undefined));
    const carol = service.control.data.findUser("carol")!.id;
    // Her own status is her own: online, told to nobody as offline.
    expect(await page.$eval(`[data-testid="member-${carol}"] .mi-status`, (e) => e.getAttribute("title"))).toBe(
      "Online",
    );
    const told = service.control
      .frames()
      .slice(from)
      .filter((f) => f.frame.type === "presence_update");
    expect(told).toEqual([]);
    // demo's message is unread to her.
    await page.waitForSelector(`[data-testid="channel-${channelId("random")}"].unread`, { timeout: 15_000 });
    expect(await page.$('.category.collapsed[data-category="Voice"]')).toBeNull();
    expect(await text('[data-testid="msg-textarea"]')).toBe("");
    expect(await account.chosenStatus(page)).toBe("online");
    // alice plays at her full volume for carol, unmuted.
    const heard = await account.heardAs(page, await account.inLounge(page, service, "alice", "carol"));
    expect(heard).toEqual({ menu: expect.stringContaining("User Volume: 100%"), muted: false });
    expect(heard.menu).not.toContain("Unmute User");

    // Every key the page wrote is in the table of kept keys.
    const written = await account.writtenKeys(page);
    expect(account.unlistedKeys(written)).toEqual(account.NONE_UNLISTED);
    expect(written.local.filter((k) => k.startsWith("zorvane:account:")).length).toBeGreaterThan(0);
    await logOut();
  });
});

describe("workspace flows", () => {
  it("an empty server is drawn empty, with its create control; an uncategorised one offers it too", async () => {
    await signIn("demo", service.demoPassword!);
    await page.click(`[data-testid="server-icon-${emptyServer}"]`);
    await page.waitForSelector(".channel-list-empty");
    expect(await page.$(".skeleton-channel-item")).toBeNull();
    await page.waitForSelector('[data-testid="create-channel"]');
    await saveScreenshot(page, "empty-server-create-control");
    await page.click('[data-testid="create-channel"]');
    await page.type('[data-testid="channel-name-input"]', "first-room");
    await page.click('[data-testid="channel-create-submit"]');
    await waitFor("the new channel", async () =>
      (await page.$$eval(".channel-sidebar .ch-name", (els) => els.map((e) => e.textContent))).includes("first-room")
        ? true
        : undefined,
    );
  });

  it("Open in the server browser keeps the owner's rights on a listed server", async () => {
    await page.click('[data-testid="server-strip-browse"]');
    await page.waitForSelector('[data-testid="server-browser-page"] .sb-card');
    const sideId = await page.$$eval(".sb-card", (cards) => {
      const card = cards.find((c) => c.textContent?.includes("Side project"));
      return card?.getAttribute("data-testid")?.replace("server-browser-card-", "") ?? "";
    });
    await page.click(`[data-testid="server-browser-cta-${sideId}"]`);
    await page.waitForSelector(`[data-testid="server-icon-${sideId}"].active`);
    await page.click(`[data-testid="server-icon-${sideId}"]`, { button: "right" });
    await page.waitForSelector('[data-testid="server-edit"]');
    await page.mouse.click(5, 400);
    // Its channel without a category: the create control after it.
    await page.waitForSelector('[data-testid="create-channel"]');
  });

  it("a long channel name leaves the header's tools in the window, at 940 and 1280 px", async () => {
    await page.click('[data-testid="server-icon-1"]');
    await openChannel(LONG_NAME);
    for (const width of [940, 1280]) {
      await page.setViewport({ width, height: 720 });
      await new Promise((r) => setTimeout(r, 300));
      const right = await page.$eval('[data-testid="members-btn"]', (e) => e.getBoundingClientRect().right);
      const panel = await page.$eval('[data-testid="chat-area"]', (e) => e.getBoundingClientRect().right);
      expect(right).toBeLessThanOrEqual(panel);
      // The empty composer keeps one line of placeholder.
      expect(await page.$eval('[data-testid="msg-textarea"]', (e) => e.getBoundingClientRect().height)).toBeLessThan(
        48,
      );
      await saveScreenshot(page, `long-channel-name-${width}`);
    }
    await page.setViewport({ width: 1280, height: 800 });
  });

  it("a right-to-left channel name keeps its punctuation on its side in its row, header and welcome line", async () => {
    await openChannel(RTL_NAME);
    await page.waitForSelector(".channel-welcome bdi");
    const dirs = await page.$$eval(
      `[data-testid="channel-${channelId(RTL_NAME)}"] .ch-name, [data-testid="chat-header-name"]`,
      (els) => els.map((e) => e.getAttribute("dir")),
    );
    expect(dirs).toEqual(["auto", "auto"]);
    expect(await page.$eval('[data-testid="msg-textarea"]', (e) => e.getAttribute("data-placeholder"))).toBe(
      `Message #\u2068${RTL_NAME}\u2069`,
    );
    await saveScreenshot(page, "right-to-left-channel");
  });

  it("a service that never answers the socket's sign-in can be cancelled from the form", async () => {
    await logOut();
    service.control.setAuth({ delayMs: 120_000 });
    try {
      await fillAndSubmit(page, "carol", "carol-password-1", false);
      await page.waitForSelector('[data-testid="connect-cancel"]:not([hidden])', { timeout: 15_000 });
      await saveScreenshot(page, "sign-in-waiting-cancel");
      await page.click('[data-testid="connect-cancel"]');
      await connectPageReady(page);
      expect(await page.$eval("#username", (e) => (e as HTMLInputElement).disabled)).toBe(false);
      expect(await page.$('[data-testid="main-page"]')).toBeNull();
    } finally {
      service.control.setAuth({});
    }
  });
});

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
    await account.saveSwitchTarget(page, {
      name: "Elsewhere",
      host: target,
      username: "ann",
      password: "ann-password-1",
    });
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
