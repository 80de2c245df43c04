// One installation, two service hosts: what an account keeps on one host acts for
// nothing of the same user on the other, Log Out after a quick switch leaves
// nobody to sign in at the next start, and a late refusal of a code step given up
// signs out nobody who signed in since.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, removeHome, waitFor, wmClose, type Client } from "./harness";
import {
  channelId,
  chosenStatus,
  heardAs,
  inLounge,
  logOut,
  NONE_UNLISTED,
  onMainAs,
  openChannel,
  pickStatus,
  saveSwitchTarget,
  signIn,
  text,
  turnDownAndMute,
  unlistedKeys,
  writtenKeys,
} from "./account-page";
import { connectPageReady, fillAndSubmit } from "./sign-in-page";

const DRAFT = "A draft of demo's on the first host";
const POST = "Posted by demo on the first host";
const TOTP_SECRET = "JBSWY3DPEHPK3PXPJBSWY3DP";

let first: RunningService;
let second: RunningService;
let home = "";
let client: Client | undefined;
let page: Page;

const hostOf = (service: RunningService) => `localhost:${service.port}`;

async function start(service: RunningService): Promise<void> {
  if (client) {
    // Closed as a user closes it: the engine writes the page's storage out on a clean exit only.
    execFileSync(wmClose, ["Zorvane"], { env: client.env });
    expect(await client.exited).toBe(0);
    await client.close({ keepHome: true });
  }
  client = await launchClient({ home, env: { ZORVANE_SERVICE_HOST: hostOf(service) } });
  page = client.page;
  await page.setViewport({ width: 1280, height: 800 });
}

/** A new start on `service` with nobody's sign-in saved for it, whatever an earlier case left. */
async function startSignedOut(service: RunningService, ...hosts: string[]): Promise<void> {
  await page.evaluate(
    (all) => Promise.all(all.map((h) => window.__ZORVANE_INTERNALS__!.invoke("delete_credential", { host: h }))),
    [hostOf(service), ...hosts],
  );
  await start(service);
}

const savedFor = (host: string) =>
  page.evaluate(
    (h) =>
      window.__ZORVANE_INTERNALS__!.invoke("load_credential", { host: h }) as Promise<{
        username: string;
        password: string | null;
      } | null>,
    host,
  );

/** The answers the page dropped because the session that asked had ended, from its daily log files. */
function droppedAnswers(): { message: string; data?: { path?: string } }[] {
  const folder = join(home, ".local/share/com.zorvane.client/logs/client-logs");
  if (!existsSync(folder)) return [];
  return readdirSync(folder)
    .filter((name) => name.endsWith(".jsonl"))
    .flatMap((name) => readFileSync(join(folder, name), "utf8").split("\n"))
    .filter((line) => line.includes("answer after its session ended"))
    .map((line) => JSON.parse(line) as { message: string; data?: { path?: string } });
}

beforeAll(async () => {
  [first, second] = await Promise.all([
    startService({ demo: true, controlPort: null }),
    startService({ demo: true, controlPort: null }),
  ]);
  second.control.addUser("carol", "carol-password-1");
  second.control.addUser("tfa", "tfa-password-1", { totpSecret: TOTP_SECRET });
  home = mkdtempSync(join(tmpdir(), "zorvane-e2e-"));
});
afterAll(async () => {
  await client?.close({ keepHome: true });
  await Promise.all([first?.stop(), second?.stop()]);
  if (home) removeHome(home);
});

