// What one account does on the main page as a user does it (sign in and out, the
// status, another user's volume and mute), and the keys the page left behind.
import type { Page } from "puppeteer-core";
import type { RunningService } from "../service/src/service";
import { keptKeyRow, type KeyPlace } from "../../web/src/link/account-keys";
import { waitFor } from "./harness";
import { connectPageReady, fillAndSubmit } from "./sign-in-page";

export const text = (page: Page, selector: string): Promise<string> =>
  page.$eval(selector, (e) => (e as HTMLElement).innerText.trim());

export async function signIn(page: Page, username: string, password: string, remember = false): Promise<void> {
  await connectPageReady(page);
  await fillAndSubmit(page, username, password, remember);
  await onMainAs(page, username);
}

/** The main page, signed in as `username`. */
export async function onMainAs(page: Page, username: string): Promise<void> {
  await page.waitForSelector('[data-testid="main-page"]', { timeout: 30_000 });
  await waitFor("the user bar", async () =>
    (await text(page, '[data-testid="user-bar"] .ub-name').catch(() => "")) === username ? true : undefined,
  );
}

export async function logOut(page: Page): Promise<void> {
  await page.click('[data-testid="open-settings"]');
  await page.waitForSelector('[data-testid="settings-overlay"].open [data-testid="settings-logout"]');
  await page.click('[data-testid="settings-logout"]');
  await connectPageReady(page);
}

/** Picks a status in the account pane, as the user does. */
export async function pickStatus(page: Page, status: string): Promise<void> {
  await page.click('[data-testid="open-settings"]');
  await page.waitForSelector(`[data-testid="settings-overlay"].open .settings-status-option[data-status="${status}"]`);
  await page.click(`.settings-status-option[data-status="${status}"]`);
  await page.keyboard.press("Escape");
}

/** The status the account pane shows as chosen. */
export async function chosenStatus(page: Page): Promise<string | null> {
  await page.click('[data-testid="open-settings"]');
  await page.waitForSelector('[data-testid="settings-overlay"].open .settings-status-option.active');
  const status = await page.$eval(".settings-status-option.active", (e) => e.getAttribute("data-status"));
  await page.keyboard.press("Escape");
  return status;
}

const channelNamed = (service: RunningService, name: string) =>
  [...service.control.data.channels.values()].find((c) => c.name === name)!;

export const channelId = (service: RunningService, name: string): number => channelNamed(service, name).id;

export async function openChannel(page: Page, service: RunningService, name: string): Promise<void> {
  // Just after a switch of server its channel list may not be drawn yet.
  const row = `[data-testid="channel-${channelId(service, name)}"]`;
  await page.waitForSelector(row);
  await page.click(row);
  await waitFor(`#${name}`, async () =>
    (await text(page, '[data-testid="chat-header-name"]')) === name ? true : undefined,
  );
}

/** Tells `to` that `username` is in the voice channel Lounge, and waits for its row. */
export async function inLounge(page: Page, service: RunningService, username: string, to: string): Promise<string> {
  const user = service.control.data.findUser(username)!;
  service.control.emit(
    "voice_state",
    {
      channel_id: channelId(service, "Lounge"),
      user_id: user.id,
      username,
      muted: false,
      deafened: false,
      camera: false,
      screenshare: false,
    },
    [to],
  );
  const row = `.channel-sidebar .voice-user-item[data-voice-uid="${user.id}"]`;
  await page.waitForSelector(row, { timeout: 15_000 });
  return row;
}

/**
 * What the page would play a voice user at: the volume and mute its menu reads
 * (the same the remote audio element is set from), and whether the row is marked muted.
 */
export async function heardAs(page: Page, row: string): Promise<{ menu: string; muted: boolean }> {
  const muted = (await page.$(`${row} .vu-muted-local`)) !== null;
  await page.click(row, { button: "right" });
  await page.waitForSelector('[data-testid="user-vol-menu"]');
  const menu = await text(page, '[data-testid="user-vol-menu"]');
  await page.keyboard.press("Escape");
  await waitFor("the menu to close", async () => ((await page.$('[data-testid="user-vol-menu"]')) ? undefined : true));
  return { menu, muted };
}

/** Sets a voice user's volume and mutes them through the row's menu. */
export async function turnDownAndMute(page: Page, row: string, percent: number): Promise<void> {
  await page.click(row, { button: "right" });
  await page.waitForSelector('[data-testid="user-vol-slider"]');
  await page.$eval(
    '[data-testid="user-vol-slider"]',
    (e, v) => {
      (e as HTMLInputElement).value = String(v);
      e.dispatchEvent(new Event("input", { bubbles: true }));
    },
    percent,
  );
  await page.click('[data-testid="user-vol-mute"]');
  await page.keyboard.press("Escape");
  await page.waitForSelector(`${row} .vu-muted-local`);
}

/** A server profile for the quick switch, with a sign-in saved for its host, as another client left them. */
export async function saveSwitchTarget(
  page: Page,
  target: { name: string; host: string; username: string; password: string },
): Promise<void> {
  await page.evaluate(
    (t) =>
      Promise.all([
        window.__ZORVANE_INTERNALS__!.invoke("save_settings", {
          key: "zorvane:profiles",
          value: {
            schemaVersion: 1,
            profiles: [
              {
                id: "p1",
                name: t.name,
                host: t.host,
                username: t.username,
                color: "#888",
                autoConnect: false,
                lastConnected: null,
              },
            ],
          },
        }),
        window.__ZORVANE_INTERNALS__!.invoke("save_credential", {
          host: t.host,
          username: t.username,
          token: "t",
          password: t.password,
        }),
      ]),
    target,
  );
}

export interface WrittenKeys {
  local: string[];
  session: string[];
  databases: string[];
  settings: string[];
}

/** Every key the page wrote to its storages, the databases it opened and the native settings store's keys. */
export function writtenKeys(page: Page): Promise<WrittenKeys> {
  return page.evaluate(async () => {
    const local = Object.keys(localStorage);
    const session = Object.keys(sessionStorage);
    const databases = (await indexedDB.databases()).map((d) => d.name ?? "");
    const settings = Object.keys(
      (await window.__ZORVANE_INTERNALS__!.invoke("get_settings", {})) as Record<string, unknown>,
    );
    return { local, session, databases, settings };
  });
}

/** The written keys that no row of the table of kept keys names. */
export function unlistedKeys(written: WrittenKeys): WrittenKeys {
  const unlisted = (place: KeyPlace, keys: string[]) => keys.filter((k) => !keptKeyRow(place, k));
  return {
    local: unlisted("local storage", written.local),
    session: unlisted("session storage", written.session),
    databases: unlisted("indexed database", written.databases),
    settings: unlisted("settings store", written.settings),
  };
}

export const NONE_UNLISTED: WrittenKeys = { local: [], session: [], databases: [], settings: [] };
