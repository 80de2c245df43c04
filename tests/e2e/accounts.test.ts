// Sign-in on the real client against the service stand-in: the connect page, the
// connected overlay, the saved credential in the desktop keyring, automatic
// sign-in on the next start, two-factor sign-in, certificate changes and forced
// sign-out. The suite runs on a session bus with a throwaway keyring.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { startService, type RunningService } from "../service/src/service";
import type { FrameRecord } from "../service/src/socket-hub";
import { launchClient, removeHome, waitFor, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";
import { connectPageReady, fillAndSubmit } from "./sign-in-page";

let service: RunningService;
let client: Client | undefined;
let host = "";

beforeAll(async () => {
  service = await startService({ demo: true, controlPort: null });
  host = `localhost:${service.port}`;
});
afterAll(async () => {
  await service?.stop();
});
beforeEach(() => {
  // Each case starts without a saved sign-in for the stand-in.
  try {
    execFileSync("secret-tool", ["clear", "application", "com.zorvane.client", "target", `zorvane/${host}`]);
  } catch {
    // nothing was stored
  }
});
afterEach(async () => {
  await client?.close();
  client = undefined;
});

const start = async (home?: string): Promise<Client> =>
  (client = await launchClient({ home, env: { ZORVANE_SERVICE_HOST: host } }));

/** The stored secret of a host, as the desktop's own tool reads it; "" when none. */
function keyringSecret(forHost: string): string {
  try {
    return execFileSync(
      "secret-tool",
      ["lookup", "application", "com.zorvane.client", "target", `zorvane/${forHost}`],
      {
        encoding: "utf8",
      },
    );
  } catch {
    return "";
  }
}

const errorText = (page: Page) =>
  page.$eval('[data-testid="connect-error"]', (e) => (e.classList.contains("visible") ? e.textContent : null));
const onMain = (page: Page) => page.waitForSelector('[data-testid="main-page"]', { timeout: 30_000 });

describe("sign-in", () => {
  it("shows the connect page, refuses a wrong password, signs in, and signs in by itself next time", async () => {
    const first = await start();
    const { page } = first;
    await connectPageReady(page);
    await waitFor("the online count", () =>
      page.$eval('[data-testid="online-count"]', (e) => (e.textContent ? e.textContent : undefined)),
    );
    await page.setViewport({ width: 1280, height: 800 });
    await saveScreenshot(page, "connect-page-neon-glow");

    await fillAndSubmit(page, "demo", "wrong-password", true);
    await waitFor("the refusal", async () => (await errorText(page)) ?? undefined);
    expect(await errorText(page)).toBe("Invalid username or password");
    expect(keyringSecret(host)).toBe("");

    await fillAndSubmit(page, "demo", service.demoPassword!, true);
    await page.waitForSelector('[data-testid="connected-overlay"].visible', { timeout: 30_000 });
    await saveScreenshot(page, "connected-overlay");
    await onMain(page);
    await saveScreenshot(page, "main-page-after-sign-in");
    await waitFor("the user bar", async () =>
      (await page.$eval('[data-testid="user-bar"] .ub-name', (e) => e.textContent)) === "demo" ? true : undefined,
    );
    await waitFor("the channels", async () =>
      (await page.$$(".channel-sidebar .channel-item")).length > 0 ? true : undefined,
    );
    const saved = JSON.parse(keyringSecret(host)) as Record<string, string>;
    expect(Object.keys(saved)).toEqual(["password", "token", "username"]);
    expect(saved).toMatchObject({ password: service.demoPassword, username: "demo" });

    const home = first.home;
    await first.close({ keepHome: true });
    client = undefined;
    const second = await start(home);
    await onMain(second.page);
    const logins = service.control.requests().filter((r) => r.path === "/api/v1/auth/login");
    expect(logins.at(-1)!.body).toMatchObject({ username: "demo" });
  });

  it("registers with an invite through the form, sending the service its three names, and reaches the main page", async () => {
    service.control.data.putInvite("JOIN-FORM", 1);
    const registering = await start();
    const { page } = registering;
    await connectPageReady(page);
    await page.click('[data-testid="connect-mode-switch"]');
    await page.waitForSelector("#invite");
    await page.$eval("#invite", (e) => ((e as HTMLInputElement).value = " JOIN-FORM "));
    await fillAndSubmit(page, "newcomer", "newcomer-password", false);
    // A main page that never comes says why, from the client's own output.
    await registering.withOutput(() => onMain(page));
    const sent = service.control.requests().filter((r) => r.path === "/api/v1/auth/register");
    expect(sent.map((r) => Object.entries(r.body as Record<string, unknown>))).toEqual([
      [
        ["username", "newcomer"],
        ["password", "newcomer-password"],
        ["invite_code", "JOIN-FORM"],
      ],
    ]);
  });

  it("deletes a saved password the service refuses and shows the form", async () => {
    const { page } = await start();
    await connectPageReady(page);
    await page.evaluate(
      (h) =>
        window.__ZORVANE_INTERNALS__!.invoke("save_credential", {
          host: h,
          username: "demo",
          token: "stale",
          password: "not-the-password",
        }),
      host,
    );
    await page.reload();
    await waitFor("the outdated-password notice", async () => (await errorText(page).catch(() => null)) ?? undefined);
    expect(await errorText(page)).toBe("Saved password is outdated. Please log in again.");
    await waitFor("the deletion", () => (keyringSecret(host) === "" ? true : undefined));
  });

  it("signs in with a second factor computed from the service's secret", async () => {
    service.control.addUser("tfa", "tfa-password-1", { totpSecret: "JBSWY3DPEHPK3PXPJBSWY3DP" });
    const { page } = await start();
    await connectPageReady(page);
    await fillAndSubmit(page, "tfa", "tfa-password-1", false);
    await page.waitForSelector('[data-testid="totp-overlay"]:not(.totp-overlay--hidden)');
    await page.type('[data-testid="totp-code"]', service.control.totpCode("tfa"));
    await page.click('[data-testid="totp-verify"]');
    await onMain(page);
    await waitFor("the user bar", async () =>
      (await page.$eval('[data-testid="user-bar"] .ub-name', (e) => e.textContent)) === "tfa" ? true : undefined,
    );
    // Not remembered: the keyring holds the token only.
    expect(Object.keys(JSON.parse(keyringSecret(host)) as object)).toEqual(["token", "username"]);
  });

  it("asks about a changed certificate: accept keeps the session, reject returns to the form", async () => {
    const { page } = await start();
    await connectPageReady(page);
    await fillAndSubmit(page, "demo", service.demoPassword!, true);
    await onMain(page);

    await service.control.swapCertificate();
    service.control.fault("close");
    await page.waitForSelector(".cert-title", { timeout: 30_000 });
    await saveScreenshot(page, "cert-change-dialog");
    await page.click('[data-testid="cert-mismatch-modal"] .btn-danger');
    await service.control.waitForConnections(1, { authenticated: true });
    expect(await page.$('[data-testid="main-page"]')).not.toBeNull();

    await service.control.swapCertificate();
    service.control.fault("close");
    await page.waitForSelector(".cert-title", { timeout: 30_000 });
    await page.click('[data-testid="cert-mismatch-modal"] .btn-ghost');
    await connectPageReady(page);
  });

  it("a forced sign-out deletes the credential and says why, once", async () => {
    const { page } = await start();
    await connectPageReady(page);
    await fillAndSubmit(page, "demo", service.demoPassword!, true);
    await onMain(page);
    expect(keyringSecret(host)).not.toBe("");
    await page.setViewport({ width: 1280, height: 800 });
    await page.click('[data-testid="open-settings"]');
    await page.waitForSelector('[data-testid="settings-overlay"].open [data-testid="account-pane"]');
    await saveScreenshot(page, "account-pane");
    await page.keyboard.press("Escape");
    service.control.forceDisconnect("demo", "Removed by an administrator");
    await connectPageReady(page);
    expect(await errorText(page)).toBe("Removed by an administrator");
    // The name stays in the form for signing in again; the password went with the credential.
    expect(await page.$eval("#username", (e) => (e as HTMLInputElement).value)).toBe("demo");
    expect(await page.$eval("#password", (e) => (e as HTMLInputElement).value)).toBe("");
    await saveScreenshot(page, "forced-sign-out");
    await waitFor("the deletion", () => (keyringSecret(host) === "" ? true : undefined));
  });
});

describe("Cancel, while the service still holds the socket's answer", () => {
  const AUTH_DELAY_MS = 4000;
  afterEach(() => service.control.setAuth({}));

  /**
   * Presses `cancel` once the service holds the socket's sign-in, then waits past the
   * moment its answer was due: the form takes input, the socket is closed, nothing signed in.
   */
  async function cancelAndOutwait(page: Page, cancel: string, username: string, auth: FrameRecord): Promise<void> {
    const user = service.control.data.findUser(username)!.id;
    await page.click(cancel);
    await connectPageReady(page);
    await waitFor("the socket closed", () =>
      service.control.connections().some((c) => c.id === auth.connection) ? undefined : true,
    );
    // The held answer was due at auth.at + AUTH_DELAY_MS; a main page it opened shows 800 ms after it.
    await waitFor(
      "the held answer's moment to pass",
      () => (Date.now() > auth.at + AUTH_DELAY_MS + 3000 ? true : undefined),
      AUTH_DELAY_MS + 10_000,
    );
    expect(await page.$('[data-testid="main-page"]')).toBeNull();
    expect(await page.$('[data-testid="connected-overlay"].visible')).toBeNull();
    expect(await page.$eval("#username", (e) => (e as HTMLInputElement).disabled)).toBe(false);
    expect(service.control.connections().some((c) => c.userId === user)).toBe(false);
  }

  it("on the automatic sign-in, after the login was answered, signs nobody in", async () => {
    const { page } = await start();
    await connectPageReady(page);
    await page.evaluate(
      (h, pw) =>
        window.__ZORVANE_INTERNALS__!.invoke("save_credential", {
          host: h,
          username: "demo",
          token: "t",
          password: pw,
        }),
      host,
      service.demoPassword!,
    );
    service.control.setAuth({ delayMs: AUTH_DELAY_MS });
    const from = service.control.frames().length;
    await page.reload();
    await page.waitForSelector('[data-testid="auto-connect-overlay"]:not(.auto-connect-overlay--hidden)', {
      timeout: 30_000,
    });
    const auth = await service.control.waitForFrame("auth", { from });
    await saveScreenshot(page, "auto-sign-in-held");
    await cancelAndOutwait(page, '[data-testid="auto-connect-cancel"]', "demo", auth);
    expect(await page.$('[data-testid="auto-connect-overlay"].auto-connect-overlay--hidden')).not.toBeNull();
  });

  it("after a right code, signs nobody in; the code step gives way to the form's Cancel", async () => {
    service.control.addUser("tfa-cancel", "tfa-password-1", { totpSecret: "JBSWY3DPEHPK3PXPJBSWY3DP" });
    const { page } = await start();
    await connectPageReady(page);
    await fillAndSubmit(page, "tfa-cancel", "tfa-password-1", false);
    await page.waitForSelector('[data-testid="totp-overlay"]:not(.totp-overlay--hidden)');
    service.control.setAuth({ delayMs: AUTH_DELAY_MS });
    const from = service.control.frames().length;
    await page.type('[data-testid="totp-code"]', service.control.totpCode("tfa-cancel"));
    await page.click('[data-testid="totp-verify"]');
    const auth = await service.control.waitForFrame("auth", { from });
    await page.waitForSelector('[data-testid="totp-overlay"].totp-overlay--hidden');
    await page.waitForSelector('[data-testid="connect-cancel"]:not([hidden])');
    await saveScreenshot(page, "code-accepted-held");
    await cancelAndOutwait(page, '[data-testid="connect-cancel"]', "tfa-cancel", auth);
  });
});

describe("a damaged certificate store", () => {
  it("is set aside, and the service's certificate waits for the user instead of a silent first use", async () => {
    // Damaged before the client starts: the store is read once per run.
    const home = mkdtempSync(join(tmpdir(), "zorvane-e2e-"));
    const folder = join(home, ".local/share/com.zorvane.client");
    mkdirSync(folder, { recursive: true });
    const file = join(folder, "certs.json");
    writeFileSync(file, `{\n  "${host}": "ab:cd:`);
    try {
      const { page } = await start(home);
      await connectPageReady(page);
      // The connect page's first request to the service meets the certificate.
      await page.waitForSelector('[data-testid="cert-mismatch-modal"] .cert-title', { timeout: 30_000 });
      const dialog = await page.$eval('[data-testid="cert-mismatch-modal"]', (e) => e.textContent ?? "");
      expect(dialog).toContain("The saved certificate trust was damaged");
      expect(dialog).not.toContain(home);
      expect(readdirSync(folder).filter((n) => n.startsWith("certs.json.corrupt-"))).toHaveLength(1);
      expect(JSON.parse(readFileSync(file, "utf8"))).not.toHaveProperty(host);
      await page.setViewport({ width: 1280, height: 800 });
      await saveScreenshot(page, "cert-trust-lost-dialog");

      await page.click('[data-testid="cert-mismatch-modal"] .btn-danger');
      await waitFor("the accepted pin", () =>
        typeof (JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>)[host] === "string"
          ? true
          : undefined,
      );
      await fillAndSubmit(page, "demo", service.demoPassword!, true);
      await onMain(page);
      expect(await page.$('[data-testid="cert-mismatch-modal"]')).toBeNull();
    } finally {
      await client?.close();
      client = undefined;
      removeHome(home);
    }
  });
});

describe("the connect page's language", () => {
  const login = { method: "POST", path: "/api/v1/auth/login" };
  afterEach(() => void service.control.releaseAnswers(login));

  it("chosen in its own settings relabels it at once; a login the service holds past the limit is given up in it", async () => {
    const { page } = await start();
    await connectPageReady(page);
    await page.click('[data-testid="connect-settings"]');
    await page.waitForSelector('[data-testid="settings-overlay"].open');
    await page.click('.settings-nav-item[data-tab="language"]');
    await page.select('[data-testid="language-select"]', "ru");
    await page.click('[data-testid="settings-close"]');
    await waitFor("the settings to close", async () =>
      (await page.$('[data-testid="settings-overlay"].open')) ? undefined : true,
    );
    const text = (selector: string) => page.$eval(selector, (e) => e.textContent);
    expect(await text(".form-title")).toBe("Вход");
    expect(await text('label[for="username"]')).toBe("Имя пользователя");
    expect(await text('[data-testid="connect-submit"] .btn-text')).toBe("Войти");
    expect(await text(".form-logo p")).toBe("Чат и голос для вашего сообщества");

    service.control.holdAnswers(login);
    await fillAndSubmit(page, "demo", service.demoPassword!, false);
    await waitFor("the held login", () => (service.control.heldRequests(login) === 1 ? true : undefined));
    expect(await text('[data-testid="connect-cancel"]')).toBe("Отмена");
    const shown = await waitFor("the limit's text", async () => (await errorText(page)) ?? undefined, 40_000);
    expect(shown).toBe("Сервер не ответил вовремя. Попробуйте ещё раз.");
    await saveScreenshot(page, "connect-page-ru-no-answer");
  });
});

describe("connect page looks", () => {
  it.each([
    ["dark", "en"],
    ["light", "en"],
    ["dark", "ru"],
  ])("theme %s, language %s", async (theme, language) => {
    const { page } = await start();
    await page.setViewport({ width: 1280, height: 800 });
    await page.evaluate(
      (t, l) => {
        localStorage.setItem("zorvane:theme:active", t);
        localStorage.setItem("zorvane:settings:language", l);
      },
      theme,
      language,
    );
    await page.reload();
    await connectPageReady(page);
    await page.waitForFunction((l) => document.documentElement.lang === l, {}, language);
    const title = await page.$eval(".form-title", (e) => e.textContent);
    expect(title).toBe(language === "ru" ? "Вход" : "Sign in");
    // The form fits its panel: no text runs out of the card.
    const overflow = await page.evaluate(
      () =>
        [...document.querySelectorAll(".form-container *")].filter(
          (e) => e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflow !== "visible",
        ).length,
    );
    expect(overflow).toBe(0);
    await saveScreenshot(page, `connect-page-${theme}-${language}`);
  });
});