// Each case starts the client again, some twice: generous limits for a loaded machine.
describe("the same user on another host", { timeout: 180_000 }, () => {
  it("finds none of the status, sent mark, folded category, draft, volume and mute kept on the first", async () => {
    await start(first);
    await signIn(page, "demo", first.demoPassword!);
    await pickStatus(page, "offline");
    const row = await inLounge(page, first, "alice", "demo");
    await turnDownAndMute(page, row, 30);
    // They act here: the menu reads what the remote audio element is set from.
    expect(await heardAs(page, row)).toEqual({ menu: expect.stringContaining("User Volume: 30%"), muted: true });
    expect((await heardAs(page, row)).menu).toContain("Unmute User");
    await openChannel(page, first, "random");
    await page.click('[data-testid="msg-textarea"]');
    await page.keyboard.type(POST);
    await page.keyboard.press("Enter");
    await waitFor("the sent message", async () =>
      (await text(page, '[data-testid="messages-slot"]')).includes(POST) ? true : undefined,
    );
    const sent = Math.max(...first.control.data.messagesIn(channelId(first, "random")).map((m) => m.id));
    await openChannel(page, first, "general");
    await page.click('[data-testid="msg-textarea"]');
    await page.keyboard.type(DRAFT);
    await page.click('.category[data-category="Voice"]');
    await page.waitForSelector('.category.collapsed[data-category="Voice"]');
    await logOut(page);

    // On the second host a message of alice's carries the id demo's own had on the first.
    const random = channelId(second, "random");
    let newest = 0;
    while (newest < sent) newest = second.control.seedMessages(random, 1, ["alice"]);
    expect(newest).toBe(sent);

    await start(second);
    await signIn(page, "demo", second.demoPassword!);
    const demo = second.control.data.findUser("demo")!.id;
    expect(demo).toBe(first.control.data.findUser("demo")!.id);
    await page.waitForSelector(`[data-testid="channel-${random}"].unread`, { timeout: 15_000 });
    await page.waitForSelector('.category[data-category="Voice"]');
    expect(await page.$('.category.collapsed[data-category="Voice"]')).toBeNull();
    expect(await text(page, '[data-testid="msg-textarea"]')).toBe("");
    const there = await inLounge(page, second, "alice", "demo");
    const heard = await heardAs(page, there);
    expect(heard.muted).toBe(false);
    expect(heard.menu).toContain("User Volume: 100%");
    expect(heard.menu).toContain("Mute User");
    expect(heard.menu).not.toContain("Unmute User");
    expect(await chosenStatus(page)).toBe("online");
    // Reading #random is told after whatever the sign-in told: nothing of it said offline.
    await openChannel(page, second, "random");
    await waitFor("the read mark", () =>
      second.control.frames().some((f) => f.type === "mark_read") ? true : undefined,
    );
    expect(second.control.frames().filter((f) => f.type === "presence_update")).toEqual([]);
    expect(await page.$eval(`[data-testid="member-${demo}"] .mi-status`, (e) => e.getAttribute("title"))).toBe(
      "Online",
    );

    // What the first host's demo keeps is still kept, for that host alone; every key is in the table.
    const written = await writtenKeys(page);
    const owner = (host: string) => `zorvane:account:${encodeURIComponent(host)}/${demo}:`;
    const alice = first.control.data.findUser("alice")!.id;
    expect(written.local).toEqual(
      expect.arrayContaining([
        `${owner(hostOf(first))}settings:userStatus`,
        `${owner(hostOf(first))}settings:userMuted_${alice}`,
      ]),
    );
    expect(written.local.filter((k) => k.startsWith(owner(hostOf(second))) && k.includes("settings:user"))).toEqual([]);
    expect(unlistedKeys(written)).toEqual(NONE_UNLISTED);
    await logOut(page);
  });
});

describe("signing out", { timeout: 180_000 }, () => {
  it("Log Out after a quick switch leaves no saved sign-in: the next start signs nobody in", async () => {
    const builtIn = hostOf(second);
    // The same service under another spelling of its host: a quick switch away and back to it reaches it.
    const other = `LOCALHOST:${second.port}`;
    await startSignedOut(second, other);
    await signIn(page, "demo", second.demoPassword!, true);
    await waitFor("demo's saved sign-in", async () => ((await savedFor(builtIn))?.password ? true : undefined));
    await saveSwitchTarget(page, { name: "Carol's", host: other, username: "carol", password: "carol-password-1" });
    await page.click('[data-testid="disconnect-btn"]');
    await page.click(`[data-testid="server-item"][data-host="${other}"]`);
    await onMainAs(page, "carol");
    await logOut(page);
    await waitFor("no saved sign-in for either", async () =>
      (await savedFor(builtIn)) === null && (await savedFor(other)) === null ? true : undefined,
    );

    await start(second);
    await connectPageReady(page);
    await waitFor("the online count", () =>
      page.$eval('[data-testid="online-count"]', (e) => (e.textContent ? e.textContent : undefined)),
    );
    expect(await savedFor(builtIn)).toBeNull();
    expect(await page.$(".auto-connect-overlay--hidden")).not.toBeNull();
    expect(await page.$('[data-testid="main-page"]')).toBeNull();
  });

  it("a refusal of a code step given up arrives after another sign-in, and signs nobody out", async () => {
    const host = hostOf(second);
    const verify = { method: "POST", path: "/api/v1/auth/verify-totp" };
    await startSignedOut(second);
    await connectPageReady(page);
    await fillAndSubmit(page, "tfa", "tfa-password-1", false);
    await page.waitForSelector('[data-testid="totp-overlay"]:not(.totp-overlay--hidden)');
    second.control.holdAnswers(verify);
    const right = second.control.totpCode("tfa");
    await page.type('[data-testid="totp-code"]', String((Number(right) + 1) % 1_000_000).padStart(6, "0"));
    await page.click('[data-testid="totp-verify"]');
    await waitFor("the code's request", () => (second.control.heldRequests(verify) === 1 ? true : undefined));
    await page.click(".totp-back");
    await page.waitForSelector('[data-testid="totp-overlay"].totp-overlay--hidden');

    await fillAndSubmit(page, "carol", "carol-password-1", true);
    await onMainAs(page, "carol");
    await waitFor("carol's saved sign-in", async () =>
      (await savedFor(host))?.username === "carol" ? true : undefined,
    );
    expect(second.control.releaseAnswers(verify)).toBe(1);
    // The page has handled the refusal once it has dropped it, or once it has left the main page.
    await waitFor("the page to handle the refusal", async () =>
      droppedAnswers().some((e) => e.data?.path === "/auth/verify-totp") || !(await page.$('[data-testid="main-page"]'))
        ? true
        : undefined,
    );
    expect(await page.$('[data-testid="main-page"]')).not.toBeNull();
    expect(await text(page, '[data-testid="user-bar"] .ub-name')).toBe("carol");
    expect(await savedFor(host)).toMatchObject({ username: "carol", password: "carol-password-1" });
    const carol = second.control.data.findUser("carol")!.id;
    expect(second.control.connections().some((c) => c.userId === carol && c.authenticated)).toBe(true);
    await logOut(page);
  });
});
