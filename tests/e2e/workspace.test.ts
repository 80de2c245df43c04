// The workspace on the real client against the service stand-in: sign in, see
// the server rail, channels and members, switch servers and channels, create a
// server; pictures of the main page in both themes at two sizes.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, waitFor, type Client } from "./harness";
import { saveScreenshot, settleAnimations } from "./presentation-helpers";
import { mountFakeVideoWorkspace, setFakeTrack, setTheme, signInToWorkspace } from "./workspace-page";

let client: Client;
let service: RunningService;
beforeAll(async () => {
  service = await startService({ controlPort: null, demo: true });
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  // A public server of someone else's, to find in the browser.
  const data = service.control.data;
  const chess = data.addServer("Chess club", data.findUser("alice")!.id, "Openings and endgames");
  data.addChannel(chess.id, "lobby", "text", "Text");
  await client.page.setViewport({ width: 1280, height: 720 });
  expect(await client.withOutput(() => signInToWorkspace(client.page, "demo", service.demoPassword!))).toBe(true);
});
afterAll(async () => {
  await client?.close();
  await service?.stop();
});

const texts = (selector: string) =>
  client.page.$$eval(selector, (els) => els.map((e) => (e as HTMLElement).innerText.trim()));

describe("main page", () => {
  it("shows the server rail, the channels of the active server and its members", async () => {
    const { page } = client;
    await waitFor("the rail", async () =>
      (await page.$$('[data-testid^="server-icon-"]')).length === 2 ? true : undefined,
    );
    expect(await page.$eval('[data-testid="server-icon-1"]', (e) => e.classList.contains("active"))).toBe(true);
    expect(await texts(".channel-sidebar .ch-name")).toEqual(["general", "random", "Lounge"]);
    expect(await page.$$eval(".channel-sidebar .category-name", (els) => els.map((e) => e.textContent))).toEqual([
      "Text",
      "Voice",
    ]);
    expect(await page.$eval('[data-testid="chat-header-name"]', (e) => e.textContent)).toBe("general");
    const members = await page.$eval('[data-testid="member-list"]', (e) => e.textContent ?? "");
    expect(members).toContain("Members — 2");
    expect(members).toContain("demo");
    // the demo user owns the default server
    expect(await page.$('[data-testid^="member-owner-crown-"]')).not.toBeNull();
  });

  it("shows the open channel's messages and sends one from the composer", async () => {
    const { page } = client;
    await page.waitForSelector('[data-testid="messages-slot"] [data-message-id]', { timeout: 15_000 });
    expect(await page.$eval('[data-testid="messages-slot"]', (e) => e.textContent)).toContain(
      "Welcome to the demo server!",
    );
    await page.click('[data-testid="msg-textarea"]');
    await page.keyboard.type("Hello from the main page");
    const from = service.control.frames().length;
    await page.keyboard.press("Enter");
    const sent = await service.control.waitForFrame("chat_send", { from });
    expect((sent.frame.payload as { content: string }).content).toBe("Hello from the main page");
    await page.waitForSelector(".message .msg-status-sent", { timeout: 10_000 });
    expect(await page.$eval('[data-testid="messages-slot"]', (e) => e.textContent)).toContain(
      "Hello from the main page",
    );
  });

  it("switches channels and servers", async () => {
    const { page } = client;
    await page.click(".channel-sidebar .channel-item:nth-child(2)");
    await waitFor("random to open", async () =>
      (await page.$eval('[data-testid="chat-header-name"]', (e) => e.textContent)) === "random" ? true : undefined,
    );
    const side = await page.$$eval('[data-testid^="server-icon-"]', (els) =>
      els.map((e) => e.getAttribute("data-server-id")),
    );
    await page.click(`[data-testid="server-icon-${side[1]}"]`);
    await waitFor("the second server's channels", async () =>
      JSON.stringify(await texts(".channel-sidebar .ch-name")) === '["notes"]' ? true : undefined,
    );
    expect(await page.$eval('[data-testid="chat-header-name"]', (e) => e.textContent)).toBe("notes");
    expect(await page.$eval(".server-name", (e) => e.textContent)).toBe("Side project");
    await page.click('[data-testid="server-icon-1"]');
    await waitFor("back home", async () =>
      (await texts(".channel-sidebar .ch-name")).length === 3 ? true : undefined,
    );
  });

  it("opens the quick switcher with Ctrl+K in the composer, where Ctrl+F opens no search", async () => {
    const { page } = client;
    const chord = async (code: string) => {
      await page.keyboard.down("Control");
      await page.keyboard.press(code as import("puppeteer-core").KeyInput);
      await page.keyboard.up("Control");
    };
    await page.click('[data-testid="msg-textarea"]');
    await chord("KeyF");
    await new Promise((r) => setTimeout(r, 200));
    expect(await page.$('[data-testid="search-overlay"]')).toBeNull();
    // Escape closes it through the page's one dialog frame.
    await chord("KeyK");
    await page.waitForSelector('[data-testid="quick-switcher"] .qs-input');
    await saveScreenshot(page, "workspace-quick-switcher");
    await page.keyboard.press("Escape");
    await waitFor("the switcher to close", async () =>
      (await page.$('[data-testid="quick-switcher"]')) ? undefined : true,
    );
    await chord("KeyK");
    await page.waitForSelector('[data-testid="quick-switcher"] .qs-input');
    await page.keyboard.type("rand");
    await page.keyboard.press("Enter");
    await waitFor("random to open", async () =>
      (await page.$eval('[data-testid="chat-header-name"]', (e) => e.textContent)) === "random" ? true : undefined,
    );
    expect(await page.$('[data-testid="quick-switcher"]')).toBeNull();
    // The Enter that chose the channel leaves its composer empty.
    expect(await page.$eval('[data-testid="msg-textarea"]', (e) => e.innerHTML)).toBe("");
    await page.click(".channel-sidebar .category-channels-container .channel-item");
  });

  it("creates, renames, moves and deletes a text channel; a partly refused move keeps what the service took", async () => {
    const { page } = client;
    const names = () => texts(".channel-sidebar .category-channels-container .channel-item:not(.voice) .ch-name");
    await page.hover('.channel-sidebar .category[data-category="Text"]');
    await page.click('[data-testid="create-channel-text"]');
    await page.waitForSelector('[data-testid="create-channel-modal"]');
    await page.click('[data-testid="channel-create-submit"]');
    expect(await page.$eval('[data-testid="channel-create-error"]', (e) => e.textContent)).toBe(
      "Channel name is required",
    );
    await page.type('[data-testid="channel-name-input"]', "book-talk");
    await saveScreenshot(page, "workspace-create-channel");
    await page.click('[data-testid="channel-create-submit"]');
    await waitFor("the new channel", async () => ((await names()).includes("book-talk") ? true : undefined));
    expect(await page.$('[data-testid="create-channel-modal"]')).toBeNull();
    const row = async (name: string) =>
      (await page.evaluateHandle(
        (n) =>
          [...document.querySelectorAll(".channel-sidebar .channel-item")].find(
            (e) => e.querySelector(".ch-name")?.textContent === n,
          ),
        name,
      )) as unknown as import("puppeteer-core").ElementHandle<Element>;
    await (await row("book-talk")).click();
    await waitFor("the channel to open", async () =>
      (await page.$eval('[data-testid="chat-header-name"]', (e) => e.textContent)) === "book-talk" ? true : undefined,
    );

    await (await row("book-talk")).click({ button: "right" });
    await page.waitForSelector('[data-testid="channel-context-menu"]');
    await saveScreenshot(page, "workspace-channel-menu");
    await page.click('[data-testid="ctx-edit-channel"]');
    await page.waitForSelector('[data-testid="edit-channel-modal"]');
    await page.keyboard.type("reading-room");
    await page.click('[data-testid="edit-channel-submit"]');
    await waitFor("the new name", async () => ((await names()).includes("reading-room") ? true : undefined));
    // The open channel follows its new name in the composer too.
    await waitFor("the composer's new placeholder", async () =>
      (await page.$eval('[data-testid="msg-textarea"]', (e) => e.getAttribute("data-placeholder"))) ===
      "Message #\u2068reading-room\u2069"
        ? true
        : undefined,
    );

    // Drag the channel to the top of its category.
    const drag = async (from: string, onto: string) => {
      const a = (await (await row(from)).boundingBox())!;
      const b = (await (await row(onto)).boundingBox())!;
      await page.mouse.move(a.x + 20, a.y + a.height / 2);
      await page.mouse.down();
      await page.mouse.move(a.x + 20, a.y + a.height / 2 - 10, { steps: 2 });
      await page.mouse.move(b.x + 20, b.y + 3, { steps: 4 });
      await page.mouse.up();
    };
    await drag("reading-room", "general");
    await waitFor("the moved channel", async () => ((await names())[0] === "reading-room" ? true : undefined));
    // Every move of the first drag has reached the service before any is refused.
    const servedPosition = (name: string) =>
      [...service.control.data.channels.values()].find((c) => c.server_id === 1 && c.name === name)?.position;
    await waitFor("the service's order", async () =>
      (await names()).every((name, index) => servedPosition(name) === index) ? true : undefined,
    );
    // The service takes some moves of the next drag and refuses one: the list
    // keeps the moves taken and puts back the refused one, as the service holds them.
    const before = await names();
    const general = [...service.control.data.channels.values()].find((c) => c.server_id === 1 && c.name === "general")!;
    service.control.cannedAnswer({
      method: "PATCH",
      path: `/api/v1/servers/1/channels/${general.id}`,
      status: 403,
      body: { error: "FORBIDDEN", message: "Missing permission" },
      times: 1,
    });
    await drag("random", before[0]);
    await waitFor("the refusal", async () =>
      (await texts(".toast")).includes("Missing permission") ? true : undefined,
    );
    // The toast stays clear of the composer of the open channel, once it has dropped in.
    await settleAnimations(page);
    const boxes = await page.evaluate(() =>
      ['[data-testid="toast"]', '[data-testid="message-input"]', '[data-testid="chat-header"]'].map((sel) => {
        const r = document.querySelector(sel)!.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
      }),
    );
    const [toast, composer, chatHeader] = boxes;
    expect(toast.bottom, JSON.stringify(boxes)).toBeLessThan(composer.top);
    expect(toast.top, JSON.stringify(boxes)).toBeGreaterThanOrEqual(chatHeader.bottom);
    await saveScreenshot(page, "workspace-toast-with-channel");
    // The roll-back follows the refusal within a frame or two.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const shown = await names();
    const held = shown.map(servedPosition) as number[];
    expect(shown[0]).toBe("random");
    expect(
      held.every((p, i) => i === 0 || held[i - 1] <= p),
      JSON.stringify({ shown, held }),
    ).toBe(true);
    service.control.clearCannedAnswers();

    await (await row("reading-room")).click({ button: "right" });
    await page.click('[data-testid="ctx-delete-channel"]');
    await page.waitForSelector('[data-testid="delete-channel-modal"]');
    expect(await page.$eval('[data-testid="delete-channel-modal"]', (e) => e.textContent)).toContain("#reading-room");
    await page.click('[data-testid="delete-channel-confirm"]');
    await waitFor("the channel gone", async () => ((await names()).includes("reading-room") ? undefined : true));
    expect(await page.$eval('[data-testid="chat-header-name"]', (e) => e.textContent)).not.toBe("reading-room");
  });

  it("opens a direct conversation from the member popup, sends in it, and closes it", async () => {
    const { page } = client;
    await page.click('[data-testid="member-section-offline"] .mp-section-header');
    const alice = await page.$$eval(".member-item", (els) =>
      els.find((e) => e.querySelector(".mi-name")?.textContent === "alice")?.getAttribute("data-testid"),
    );
    await page.click(`[data-testid="${alice}"]`);
    await page.click(".up-msg-btn");
    await page.waitForSelector('[data-testid="dm-item"].active', { timeout: 10_000 });
    expect(await texts('[data-testid="dm-item"] .dm-name')).toEqual(["alice"]);
    await waitFor("the conversation header", async () =>
      (await page.$eval('[data-testid="chat-header-name"]', (e) => e.textContent)) === "alice" ? true : undefined,
    );
    expect(await page.$eval('[data-testid="right-member-panel"]', (e) => (e as HTMLElement).style.display)).toBe(
      "none",
    );
    expect(await page.$eval('[data-testid="msg-textarea"]', (e) => e.getAttribute("data-placeholder"))).toBe(
      "Message @\u2068alice\u2069",
    );
    await page.click('[data-testid="msg-textarea"]');
    await page.keyboard.type("Hi Alice, just us here");
    const from = service.control.frames().length;
    await page.keyboard.press("Enter");
    const sent = await service.control.waitForFrame("chat_send", { from });
    const direct = [...service.control.data.directs.values()][0];
    expect((sent.frame.payload as { channel_id: number }).channel_id).toBe(direct.channelId);
    await page.waitForSelector(".message .msg-status-sent", { timeout: 10_000 });
    await saveScreenshot(page, "workspace-direct-messages");

    await page.hover('[data-testid="dm-item"]');
    await page.click('[data-testid="dm-close"]');
    await waitFor("back to the channels", async () =>
      (await page.$('[data-testid="sidebar-dm-section"]')) ? true : undefined,
    );
    const demo = service.control.data.findUser("demo")!.id;
    await waitFor("the service to close it", () => (direct.openFor.has(demo) ? undefined : true));
    expect(await page.$eval('[data-testid="chat-header-name"]', (e) => e.textContent)).not.toBe("alice");
    // The kick case below opens the offline section itself.
    await page.click('[data-testid="member-section-offline"] .mp-section-header');
  });

  it("creates a server and makes it the active one", async () => {
    const { page } = client;
    await page.click('[data-testid="server-strip-add"]');
    await page.click('[data-testid="server-strip-add-create"]');
    await page.type('[data-testid="server-name-input"]', "Book club");
    await page.click('[data-testid="server-create-submit"]');
    await waitFor("the new server", async () =>
      (await page.$eval(".server-name", (e) => e.textContent)) === "Book club" ? true : undefined,
    );
    expect(await page.$('[data-testid="create-server-modal"]')).toBeNull();
    expect(await texts(".toast")).toContain("Created server “Book club”");
    expect(await page.$$eval(".server-icon.active", (els) => els.map((e) => e.getAttribute("title")))).toEqual([
      "Book club",
    ]);
  });

  it("edits the server it created, sending only what changed", async () => {
    const { page } = client;
    const icon = (await page.$(".server-icon.active"))!;
    const id = await icon.evaluate((e) => e.getAttribute("data-server-id"));
    const box = (await icon.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: "right" });
    await page.click('[data-testid="server-edit"]');
    await page.waitForSelector('[data-testid="edit-server-modal"]');
    // the name is selected, so typing replaces it
    await page.keyboard.type("Reading circle");
    await page.click('[data-testid="edit-server-submit"]');
    await waitFor("the new name", async () =>
      (await page.$eval(".server-name", (e) => e.textContent)) === "Reading circle" ? true : undefined,
    );
    expect(await page.$('[data-testid="edit-server-modal"]')).toBeNull();
    const sent = service.control.requests().filter((r) => r.method === "PATCH" && r.path === `/api/v1/servers/${id}`);
    expect(sent.map((r) => r.body)).toEqual([{ name: "Reading circle" }]);
    await page.click('[data-testid="server-icon-1"]');
  });

  it("browses the public servers and joins one", async () => {
    const { page } = client;
    await page.click('[data-testid="server-strip-browse"]');
    await page.waitForSelector('[data-testid="server-browser-page"]');
    await page.type('[data-testid="server-browser-search"]', "chess");
    await waitFor("one public result", async () => {
      const cards = await texts('[data-testid="server-browser-public-list"] .sb-card-name');
      return JSON.stringify(cards) === '["Chess club"]' ? true : undefined;
    });
    await saveScreenshot(page, "workspace-server-browser");
    const cta = await page.$('[data-testid="server-browser-public-list"] .sb-card-cta');
    expect(await cta!.evaluate((e) => e.textContent)).toBe("Join");
    await cta!.click();
    await waitFor("the joined server", async () =>
      (await page.$eval(".server-name", (e) => e.textContent)) === "Chess club" ? true : undefined,
    );
    expect(await page.$('[data-testid="server-browser-page"]')).toBeNull();
    expect(await texts(".toast")).toContain("Joined “Chess club”");
    await waitFor("its channel", async () =>
      JSON.stringify(await texts(".channel-sidebar .ch-name")) === '["lobby"]' ? true : undefined,
    );
    await page.click('[data-testid="server-icon-1"]');
    await waitFor("back home", async () =>
      (await texts(".channel-sidebar .ch-name")).length === 3 ? true : undefined,
    );
  });

  it("opens the server settings and creates a role", async () => {
    const { page } = client;
    await page.click('[data-testid="server-settings-trigger"]');
    await page.waitForSelector('[data-testid="server-settings-overlay"]');
    await page.click('[data-testid="server-settings-tab-roles"]');
    await page.waitForSelector(".server-settings-role-item");
    const before = await texts(".server-settings-role-name");
    await page.click('[data-testid="server-settings-create-role"]');
    await waitFor("the new role in its editor", async () =>
      (await page.$('[data-testid="server-settings-role-name-input"]')) ? true : undefined,
    );
    expect(
      await page.$eval('[data-testid="server-settings-role-name-input"]', (e) => (e as HTMLInputElement).value),
    ).toBe("New role");
    expect((await texts(".server-settings-role-name")).length).toBe(before.length + 1);
    await page.click('[data-testid="server-settings-perm-SEND_MESSAGES"]');
    await page.click('[data-testid="server-settings-role-save"]');
    await waitFor("the save", async () => {
      const state = await page.$eval('[data-testid="server-settings-role-editor"]', (e) => [
        e.querySelector('[data-testid="server-settings-role-save"]')?.textContent,
        e.querySelector('[data-testid="server-settings-role-error"]')?.textContent,
      ]);
      if (state[1]) throw new Error(`role save: ${state[1]}`);
      return state[0] === "Saved ✓" ? true : undefined;
    });
    const patch = service.control.requests().filter((r) => r.method === "PATCH" && r.path.includes("/roles/"));
    expect(patch.map((r) => r.body)).toEqual([{ permissions: 1 }]);
    await page.$eval(".server-settings-content", (e) => e.scrollTo(0, 0));
    await saveScreenshot(page, "workspace-server-settings-roles");
    await page.click('[data-testid="server-settings-tab-overview"]');
    await saveScreenshot(page, "workspace-server-settings-overview");
    await page.click('[data-testid="server-settings-overlay"] .modal-close');
    expect(await page.$('[data-testid="server-settings-overlay"]')).toBeNull();
  });

  it("opens the settings, changes the language and clears the image cache", async () => {
    const { page } = client;
    await page.click('[data-testid="open-settings"]');
    await waitFor("the overlay", async () =>
      (await page.$eval('[data-testid="settings-overlay"]', (e) => e.classList.contains("open"))) ? true : undefined,
    );
    await page.click('.settings-nav-item[data-tab="appearance"]');
    await page.click(".theme-opt.light");
    await waitFor("the light theme", async () =>
      (await page.evaluate(() => document.body.className)).includes("light") ? true : undefined,
    );
    await page.click(".theme-opt.dark");
    await page.click('.settings-nav-item[data-tab="language"]');
    await page.select('[data-testid="language-select"]', "ru");
    await waitFor("Russian labels", async () =>
      (await page.$eval('.settings-nav-item[data-tab="advanced"]', (e) => e.textContent)) === "Дополнительно"
        ? true
        : undefined,
    );
    await page.select('[data-testid="language-select"]', "en");
    await page.click('.settings-nav-item[data-tab="advanced"]');
    await page.click('[data-testid="clear-image-cache"]');
    await waitFor("the cache to clear", async () =>
      (await page.$eval('[data-testid="clear-image-cache"]', (e) => e.textContent)) === "Cleared!" ? true : undefined,
    );
    await page.click('[data-testid="clear-message-cache"]');
    await waitFor("the message cache to clear", async () =>
      (await page.$eval('[data-testid="clear-message-cache"]', (e) => e.textContent)) === "Cleared!" ? true : undefined,
    );
    await saveScreenshot(page, "workspace-settings-advanced");
    await page.click('.settings-nav-item[data-tab="logs"]');
    await waitFor("the log lines", async () =>
      (await page.$$(".log-viewer .log-entry")).length > 0 &&
      !(await page.$eval(".logs-version", (e) => e.textContent ?? "")).includes("loading")
        ? true
        : undefined,
    );
    expect(await page.$eval(".logs-version", (e) => e.textContent)).toMatch(/^Client version: v\d/);
    await saveScreenshot(page, "workspace-settings-logs");
    await page.keyboard.press("Escape");
    await waitFor("the overlay to close", async () =>
      (await page.$eval('[data-testid="settings-overlay"]', (e) => e.classList.contains("open"))) ? undefined : true,
    );
  });

  it("kicks a member of the user's own server through the administration API, which ends her sessions", async () => {
    const { page } = client;
    const aliceToken = service.control.issueToken("alice");
    await page.click('[data-testid="member-section-offline"] .mp-section-header');
    const alice = await page.$$eval(".member-item", (els) =>
      els.find((e) => e.querySelector(".mi-name")?.textContent === "alice")?.getAttribute("data-testid"),
    );
    expect(alice).toBeTruthy();
    const box = (await (await page.$(`[data-testid="${alice}"]`))!.boundingBox())!;
    await page.mouse.click(box.x + 20, box.y + box.height / 2, { button: "right" });
    await page.click('[data-testid="mod-administration"]');
    await page.click('[data-testid="mod-moderation"]');
    await page.click('[data-testid="mod-kick"]');
    expect(await page.$eval('[data-testid="confirm-dialog"]', (e) => e.textContent)).toContain(
      "Disconnect alice from the server?",
    );
    await page.click('[data-testid="confirm-ok"]');
    await waitFor("the kick's toast", async () =>
      (await texts(".toast")).includes("Kicked alice") ? true : undefined,
    );
    const kick = service.control.requests().filter((r) => r.path.includes(`/users/`) && r.method === "DELETE");
    expect(kick.map((r) => r.path)).toEqual([`/admin/api/users/${alice!.replace("member-", "")}/sessions`]);
    expect(service.snapshot().sessions.userOf(aliceToken)).toBeUndefined();
  });

  it("opens the invites panel from the sidebar header's Invite button and creates an invite", async () => {
    const { page } = client;
    const invite = await page.waitForSelector('.unified-sidebar-header [data-testid="invite-btn"]');
    expect(await invite!.evaluate((e) => [e.className, e.getAttribute("title"), e.textContent])).toEqual([
      "sidebar-invite-btn",
      "Invite people",
      "Invite",
    ]);
    await saveScreenshot(page, "workspace-sidebar-header-invite");
    await invite!.click();
    await page.waitForSelector('[data-testid="invites-panel"]');
    const before = (await page.$$(".invite-item")).length;
    await page.click(".invite-manager__create");
    await waitFor("the new invite", async () => ((await page.$$(".invite-item")).length > before ? true : undefined));
    expect(await page.$eval('[data-testid="invites-panel"] h2', (e) => e.textContent)).toBe("Server Invites");
    await saveScreenshot(page, "workspace-invites-panel");
    await page.click('[data-testid="invites-panel"] .modal-close');
    await waitFor("the panel to close", async () =>
      (await page.$('[data-testid="invites-panel"]')) ? undefined : true,
    );
  });

  it("looks right at 1280×720 and 940×500 in Dark and Light", async () => {
    const { page } = client;
    for (const theme of ["dark", "light"]) {
      await setTheme(page, theme);
      for (const [width, height] of [
        [1280, 720],
        [940, 500],
      ]) {
        await page.setViewport({ width, height });
        await new Promise((r) => setTimeout(r, 150));
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
        expect(overflow).toBe(false);
        await saveScreenshot(page, `workspace-${theme}-${width}x${height}`);
      }
    }
    await page.setViewport({ width: 1280, height: 720 });
  });

  it("shows the reconnect banner while the link is down, and the active server's members after it", async () => {
    const { page } = client;
    const banner = '[data-testid="reconnecting-banner"]';
    const visible = () => page.$eval(banner, (e) => e.classList.contains("visible"));
    const members = () => page.$eval('[data-testid="member-list"]', (e) => e.textContent ?? "");
    expect(await visible()).toBe(false);
    // the second server has alice, the default one (whose members `ready` carries) no longer does
    const side = await page.$$eval('[data-testid^="server-icon-"]', (els) => els[1].getAttribute("data-server-id"));
    await page.click(`[data-testid="server-icon-${side}"]`);
    await waitFor("the second server's members", async () =>
      (await members()).includes("Members — 2") ? true : undefined,
    );
    service.control.clearRecords();
    // a slow answer to auth keeps the client reconnecting long enough to look at it
    service.control.setAuth({ delayMs: 2500 });
    service.control.fault("close");
    await waitFor("the banner", async () => ((await visible()) ? true : undefined), 10_000);
    expect(await page.$eval(banner, (e) => e.textContent)).toBe("Reconnecting...");
    await saveScreenshot(page, "workspace-reconnecting");
    await waitFor("the banner to go", async () => ((await visible()) ? undefined : true), 15_000);
    service.control.setAuth({});
    await waitFor("the members to be fetched again", async () =>
      service.control.requests().some((r) => r.method === "GET" && r.path.endsWith(`/servers/${side}/members`))
        ? true
        : undefined,
    );
    await waitFor("the second server's members again", async () =>
      (await members()).includes("Members — 2") ? true : undefined,
    );
    expect(await members()).toContain("alice");
    await page.click('[data-testid="server-icon-1"]');
  });
  it("shows the video grid with a second participant's camera and screen, focused on the one watched", async () => {
    const { page } = client;
    expect(await mountFakeVideoWorkspace(page, `localhost:${service.port}`, "demo", service.demoPassword!)).toBe(true);
    const $ = (selector: string) => `#video-workspace ${selector}`;
    const data = service.snapshot().data;
    const ids = {
      lounge: [...data.channels.values()].find((c) => c.name === "Lounge")!.id,
      demo: data.findUser("demo")!.id,
      alice: data.findUser("alice")!.id,
    };
    const state = (user_id: number, username: string, on: boolean) => ({
      channel_id: ids.lounge,
      user_id,
      username,
      muted: false,
      deafened: false,
      camera: on,
      screenshare: on,
    });
    service.control.emit("voice_state", state(ids.demo, "demo", false), ["demo"]);
    service.control.emit("voice_state", state(ids.alice, "alice", true), ["demo"]);
    const entry = $(`.voice-user-item[data-voice-uid="${ids.alice}"]`);
    const slotShown = () => page.$eval($('[data-testid="video-grid-slot"]'), (e) => (e as HTMLElement).style.display);
    await waitFor("alice in the Lounge", async () => ((await page.$(entry)) ? true : undefined));
    expect(await slotShown()).toBe("none");
    await setFakeTrack(page, ids.alice, "camera", true);
    await setFakeTrack(page, ids.alice, "screenshare", true);
    // Resting on the entry unfolds the preview of her screen; leaving folds it away.
    const preview = $('[data-testid="stream-preview"]');
    await page.hover(entry);
    await waitFor("the preview", async () =>
      (await page.$eval(preview, (e) => e.getBoundingClientRect().height > 40).catch(() => false)) ? true : undefined,
    );
    expect(await page.$eval(`${preview} video`, (v) => v.className)).toBe("preview-screen");
    await saveScreenshot(page, "workspace-stream-preview");
    await page.mouse.move(1, 1);
    await waitFor("the preview to fold away", async () => ((await page.$(preview)) ? undefined : true));
    await page.click(entry);
    await waitFor("the grid", async () => ((await slotShown()) === "" ? true : undefined));
    expect(await page.$eval($(".video-cell.focused .video-username"), (e) => e.textContent)).toBe("alice (Screen)");
    expect(await page.$$eval($(".video-focus-strip .video-username"), (els) => els.map((e) => e.textContent))).toEqual([
      "alice",
    ]);
    expect(await page.$eval($('[data-testid="right-member-panel"]'), (e) => (e as HTMLElement).style.display)).toBe(
      "none",
    );
    await waitFor("the screen to play", async () =>
      (await page.$eval($(".video-cell.focused video"), (v) => (v as HTMLVideoElement).readyState >= 2))
        ? true
        : undefined,
    );
    await page.hover($(".video-cell.focused"));
    await saveScreenshot(page, "workspace-video-focus");
    const box = (await (await page.$(entry))!.boundingBox())!;
    await page.mouse.click(box.x + 20, box.y + box.height / 2, { button: "right" });
    await waitFor("the volume menu", async () => ((await page.$('[data-testid="user-vol-menu"]')) ? true : undefined));
    expect(await page.$eval('[data-testid="user-vol-menu"]', (e) => (e as HTMLElement).innerText)).toContain(
      "User Volume: 100%",
    );
    await saveScreenshot(page, "workspace-user-volume-menu");
    await page.mouse.click(700, 300);
    // the open text channel's row brings its chat back, and the grid comes back with the stream
    await page.click($('[data-testid="channel-sidebar"] .channel-item.active:not(.voice)'));
    await waitFor("the same channel's chat", async () => ((await slotShown()) === "none" ? true : undefined));
    await page.click(entry);
    await waitFor("the grid again", async () => ((await slotShown()) === "" ? true : undefined));
    // a text channel brings the chat and the member list back
    await page.click($('[data-testid="channel-sidebar"] .channel-item:not(.active):not(.voice)'));
    await waitFor("the chat back", async () => ((await slotShown()) === "none" ? true : undefined));
    expect(await page.$eval($('[data-testid="right-member-panel"]'), (e) => (e as HTMLElement).style.display)).toBe("");
  });
});
