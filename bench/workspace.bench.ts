// The main page of a large community in the real client's engine, against the
// service stand-in: 50 servers, 200 channels and 1,000 members, then 10,000.
// - time from the `ready` frame to an interactive main page (rail, channels and
//   members drawn, one frame painted), beside the stores alone being filled;
// - main-thread time per update while the service sends 1,000 presence and
//   unread updates a second for 3 s, with the main page shown, beside the same
//   updates applied to the stores alone (no page mounted);
// - both again at 10,000 members, with their ratio to 1,000.
// ZORVANE_BENCH_PROFILE=folder adds a stream of each kind at 1,000 members under
// the profiler (bench/profile.ts); its figures are not among the others.
import type { CDPSession } from "puppeteer-core";
import { startService } from "../tests/service/src/service";
import { launchClient } from "../tests/e2e/harness";
import { runInPage } from "../tests/e2e/page-modules";
import { median } from "./baseline";
import { PROFILE_DIR, profileWhile } from "./profile";
import { sized } from "./workload";

const SERVERS = 50;
const CHANNELS = 200;
const SIZES = sized([1000, 10_000], [50, 100]);
const RATE = 1000;
const SECONDS = sized(3, 0.2);
// The first round warms the engine's caches; the last one also streams updates.
const ROUNDS = sized(4, 1);

const service = await startService({ controlPort: null, demo: true });
const data = service.control.data;
const demo = data.findUser("demo")!;
for (let i = data.serversOf(demo.id).length; i < SERVERS; i++) data.addServer(`Server ${i + 1}`, demo.id);
const existing = data.channelsOf(demo.id).filter((c) => c.server_id === 1).length;
for (let i = existing; i < CHANNELS; i++) data.addChannel(1, `channel-${i + 1}`, "text", `Group ${i % 10}`);
// Members without a password of their own: hashing thousands would only slow the set-up.
const template = data.findUser("alice")!;
const memberIds: number[] = [];
function growTo(members: number) {
  const missing = members - data.memberships.get(1)!.size;
  for (let i = 0; i < missing; i++) {
    const id = 100_000 + memberIds.length;
    data.users.set(id, { ...template, id, username: `member${memberIds.length + 1}`, backupCodes: [] });
    data.memberships.get(1)!.add(id);
    memberIds.push(id);
  }
}
const channelIds = data
  .channelsOf(demo.id)
  .filter((c) => c.server_id === 1)
  .map((c) => c.id);

