// Detached elements and `Error` objects in the real client, signed in against the
// service and media server stand-ins, over rounds of a mixed session, counted in
// heap snapshots after a forced collection:
// - "switch and send": open #random, send, open #general, send (a link in one),
//   then send and switch away before the service has taken it, and back;
// - "mixed": the same, the pointer over the newest messages (their actions are
//   built) and a member's card opened and closed, a switch away and back before
//   the history came while alice posts in the other channel, alice posting a link
//   into the open channel (its preview), presence changes on the server, a scroll
//   back to the start of a long history, and every few rounds a call (join the
//   voice channel, wait until connected, leave).
// Each mix prints its counts after its first round, at half its rounds and at its
// end, beside the counts after sign-in and after one round of each action alone
// (the baseline: what a set kept once costs). A count that grows with the rounds is
// a retainer; the chains that hold the elements added since the first round are
// printed with the start of the markup of each group's topmost element
// (ZORVANE_DETACHED_PATHS=n prints the n largest groups, 0 none;
// ZORVANE_DETACHED_CHAIN=1 adds each hop with what else its holder holds, for
// the engine's own structures). ZORVANE_DETACHED_ROUNDS sets the rounds of a mix.
// Script names in the chains are the page's own when the client was built with
// ZORVANE_PAGE_UNMINIFIED=1. The window at the end is kept as
// tests/e2e/.bench/detached.png (ZORVANE_DETACHED_SHOT names another file).
import { launchClient, waitFor, type Client } from "../tests/e2e/harness";
import { signInOverSocket } from "../tests/e2e/service-socket";
import { signInToWorkspace } from "../tests/e2e/workspace-page";
import { startMediaServer } from "../tests/service/src/media/server";
import { startService } from "../tests/service/src/service";
import { markupOf, takeSnapshot, type Snapshot } from "./heap-snapshot";
import { sized } from "./workload";

const ROUNDS = Number(process.env.ZORVANE_DETACHED_ROUNDS ?? sized(20, 2));
const CALL_EVERY = sized(5, 1);
const PRESENCE_PER_ROUND = sized(50, 5);
const HISTORY = sized(400, 60);
const PATHS = Number(process.env.ZORVANE_DETACHED_PATHS ?? 6);
const CHAIN = process.env.ZORVANE_DETACHED_CHAIN === "1";
const MEMBERS = sized(200, 20);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

const media = await startMediaServer();
const service = await startService({ controlPort: null, demo: true, media });
const data = service.control.data;
const channelId = (name: string) => [...data.channels.values()].find((c) => c.name === name)!.id;
const general = channelId("general");
const random = channelId("random");
const lounge = channelId("Lounge");
const aliceUser = data.findUser("alice")!;
data.seedMessages(general, HISTORY, [aliceUser.id, data.findUser("demo")!.id]);
data.seedMessages(random, HISTORY, [aliceUser.id]);
const serverId = data.channels.get(general)!.server_id;
const memberIds: number[] = [];
for (let i = 0; i < MEMBERS; i++) {
  const id = 200_000 + i;
  data.users.set(id, { ...aliceUser, id, username: `member${i}`, backupCodes: [] });
  data.memberships.get(serverId)!.add(id);
  memberIds.push(id);
}
const alice = await signInOverSocket(service, "alice");

let sent = 0;
let presence = 0;
let calls = 0;

const client: Client = await launchClient({
  env: {
    ZORVANE_SERVICE_HOST: `localhost:${service.port}`,
    QTWEBENGINE_CHROMIUM_FLAGS: "--use-fake-device-for-media-stream --disable-gpu",
  },
});
const { page } = client;

const atService = (text: string) => [...data.messages.values()].some((m) => m.content === text);
const preview = (n: number) => `https://localhost:${service.port}/page/${n}`;

