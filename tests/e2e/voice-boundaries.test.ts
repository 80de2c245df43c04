// The boundaries of a call in the real client. A direct media address whose name
// resolves to this machine, or that is on a private network, is not dialled (a
// listener there sees nothing): the call goes through the voice relay. After a
// call whose first signalling attempt failed (so the media library sent its
// validate request with the access token in the URL) and a clean exit, no file of
// the data folder holds the token or the voice relay's path secret, nor do the
// day's log file and the Logs pane; a disk cache an earlier version left is gone,
// and the call's end retires the relay's secret.
import { execFileSync } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { lookup } from "node:dns/promises";
import { createServer, type Server } from "node:net";
import { hostname, tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startMediaServer, type MediaServer } from "../service/src/media/server";
import { startService, type RunningService } from "../service/src/service";
import { invokeFromPage, launchClient, removeHome, waitFor, wmClose, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";
import { launchVoiceClient, voiceStatus, widgetShown } from "./voice-page";

let media: MediaServer;
let service: RunningService;
let client: Client;
let dir: string;
const tokens: string[] = [];

const dataDir = () => join(client.home, ".local/share/com.zorvane.client");
const OLD_CACHE = "browser/cache/Cache/Cache_Data";
const OLD_ENTRY = "left-by-an-earlier-version";

/** Every file under `root` that holds one of `needles` (as bytes), with the needle found. */
function filesHolding(root: string, needles: string[]): string[] {
  const found: string[] = [];
  const walk = (path: string) => {
    const stat = statSync(path, { throwIfNoEntry: false });
    if (!stat) return;
    if (stat.isDirectory()) return readdirSync(path).forEach((name) => walk(join(path, name)));
    if (!stat.isFile()) return;
    const bytes = readFileSync(path);
    for (const needle of needles) if (bytes.includes(needle)) found.push(`${path}: ${needle.slice(0, 12)}…`);
  };
  walk(root);
  return found;
}

/** The secret parts of a signed token: its claims and its signature. */
const tokenParts = (token: string) => token.split(".").slice(1);

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "zorvane-voice-secrets-"));
  media = await startMediaServer();
  const mint = media.token.bind(media);
  media.token = async (request) => {
    const token = await mint(request);
    tokens.push(token);
    return token;
  };
  service = await startService({ controlPort: null, demo: true, media });
  client = await launchVoiceClient(service, dir);
}, 120_000);