const client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
try {
  await client.page.setViewport({ width: 1280, height: 800 });
  await runInPage(
    client.page,
    `
    import { setMinLogLevel } from "@web/base/logger";
    import { resetStoresForTesting } from "@web/base/store";
    import { createApiClient } from "@web/link/api-client";
    import { createWsClient } from "@web/link/ws-client";
    import { attachDispatcher } from "@web/link/dispatcher";
    import { authStore } from "@web/link/stores/auth";
    import { channelsStore } from "@web/link/stores/channels";
    import { membersStore } from "@web/link/stores/members";
    import { serversStore } from "@web/link/stores/servers";
    import { createMainPage } from "@web/workspace/main-page/main-page";
    // Debug entries are measured on their own: under the harness each console call
    // is also serialised for its remote-debugging session, which a user never pays.
    setMinLogLevel("error");
    const frame = () => new Promise<number>((r) => requestAnimationFrame(() => r(performance.now())));
    let current: { ws: any; detach: () => void; page: any } | null = null;
    let updates = 0;
    let outcome: { value?: number; error?: string } | null = null;
    (window as any).__bench = {
      start(...args: any[]) {
        outcome = null;
        (this as any).connect(...args).then((value: number) => (outcome = { value }), (e: unknown) => (outcome = { error: String(e) }));
      },
      outcome: () => outcome,
      async connect(host: string, username: string, password: string, withPage: boolean, want: { servers: number; channels: number; members: number }) {
        const api = createApiClient({ host }, () => undefined);
        const { token } = await api.login(username, password);
        api.setConfig({ token });
        authStore.setState((s) => ({ ...s, token }));
        const ws = createWsClient();
        let readyAt = 0;
        // Registered before the dispatcher, so it runs first when the frame arrives.
        ws.on("ready", () => (readyAt = performance.now()));
        for (const type of ["presence", "chat_message"]) ws.on(type, () => updates++);
        const detach = attachDispatcher(ws, api);
        const app = document.getElementById("app")!;
        app.replaceChildren();
        let page: any = null;
        if (withPage) {
          ws.on("ready", () => {
            page = createMainPage({ ws, api });
            page.mount(app);
          });
        }
        // The client's 1 MiB frame cap refuses the ready frame of 10,000 members: lifted here only.
        ws.connect({ host, token, maxMessageSizeBytes: 16 * 1048576 });
        const filled = () =>
          serversStore.getState().servers.length >= want.servers &&
          channelsStore.getState().channels.size >= want.channels &&
          membersStore.getState().members.size >= want.members;
        const drawn = () =>
          !withPage ||
          (document.querySelectorAll('[data-testid^="server-icon-"]').length >= want.servers &&
            document.querySelector(".channel-sidebar .channel-item") !== null &&
            document.querySelector(".member-item") !== null);
        const giveUp = performance.now() + 60_000;
        for (;;) {
          await frame();
          if (readyAt > 0 && filled() && drawn()) break;
          if (performance.now() > giveUp)
            throw new Error("not ready: " + JSON.stringify({ readyAt, servers: serversStore.getState().servers.length,
              channels: channelsStore.getState().channels.size, members: membersStore.getState().members.size, drawn: drawn() }));
        }
        const painted = await frame();
        current = { ws, detach, page };
        return painted - readyAt;
      },
      updates: () => updates,
      close() {
        current?.page?.destroy();
        current?.detach();
        current?.ws.disconnect();
        current = null;
        document.getElementById("app")!.replaceChildren();
        resetStoresForTesting();
      },
    };
    `,
  );
  type Want = { servers: number; channels: number; members: number };
  let want: Want = { servers: SERVERS, channels: CHANNELS, members: SIZES[0] };
  const host = `localhost:${service.port}`;
  // A sign-in can outlast one protocol call: start it, then ask until it ends.
  const connect = async (withPage: boolean): Promise<number> => {
    await client.page.evaluate(
      (h, p, w, want) =>
        (window as unknown as { __bench: { start(...a: unknown[]): void } }).__bench.start(h, "demo", p, w, want),
      host,
      service.demoPassword!,
      withPage,
      want,
    );
    for (;;) {
      await new Promise((r) => setTimeout(r, 100));
      const done = await client.page.evaluate(() =>
        (window as unknown as { __bench: { outcome(): { value?: number; error?: string } | null } }).__bench.outcome(),
      );
      if (done?.error) throw new Error(done.error);
      if (done) return done.value!;
    }
  };
  const pageCall = (name: "updates" | "close") =>
    client.page.evaluate((n) => (window as unknown as { __bench: Record<string, () => number> }).__bench[n](), name);

  const cdp: CDPSession = await client.page.createCDPSession();
  await cdp.send("Performance.enable");
  // Main-thread seconds so far: all of it, and its script, style and layout.
  const busySeconds = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    const v = (name: string) => metrics.find((m) => m.name === name)?.value ?? 0;
    return {
      task: v("TaskDuration"),
      script: v("ScriptDuration"),
      style: v("RecalcStyleDuration"),
      layout: v("LayoutDuration"),
    };
  };

  let messageId = 10_000_000;
  /** The service sends presence and unread (a message in another channel) updates at RATE a second. */
  async function stream(): Promise<Cost> {
    const before = await pageCall("updates");
    const busyBefore = await busySeconds();
    const perTick = RATE / 100;
    let sent = 0;
    await new Promise<void>((resolve) => {
      const timer = setInterval(() => {
        for (let i = 0; i < perTick; i++, sent++) {
          if (sent % 2 === 0) {
            const user = memberIds[sent % memberIds.length];
            service.control.emit("presence", { user_id: user, status: (sent >> 1) % 2 ? "idle" : "online" }, ["demo"]);
          } else {
            const channel = channelIds[1 + (sent % (channelIds.length - 1))];
            service.control.emit(
              "chat_message",
              {
                id: messageId++,
                channel_id: channel,
                user: { id: template.id, username: template.username, avatar: null },
                content: "update",
                reply_to: null,
                attachments: [],
                timestamp: new Date().toISOString(),
              },
              ["demo"],
            );
          }
        }
        if (sent >= RATE * SECONDS) {
          clearInterval(timer);
          resolve();
        }
      }, 10);
    });
    // Let the last frames arrive and their renders run; a page that fell behind answers late.
    const sentAt = Date.now();
    while ((await patient(() => pageCall("updates"))) - before < sent && Date.now() - sentAt < 120_000)
      await new Promise((r) => setTimeout(r, 50));
    const drainMs = Date.now() - sentAt;
    await new Promise((r) => setTimeout(r, 300));
    const busy = await patient(busySeconds);
    const received = (await patient(() => pageCall("updates"))) - before;
    const per = (k: keyof typeof busy) => ((busy[k] - busyBefore[k]) * 1e6) / Math.max(1, received);
    return {
      perUpdateUs: per("task"),
      scriptUs: per("script"),
      styleUs: per("style"),
      layoutUs: per("layout"),
      received,
      drainMs,
    };
  }

  /** Asks again while the page is too busy to answer within one protocol call. */
  async function patient<T>(call: () => Promise<T>): Promise<T> {
    for (;;) {
      try {
        return await call();
      } catch (e) {
        if (!String(e).includes("timed out")) throw e;
      }
    }
  }

  type Cost = {
    perUpdateUs: number;
    scriptUs: number;
    styleUs: number;
    layoutUs: number;
    received: number;
    drainMs: number;
  };
  async function runAt(members: number) {
    growTo(members);
    want = { ...want, members };
    const storesReady: number[] = [];
    const pageReady: number[] = [];
    const none: Cost = { perUpdateUs: 0, scriptUs: 0, styleUs: 0, layoutUs: 0, received: 0, drainMs: 0 };
    let storesCost = none;
    let pageCost = none;
    for (let round = 0; round < ROUNDS; round++) {
      storesReady.push(await connect(false));
      if (round === ROUNDS - 1) storesCost = await stream();
      if (round === ROUNDS - 1 && PROFILE_DIR && members === SIZES[0])
        await profileWhile(client.page, `workspace-stores-${members}`, stream);
      await pageCall("close");
      pageReady.push(await connect(true));
      if (round === ROUNDS - 1) pageCost = await stream();
      if (round === ROUNDS - 1 && PROFILE_DIR && members === SIZES[0])
        await profileWhile(client.page, `workspace-page-${members}`, stream);
      await pageCall("close");
    }
    const warm = ROUNDS > 1 ? 1 : 0;
    return { stores: median(storesReady.slice(warm)), page: median(pageReady.slice(warm)), storesCost, pageCost };
  }

  const results = [];
  for (const members of SIZES) results.push({ members, ...(await runAt(members)) });
  const cost = (c: Cost) =>
    `${c.perUpdateUs.toFixed(1).padStart(8)} µs  (script ${c.scriptUs.toFixed(0)}, style ${c.styleUs.toFixed(0)}, layout ${c.layoutUs.toFixed(0)}; ${c.received} updates, the last handled ${c.drainMs} ms after it was sent)`;
  for (const { members, stores: s, page: p, storesCost, pageCost } of results) {
    console.log(
      `main page with ${SERVERS} servers, ${CHANNELS} channels and ${members} members, median of ${ROUNDS - (ROUNDS > 1 ? 1 : 0)}`,
    );
    console.log(`  ready → interactive main page   ${p.toFixed(1).padStart(8)} ms`);
    console.log(`  ready → stores filled alone     ${s.toFixed(1).padStart(8)} ms`);
    console.log(`  ratio                           ${(p / s).toFixed(2)}x`);
    console.log(`${RATE} presence and unread updates a second for ${SECONDS} s (main-thread time per update)`);
    console.log(`  with the main page              ${cost(pageCost)}`);
    console.log(`  stores alone                    ${cost(storesCost)}`);
    console.log(`  ratio                           ${(pageCost.perUpdateUs / storesCost.perUpdateUs).toFixed(2)}x`);
  }
  const [small, large] = results;
  console.log(`${large.members} members against ${small.members}, ratio`);
  console.log(`  ready → interactive main page   ${(large.page / small.page).toFixed(2)}x`);
  console.log(
    `  per update, with the main page  ${(large.pageCost.perUpdateUs / small.pageCost.perUpdateUs).toFixed(2)}x`,
  );
  console.log(
    `  per update, stores alone        ${(large.storesCost.perUpdateUs / small.storesCost.perUpdateUs).toFixed(2)}x`,
  );
} finally {
  await client.close();
  await service.stop();
}