/** Opens a text channel and waits for its composer and its first messages. */
async function open(id: number): Promise<void> {
  const name = data.channels.get(id)!.name;
  await page.click(`.channel-sidebar .channel-item[data-channel-id="${id}"]`);
  await waitFor(`#${name} open`, () =>
    page.evaluate(
      (label) =>
        document.querySelector('[data-testid="msg-textarea"]')?.getAttribute("aria-label") === label &&
        document.querySelectorAll(".messages-container [data-message-id]").length > 0
          ? true
          : undefined,
      `Message #${name}`,
    ),
  );
}

/** The list at its newest message (a channel opened at its unread divider is not). */
async function toNewest(): Promise<void> {
  await waitFor("the list at its newest", () =>
    page.evaluate(() => {
      const c = document.querySelector<HTMLElement>(".messages-container")!;
      if (c.scrollHeight - c.scrollTop - c.clientHeight < 2) return true;
      c.scrollTop = c.scrollHeight;
      return undefined;
    }),
  );
}

/** Types and sends an own message; answers its text without waiting for it to be taken. */
async function type(): Promise<string> {
  await toNewest();
  const n = ++sent;
  const text = n % 2 ? `own message ${n}` : `own message ${n} with a link ${preview(10_000 + n)}`;
  await page.click('[data-testid="msg-textarea"]');
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
  // Sends come at most five a second: one too soon stays in the composer until Enter again.
  await waitFor(`own message ${n} taken by the composer`, async () => {
    const left = await page.$eval('[data-testid="msg-textarea"]', (e) => e.textContent ?? "");
    if (left === "") return true;
    await sleep(250);
    await page.keyboard.press("Enter");
    return undefined;
  });
  return text;
}

async function send(): Promise<void> {
  const text = await type();
  const n = sent;
  await waitFor(`own message ${n} at the service`, async () => (atService(text) ? true : undefined));
  // Until the own copy is confirmed in the list.
  const shown = (t: string) =>
    page.evaluate((t) => {
      const c = document.querySelector<HTMLElement>(".messages-container")!;
      const rows = [...c.querySelectorAll<HTMLElement>("[data-message-id]")];
      const row = rows.find((e) => e.textContent?.includes(t));
      return {
        id: row ? Number(row.dataset.messageId) : null,
        last: rows.slice(-2).map((e) => `${e.dataset.messageId}: ${(e.textContent ?? "").slice(0, 60)}`),
        fromBottom: c.scrollHeight - c.scrollTop - c.clientHeight,
      };
    }, t);
  try {
    await waitFor(`own message ${n} confirmed`, async () => (((await shown(text)).id ?? 0) > 0 ? true : undefined));
  } catch (e) {
    console.log(`own message ${n}: ${JSON.stringify(await shown(text))}`);
    throw e;
  }
}

async function switchAndSend(): Promise<void> {
  await open(random);
  await send();
  await open(general);
  await send();
  // And as a quick user does: away before the message is taken, and back.
  const text = await type();
  await open(random);
  await open(general);
  await waitFor("the message sent while switching at the service", async () => (atService(text) ? true : undefined));
}

async function alicePostsLink(): Promise<void> {
  const n = ++sent;
  const text = `alice shares ${preview(n)}`;
  alice.send("chat_send", { channel_id: general, content: text, reply_to: null, attachments: [] });
  await waitFor("alice's preview", async () =>
    (await page.evaluate(
      (t) =>
        [...document.querySelectorAll(".messages-container [data-message-id]")].some(
          (e) => e.textContent?.includes(t) && e.querySelector(".msg-embed"),
        ),
      text,
    ))
      ? true
      : undefined,
  );
}

async function presenceChanges(): Promise<void> {
  for (let i = 0; i < PRESENCE_PER_ROUND; i++, presence++)
    service.control.emit(
      "presence",
      { user_id: memberIds[presence % memberIds.length], status: (presence >> 1) % 2 ? "idle" : "online" },
      ["demo"],
    );
  await sleep(300);
}