afterAll(async () => {
  await client?.close();
  await service?.stop();
  await media?.stop();
  if (client) removeHome(client.home);
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const lounge = () => [...service.control.data.channels.values()].find((c) => c.name === "Lounge")!.id;

async function joinLounge(): Promise<void> {
  const { page } = client;
  await page.click(`.channel-item.voice[data-channel-id="${lounge()}"]`);
  await waitFor(
    "Voice Connected",
    async () => ((await voiceStatus(page)) === "Voice Connected" ? true : undefined),
    30_000,
  );
}

async function leaveCall(): Promise<void> {
  await client.page.click('[data-testid="vw-disconnect"]');
  await waitFor("the client gone from the media room", async () =>
    media.rooms().some((r) => r.participants.length > 0) ? undefined : true,
  );
  await waitFor("the voice widget hidden", async () => ((await widgetShown(client.page)) ? undefined : true));
}

describe("direct media addresses on this machine or the user's network", () => {
  let listener: Server;
  let reached = 0;

  beforeAll(async () => {
    listener = createServer((socket) => {
      reached++;
      socket.destroy();
    });
    await new Promise<void>((resolve) => listener.listen(0, "127.0.0.1", resolve));
  });
  afterAll(() => new Promise((resolve) => listener.close(resolve)));

  it.each([
    ["a name that resolves to this machine", hostname()],
    ["a private address", "10.0.0.1"],
  ])("%s (%s) is not dialled: the call goes through the relay", async (_what, host) => {
    if (host !== "10.0.0.1") {
      // The machine's own name resolves to a loopback address (the system's hosts file).
      const addresses = await lookup(host, { all: true });
      expect(addresses.every((a) => a.address.startsWith("127.") || a.address === "::1")).toBe(true);
    }
    const port = (listener.address() as { port: number }).port;
    const original = media.url;
    media.url = `ws://${host}:${port}`;
    try {
      const before = service.control.mediaForwards().length;
      await joinLounge();
      expect(service.control.mediaForwards().slice(before)).toContainEqual({ kind: "upgrade", path: "/livekit/rtc" });
      await leaveCall();
    } finally {
      media.url = original;
    }
    expect(reached).toBe(0);
    expect(client.stderr()).toContain(
      `[livekit_proxy] voice address not dialled: refused to connect to ${host}: its address`,
    );
  });
});

describe("secrets of a call", () => {
  let secret = "";

  it("joins through the relay, the media library's validate request included", async () => {
    const { page } = client;
    const before = service.control.mediaForwards().length;
    await joinLounge();
    const forwards = service.control.mediaForwards().slice(before);
    expect(forwards).toContainEqual({ kind: "upgrade", path: "/livekit/rtc" });
    expect(forwards.some((f) => f.kind === "request" && f.path.endsWith("/validate"))).toBe(true);
    expect(tokens.length).toBeGreaterThan(0);
    // The running relay answers its secret again.
    const running = await invokeFromPage(page, "start_livekit_proxy", { remoteHost: `localhost:${service.port}` });
    expect(running.ok).toBe(true);
    secret = (running.value as { pathPrefix: string }).pathPrefix.slice(1);
    expect(secret).toMatch(/^[0-9a-f]{32}$/);
  });

  it("shows neither the token nor the relay's secret in the Logs pane or the day's log file", async () => {
    const { page } = client;
    await page.click('[data-testid="open-settings"]');
    await page.click('.settings-nav-item[data-tab="logs"]');
    const viewer = await page.waitForSelector('[data-testid="log-viewer"]');
    const shown = (await viewer!.evaluate((e) => e.textContent)) ?? "";
    expect(shown).toContain("[redacted]");
    const needles = [secret, ...tokens.flatMap(tokenParts)];
    for (const needle of needles) expect(shown).not.toContain(needle);
    await viewer!.evaluate((e) => {
      const masked = [...e.children].find((entry) => entry.textContent?.includes("[redacted]"));
      masked?.scrollIntoView({ block: "center" });
    });
    await saveScreenshot(page, "voice-logs-masked");
    await page.click('[data-testid="settings-close"]');
    const logFile = join(dataDir(), "logs/client-logs", `${new Date().toISOString().slice(0, 10)}.jsonl`);
    await waitFor("the call in the day's log file", async () =>
      readFileSync(logFile, "utf8").includes("Connected to LiveKit room") ? true : undefined,
    );
    expect(filesHolding(join(dataDir(), "logs"), needles)).toEqual([]);
    expect(client.stderr()).not.toContain(secret);
  });

  it("retires the relay's secret when the call ends", async () => {
    const { page } = client;
    await leaveCall();
    await waitFor("a relay with a new secret", async () => {
      const again = await invokeFromPage(page, "start_livekit_proxy", { remoteHost: `localhost:${service.port}` });
      const prefix = (again.value as { pathPrefix?: string }).pathPrefix ?? "";
      return again.ok && prefix !== `/${secret}` ? true : undefined;
    });
    await invokeFromPage(page, "stop_livekit_proxy");
  });

  it("after a clean exit, no file of the data folder holds the token or the secret", async () => {
    // Closed as a user closes it.
    execFileSync(wmClose, ["Zorvane"], { env: client.env });
    expect(await client.exited).toBe(0);
    await client.close({ keepHome: true });
    expect(filesHolding(dataDir(), [secret, ...tokens.flatMap(tokenParts)])).toEqual([]);
  });
});

describe("a disk cache an earlier version left", () => {
  it("is removed at start", async () => {
    const home = client.home;
    mkdirSync(join(dataDir(), OLD_CACHE), { recursive: true });
    writeFileSync(join(dataDir(), OLD_CACHE, OLD_ENTRY), "GET /validate?access_token=old");
    client = await launchClient({ home, env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
    expect(existsSync(join(dataDir(), OLD_CACHE, OLD_ENTRY))).toBe(false);
    expect(filesHolding(dataDir(), ["access_token=old"])).toEqual([]);
  });
});
