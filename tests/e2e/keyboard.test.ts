// The keyboard and the layers on the real client against the service stand-in:
// what is drawn on top is what holds the focus and takes Escape, and places a
// keyboard-only user must reach are reached, each close giving the focus back.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";
import { signInToWorkspace } from "./workspace-page";

let service: RunningService;
let client: Client;

beforeAll(async () => {
  service = await startService({ demo: true, controlPort: null });
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  await client.page.setViewport({ width: 1280, height: 800 });
  expect(await signInToWorkspace(client.page, "demo", service.demoPassword!)).toBe(true);
});
afterAll(async () => {
  await client?.close();
  await service?.stop();
});

/** Whether the element the engine hit-tests at the centre of `selector`'s box is inside it. */
const drawnOnTop = (page: Page, selector: string) =>
  page.$eval(selector, (box) => {
    const r = box.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit !== null && box.contains(hit);
  });
const focusedIn = (page: Page, selector: string) =>
  page.$eval(selector, (e) => e.contains(document.activeElement) && document.activeElement !== document.body);

describe("layers", () => {
  it("raises the certificate dialog over Settings, with the focus in it, and Settings stays under it", async () => {
    const { page } = client;
    await page.click('[data-testid="open-settings"]');
    await page.waitForSelector('[data-testid="settings-overlay"].open');
    await service.control.swapCertificate();
    service.control.fault("close");
    await page.waitForSelector('[data-testid="cert-mismatch-modal"] .cert-title', { timeout: 30_000 });
    const modal = '[data-testid="cert-mismatch-modal"] .cert-modal';
    expect(await drawnOnTop(page, modal)).toBe(true);
    expect(await drawnOnTop(page, `${modal} .btn-danger`)).toBe(true);
    expect(await focusedIn(page, modal)).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.className)).toBe("btn-ghost");
    await saveScreenshot(page, "cert-dialog-over-settings");
    // The keyboard picks Accept deliberately; the session stays and so does Settings.
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await service.control.waitForConnections(1, { authenticated: true });
    await page.waitForFunction(() => !document.querySelector('[data-testid="cert-mismatch-modal"]'));
    expect(await page.$('[data-testid="settings-overlay"].open')).not.toBeNull();
    expect(await focusedIn(page, '[data-testid="settings-overlay"]')).toBe(true);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.querySelector('[data-testid="settings-overlay"].open'));
    expect(await page.$('[data-testid="main-page"]')).not.toBeNull();
  });
});