async function scrollBack(): Promise<void> {
  // Up to the channel's first message, a screen at a time, then back to the newest.
  const first = "Message number 1";
  await waitFor(
    "the start of the history",
    async () => {
      const top = await page.evaluate((t) => {
        const c = document.querySelector<HTMLElement>(".messages-container")!;
        c.scrollTop = Math.max(0, c.scrollTop - c.clientHeight * 3);
        return (
          [...c.querySelectorAll("[data-message-id]")].some((e) => e.textContent?.includes(t)) && c.scrollTop === 0
        );
      }, first);
      return top ? true : undefined;
    },
    60_000,
  );
  await toNewest();
}

const voiceStatus = () => page.$eval('[data-testid="vw-status"]', (e) => e.textContent ?? "").catch(() => "");
async function call(): Promise<void> {
  calls++;
  await page.click(`.channel-item.voice[data-channel-id="${lounge}"]`);
  await waitFor(
    "Voice Connected",
    async () => ((await voiceStatus()) === "Voice Connected" ? true : undefined),
    30_000,
  );
  await sleep(500);
  await page.click('[data-testid="vw-disconnect"]');
  await waitFor(
    "the call left",
    async () =>
      (await page.$eval('[data-testid="voice-widget"]', (e) => !e.classList.contains("visible")).catch(() => true))
        ? true
        : undefined,
    30_000,
  );
}

/** The pointer over the last few messages shown (each builds its actions), and a member's card opened and closed. */
async function browse(): Promise<void> {
  const boxes = await page.$$eval(".messages-container [data-message-id]", (els) =>
    els.slice(-6).map((e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    }),
  );
  for (const b of boxes) await page.mouse.move(b.x, b.y, { steps: 2 });
  // Handles are let go: one kept would hold its element in the page.
  if (await page.$eval(".member-item", () => true).catch(() => false)) {
    await page.click(".member-item");
    (await page.waitForSelector('[data-testid="user-popup"]', { timeout: 10_000 }))?.dispose();
    await page.keyboard.press("Escape");
  }
}

/** Away and back before either channel's history has come. */
async function hurry(): Promise<void> {
  await page.click(`.channel-sidebar .channel-item[data-channel-id="${random}"]`);
  await open(general);
  alice.send("chat_send", {
    channel_id: random,
    content: `alice in the other channel ${++sent}`,
    reply_to: null,
    attachments: [],
  });
}

async function mixedRound(round: number): Promise<void> {
  await switchAndSend();
  await browse();
  await hurry();
  await alicePostsLink();
  await presenceChanges();
  await scrollBack();
  if (round % CALL_EVERY === 0) await call();
}

type Row = { label: string; snap: Snapshot; seconds: number };
const rows: Row[] = [];
const cdp = await page.createCDPSession();
let t0 = performance.now();
async function count(label: string): Promise<Snapshot> {
  const seconds = (performance.now() - t0) / 1000;
  await sleep(sized(1500, 200)); // toasts and confirmations settle
  const snap = await takeSnapshot(cdp);
  rows.push({ label, snap, seconds });
  return snap;
}

async function printPaths(label: string, from: Snapshot | null, to: Snapshot): Promise<void> {
  if (PATHS <= 0) return;
  const added = [...to.detachedIds].filter((id) => !from?.detachedIds.has(id));
  const errors = [...to.errorIds].filter((id) => !from?.errorIds.has(id));
  console.log(`  ${label}: ${added.length} detached elements and ${errors.length} errors added; what holds them:`);
  for (const g of to.groupByPath(added).slice(0, PATHS)) {
    console.log(`    ${g.count} (${g.example}) ${g.path}`);
    console.log(`      ${await markupOf(cdp, g.top)}`);
    if (CHAIN) for (const line of to.chainDetail(g.top)) console.log(`        ${line}`);
  }
  for (const g of to.groupByPath(errors, 8).slice(0, PATHS)) {
    console.log(`    ${g.count} errors ${g.path}`);
    console.log(`      ${(await markupOf(cdp, g.top)).replace(/\n/g, " | ")}`);
  }
}

