// Drives the page's own WebSocket client inside the real client and records what
// it sees: its states, the frames it dispatches, the relay's raw messages and
// states, the certificate events and the mismatches it reports.
import type { Page } from "puppeteer-core";
import { runInPage } from "./page-modules";

export interface LinkRecord {
  states: string[];
  /** Frames the client dispatched to its listeners, in order. */
  frames: { type: string; payload: Record<string, unknown>; id?: string }[];
  /** Texts as the relay delivered them, before any check or de-duplication. */
  raw: string[];
  relayStates: string[];
  certEvents: { host: string; fingerprint: string; status: string; message?: string }[];
  mismatches: { host: string; fingerprint: string; storedFingerprint?: string; status: string; message: string }[];
  /** Faults that stopped the client for good. */
  errors: { kind: string; message: string; path?: string }[];
}

/** Frame types the recorder listens to. */
export const RECORDED_TYPES = ["auth_ok", "auth_error", "ready", "chat_send_ok", "e2e_note"];

const INSTALL = `
import { createApiClient } from "@web/link/api-client";
import { createWsClient } from "@web/link/ws-client";
import { listen } from "@web/shell/core";

const client = createWsClient();
const rec = { states: [], frames: [], raw: [], relayStates: [], certEvents: [], mismatches: [], errors: [] };
client.onStateChange((s) => rec.states.push(s));
client.onCertMismatch((info) => rec.mismatches.push(info));
client.onError((error) => rec.errors.push(error));
for (const type of ${JSON.stringify(RECORDED_TYPES)}) {
  client.on(type, (payload, id) => rec.frames.push({ type, payload, id }));
}
const w = window as any;
w.__e2eLink = {
  client,
  rec,
  async login(host, username, password) {
    try {
      return { ok: true, value: await createApiClient({ host }, () => undefined).login(username, password) };
    } catch (e) {
      return { ok: false, value: e instanceof Error ? e.message : String(e) };
    }
  },
};
w.__e2eLinkReady = Promise.all([
  listen("ws-message", (e) => rec.raw.push(e.payload)),
  listen("ws-state", (e) => rec.relayStates.push(e.payload)),
  listen("cert-tofu", (e) => rec.certEvents.push(e.payload)),
]);
`;

export async function installLinkClient(page: Page): Promise<void> {
  await runInPage(page, INSTALL);
  await page.evaluate(() => (window as unknown as { __e2eLinkReady: Promise<unknown> }).__e2eLinkReady);
}

export function linkRecord(page: Page): Promise<LinkRecord> {
  return page.evaluate(() => (window as unknown as { __e2eLink: { rec: LinkRecord } }).__e2eLink.rec);
}

/** Starts the page's client; a short back-off cap keeps reconnections quick. */
export async function connectLink(
  page: Page,
  config: { host: string; token: string; maxReconnectDelayMs?: number; pingIntervalMs?: number },
) {
  await page.evaluate((c) => {
    (window as unknown as { __e2eLink: { client: { connect(c: unknown): void } } }).__e2eLink.client.connect(c);
  }, config);
}

/** Sends a frame through the page's client and answers the id it stamped. */
export function sendFromLink(page: Page, message: { type: string; payload: Record<string, unknown> }): Promise<string> {
  return page.evaluate(
    (m) => (window as unknown as { __e2eLink: { client: { send(m: unknown): string } } }).__e2eLink.client.send(m),
    message,
  );
}

/** Accepts a changed certificate the way the certificate dialog does. */
export function acceptFromLink(page: Page, host: string, fingerprint: string): Promise<void> {
  return page.evaluate(
    (h, f) =>
      (
        window as unknown as { __e2eLink: { client: { acceptCertFingerprint(h: string, f: string): Promise<void> } } }
      ).__e2eLink.client.acceptCertFingerprint(h, f),
    host,
    fingerprint,
  );
}

/** Signs in with the page's REST client over the shell's HTTP service. */
export function loginFromLink(
  page: Page,
  host: string,
  username: string,
  password: string,
): Promise<{ ok: true; value: { token?: string } } | { ok: false; value: string }> {
  type Login = (
    h: string,
    u: string,
    p: string,
  ) => Promise<{ ok: true; value: { token?: string } } | { ok: false; value: string }>;
  return page.evaluate(
    (h, u, p) => (window as unknown as { __e2eLink: { login: Login } }).__e2eLink.login(h, u, p),
    host,
    username,
    password,
  );
}

/** Polls the page's record until `check` answers something, or fails with the record. */
export async function untilRecord<T>(
  page: Page,
  what: string,
  check: (rec: LinkRecord) => T | undefined | false,
  timeoutMs = 10_000,
): Promise<T> {
  const end = Date.now() + timeoutMs;
  let rec = await linkRecord(page);
  for (;;) {
    const value = check(rec);
    if (value !== undefined && value !== false) return value;
    if (Date.now() > end) {
      const { raw, ...rest } = rec;
      throw new Error(`timed out waiting for ${what}; record: ${JSON.stringify({ ...rest, raw: raw.length })}`);
    }
    await new Promise((r) => setTimeout(r, 50));
    rec = await linkRecord(page);
  }
}

/** The highest sequence number among the texts the relay delivered. */
export function highestSeq(raw: string[]): number {
  let highest = 0;
  for (const text of raw) {
    const seq = (JSON.parse(text) as { seq?: unknown }).seq;
    if (typeof seq === "number" && seq > highest) highest = seq;
  }
  return highest;
}