async function mix(name: string, round: (i: number) => Promise<void>): Promise<void> {
  t0 = performance.now();
  let first: Snapshot | undefined;
  for (let i = 1; i <= ROUNDS; i++) {
    await round(i);
    if (i === 1) first = await count(`${name}, round 1`);
    else if (i === Math.floor(ROUNDS / 2) || i === ROUNDS) {
      const snap = await count(`${name}, round ${i}`);
      await printPaths(`${name}, round 1 to ${i}`, first!, snap);
    }
  }
}

try {
  await page.setViewport({ width: 1280, height: 800 });
  if (!(await signInToWorkspace(page, "demo", service.demoPassword!))) throw new Error("demo not signed in");
  await open(general);
  const start = await count("signed in, #general open");
  await printPaths("signed in", null, start);
  // The baseline: one round of each action alone.
  t0 = performance.now();
  await switchAndSend();
  await alicePostsLink();
  await presenceChanges();
  await scrollBack();
  await browse();
  await hurry();
  await call();
  const alone = await count("each action once (baseline)");
  await printPaths("each action once", start, alone);
  await mix("switch and send", () => switchAndSend());
  await mix("mixed", mixedRound);
  // What the user saw at the end of the session.
  await page.screenshot({ path: process.env.ZORVANE_DETACHED_SHOT ?? "tests/e2e/.bench/detached.png" });
} finally {
  alice.close();
  await client.close();
  await service.stop();
  await media.stop();
}

const tags = [...new Set(rows.flatMap((r) => [...r.snap.detached.keys()]))]
  .sort((a, b) => (rows.at(-1)!.snap.detached.get(b) ?? 0) - (rows.at(-1)!.snap.detached.get(a) ?? 0))
  .slice(0, 8);
const errorNames = [...new Set(rows.flatMap((r) => [...r.snap.errors.keys()]))].sort();
console.log(
  `detached elements and Error objects after a forced collection; ${ROUNDS} rounds a mix, a call every ${CALL_EVERY} mixed rounds (${sent} messages, ${presence} presence changes, ${calls} calls in all)`,
);
const pad = (s: string | number, n: number) => String(s).padStart(n);
console.log(
  `  ${"".padEnd(30)}${pad("s", 6)}${pad("detached", 10)}${tags.map((t) => pad(t, 9)).join("")}${pad("errors", 8)}  ${errorNames.join(" ")}`,
);
for (const r of rows)
  console.log(
    `  ${r.label.padEnd(30)}${pad(r.seconds.toFixed(0), 6)}${pad(r.snap.detachedTotal, 10)}${tags.map((t) => pad(r.snap.detached.get(t) ?? 0, 9)).join("")}${pad(r.snap.errorsTotal, 8)}  ${errorNames.map((n) => r.snap.errors.get(n) ?? 0).join(" ")}`,
  );
const growth = (name: string) => {
  const first = rows.find((r) => r.label === `${name}, round 1`)!.snap;
  const last = rows.filter((r) => r.label.startsWith(`${name},`)).at(-1)!.snap;
  const per = (a: number, b: number) => (ROUNDS > 1 ? ((b - a) / (ROUNDS - 1)).toFixed(1) : "-");
  const counts = rows.filter((r) => r.label.startsWith(`${name},`)).map((r) => r.snap.detachedTotal);
  console.log(
    `  ${name}: ${per(first.detachedTotal, last.detachedTotal)} detached elements and ${per(first.errorsTotal, last.errorsTotal)} errors a round after the first (goal 0); detached ${Math.min(...counts)}–${Math.max(...counts)} over the mix`,
  );
};
growth("switch and send");
growth("mixed");
