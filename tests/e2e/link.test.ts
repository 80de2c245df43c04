// The page's message connection on the real client: the page's WebSocket client,
// through the native relay, against the service stand-in on loopback.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { invokeFromPage, launchClient, type Client } from "./harness";
import {
  acceptFromLink,
  connectLink,
  highestSeq,
  installLinkClient,
  linkRecord,
  loginFromLink,
  sendFromLink,
  untilRecord,
  type LinkRecord,
} from "./link-page";

const RECONNECT_CAP_MS = 100;

let client: Client | undefined;
let service: RunningService | undefined;
afterEach(async () => {
  await client?.close();
  await service?.stop();
  client = undefined;
  service = undefined;
});

// `asServiceHost`: the client is built for the stand-in's host, so that its HTTP
// requests there are pinned (and its start-up probes record the certificate first);
// otherwise only the relay, which the page points at the host, meets it.
async function start(asServiceHost = false): Promise<{ page: Client["page"]; service: RunningService; host: string }> {
  const s = await startService({ demo: true, controlPort: null });
  const c = await launchClient(asServiceHost ? { env: { ZORVANE_SERVICE_HOST: `localhost:${s.port}` } } : {});
  service = s;
  client = c;
  await installLinkClient(c.page);
  return { page: c.page, service: s, host: `localhost:${s.port}` };
}

async function connectAsDemo(page: Client["page"], running: RunningService, host: string): Promise<void> {
  const token = running.control.issueToken("demo");
  await connectLink(page, { host, token, maxReconnectDelayMs: RECONNECT_CAP_MS });
  await untilRecord(page, "ready", (r) => r.frames.some((f) => f.type === "ready"));
}

const count = (rec: LinkRecord, type: string) => rec.frames.filter((f) => f.type === type).length;
const notes = (rec: LinkRecord) => rec.frames.filter((f) => f.type === "e2e_note").map((f) => f.payload.n);

describe("message connection", () => {
  it("authenticates through the relay, records the certificate on first contact and carries frames both ways", async () => {
    const { page, service, host } = await start();
    expect(await invokeFromPage(page, "get_cert_fingerprint", { host })).toEqual({ ok: true, value: null });

    await connectAsDemo(page, service, host);
    let rec = await linkRecord(page);
    expect(rec.states).toEqual(["connecting", "authenticating", "connected"]);
    expect(rec.certEvents).toEqual([{ host, fingerprint: service.fingerprint, status: "trusted_first_use" }]);
    const authOk = rec.frames.find((f) => f.type === "auth_ok")!;
    expect((authOk.payload.user as { username: string }).username).toBe("demo");
    const ready = rec.frames.find((f) => f.type === "ready")!.payload as { channels: { id: number; name: string }[] };
    expect(ready.channels.map((c) => c.name)).toEqual(expect.arrayContaining(["general", "random"]));
    expect(await invokeFromPage(page, "get_cert_fingerprint", { host })).toEqual({
      ok: true,
      value: service.fingerprint,
    });

    // The server saw exactly one auth, of a new session.
    const auths = service.control.frames().filter((f) => f.type === "auth");
    expect(auths.map((f) => (f.frame.payload as { last_seq: unknown }).last_seq)).toEqual([0]);

    // A sent frame reaches the server with the client's id and is acknowledged under it.
    const general = ready.channels.find((c) => c.name === "general")!.id;
    const id = await sendFromLink(page, {
      type: "chat_send",
      payload: { channel_id: general, content: "hello", reply_to: null, attachments: [] },
    });
    const sent = await service.control.waitForFrame("chat_send");
    expect(sent.frame).toMatchObject({ id, payload: { content: "hello" } });
    rec = await untilRecord(page, "the acknowledgement", (r) => r.frames.some((f) => f.type === "chat_send_ok") && r);
    expect(rec.frames.find((f) => f.type === "chat_send_ok")!.id).toBe(id);
  });

  it("signs in over the pinned HTTP service, and the relay then trusts the certificate it recorded", async (ctx) => {
    const { page, service, host } = await start(true);
    const login = await loginFromLink(page, host, "demo", service.demoPassword!);
    ctx.skip(
      !login.ok && /not available in this build/.test(login.value),
      `the shell's HTTP service is not wired in: ${login.value}`,
    );
    expect(login.ok).toBe(true);
    const token = (login.value as { token?: string }).token;
    expect(typeof token).toBe("string");
    expect(service.control.requests().map((r) => `${r.method} ${r.path}`)).toContain("POST /api/v1/auth/login");
    expect(await invokeFromPage(page, "get_cert_fingerprint", { host })).toEqual({
      ok: true,
      value: service.fingerprint,
    });

    await connectLink(page, { host, token: token!, maxReconnectDelayMs: RECONNECT_CAP_MS });
    const rec = await untilRecord(page, "ready", (r) => r.frames.some((f) => f.type === "ready") && r);
    expect(rec.certEvents).toEqual([{ host, fingerprint: service.fingerprint, status: "trusted" }]);
  });

  it("pins the service host under every spelling, and no other host on the page's word", async () => {
    const { page, service, host } = await start(true);
    const fetch = (url: string, extra = {}) =>
      invokeFromPage(page, "plugin:http|fetch", {
        requestId: Math.floor(Math.random() * 1e9),
        url,
        method: "GET",
        headers: {},
        body: null,
        bodyIsBase64: false,
        ...extra,
      });
    // The same host as the page's URL parser reads it (ⓛ is l): the service host's record, under its key.
    const circled = await fetch(`https://\u24dbocalhost:${service.port}/api/v1/health`);
    expect(circled).toMatchObject({ ok: true, value: { status: 200 } });
    // Another host the page marks pinned is neither pinned nor reached on loopback.
    const loopback = await fetch(`https://127.0.0.1:${service.port}/api/v1/health`, { pinned: true });
    expect(loopback.ok).toBe(false);
    expect(String(loopback.value)).toContain("is local, private or reserved");
    const store = JSON.parse(readFileSync(join(client!.home, ".local/share/com.zorvane.client/certs.json"), "utf8"));
    expect(store).toEqual({ [host]: service.fingerprint });
  });

  it.each([
    ["a close frame from the server", "close", false],
    ["a reset of the TCP connection, with the service repeating its replay", "reset", true],
  ] as const)(
    "after %s, reconnects, resumes from its last sequence number and gets what it missed once",
    async (_what, fault, repeatReplay) => {
      const { page, service, host } = await start();
      service.control.setDuplicateReplay(repeatReplay);
      await connectAsDemo(page, service, host);
      service.control.emit("e2e_note", { n: 1 }, ["demo"]);
      const before = await untilRecord(page, "the first note", (r) => notes(r).length === 1 && r);
      const seenSeq = highestSeq(before.raw);
      expect(seenSeq).toBeGreaterThan(0);

      const from = service.control.frames().length;
      expect(service.control.fault(fault)).toBe(1);
      // Sent while the client is away: only the replay can bring these.
      service.control.emit("e2e_note", { n: 2 }, ["demo"]);
      service.control.emit("e2e_note", { n: 3 }, ["demo"]);

      const auth = await service.control.waitForFrame("auth", { from });
      expect((auth.frame.payload as { last_seq: unknown }).last_seq).toBe(seenSeq);
      const rec = await untilRecord(page, "the reconnection", (r) => count(r, "ready") === 2 && r);
      expect(notes(rec)).toEqual([1, 2, 3]);
      expect(rec.states).toEqual([
        "connecting",
        "authenticating",
        "connected",
        "reconnecting",
        "connecting",
        "authenticating",
        "connected",
      ]);
      expect(rec.certEvents.map((e) => e.status)).toEqual(["trusted_first_use", "trusted"]);
      const [connection] = await service.control.waitForConnections(1, { authenticated: true });
      expect(connection.lastSeqAtAuth).toBe(seenSeq);
    },
  );

  it("drops a connection that stays silent for two ping periods and reconnects, resuming where it was", async () => {
    const { page, service, host } = await start();
    const token = service.control.issueToken("demo");
    await connectLink(page, { host, token, maxReconnectDelayMs: RECONNECT_CAP_MS, pingIntervalMs: 500 });
    await untilRecord(page, "ready", (r) => r.frames.some((f) => f.type === "ready"));
    // Pings are answered while the service reads: the connection stays.
    await new Promise((r) => setTimeout(r, 1500));
    expect((await linkRecord(page)).states.at(-1)).toBe("connected");
    service.control.emit("e2e_note", { n: 1 }, ["demo"]);
    const before = await untilRecord(page, "the first note", (r) => notes(r).length === 1 && r);

    const from = service.control.frames().length;
    // The service stops reading: no pong, nothing else, and no close either.
    expect(service.control.fault("stop-reading")).toBe(1);
    const auth = await service.control.waitForFrame("auth", { from });
    expect((auth.frame.payload as { last_seq: unknown }).last_seq).toBe(highestSeq(before.raw));
    const rec = await untilRecord(page, "the reconnection", (r) => count(r, "ready") === 2 && r);
    // The dropped connection's own "closed" may come after the new attempt has
    // started and announce "reconnecting" once more; the new "open" cancels it.
    const after = rec.states.slice(rec.states.indexOf("connected") + 1);
    expect(after[0]).toBe("reconnecting");
    expect(after).toContain("connecting");
    expect(after.slice(-2)).toEqual(["authenticating", "connected"]);
  });

  it("stops for good when the certificate store cannot be read, naming its file and no folder", async () => {
    const { page, service, host } = await start();
    const folder = join(client!.home, ".local/share/com.zorvane.client");
    // A folder where the file belongs cannot be read, nor set aside as damaged content.
    mkdirSync(join(folder, "certs.json"), { recursive: true });
    await connectLink(page, { host, token: service.control.issueToken("demo"), maxReconnectDelayMs: RECONNECT_CAP_MS });
    const rec = await untilRecord(page, "the store fault", (r) => r.errors.length > 0 && r);
    expect(rec.errors).toEqual([
      { kind: "cert-store", message: "failed to open certs store: certs.json is not a file" },
    ]);
    expect(rec.states.at(-1)).toBe("disconnected");
    // Many reconnection delays later it has not tried again.
    const attempts = rec.relayStates.length;
    await new Promise((r) => setTimeout(r, 15 * RECONNECT_CAP_MS));
    const later = await linkRecord(page);
    expect(later.relayStates).toHaveLength(attempts);
    expect(later.states.at(-1)).toBe("disconnected");
    expect(service.control.connections()).toEqual([]);
  });

  it("survives a restart of the service on the same port and gets what it missed once, its certificate still trusted", async () => {
    const { page, host } = await start();
    let running = service!;
    await connectAsDemo(page, running, host);
    running.control.emit("e2e_note", { n: 1 }, ["demo"]);
    const before = await untilRecord(page, "the first note", (r) => notes(r).length === 1 && r);
    const seenSeq = highestSeq(before.raw);
    expect(seenSeq).toBeGreaterThan(0);

    const kept = running.snapshot();
    await running.stop();
    // Nothing listens: the client keeps trying, and at least one attempt is refused.
    await untilRecord(page, "a refused attempt", (r) => r.states.filter((s) => s === "reconnecting").length >= 2);

    running = service = await startService({ resume: kept, port: running.port, controlPort: null });
    // Produced after the restart, before the client is back: only the replay can bring these.
    running.control.emit("e2e_note", { n: 2 }, ["demo"]);
    running.control.emit("e2e_note", { n: 3 }, ["demo"]);

    const auth = await running.control.waitForFrame("auth");
    expect((auth.frame.payload as { last_seq: unknown }).last_seq).toBe(seenSeq);
    const rec = await untilRecord(page, "the reconnection", (r) => count(r, "ready") === 2 && r);
    expect(notes(rec)).toEqual([1, 2, 3]);
    // What the relay delivered between the drop and the second auth_ok is the replay, each frame once.
    const texts = rec.raw.map((t) => JSON.parse(t) as { type: string; seq?: number; payload: { n?: number } });
    const secondAuthOk = texts.map((f) => f.type).lastIndexOf("auth_ok");
    const replayed = texts.slice(before.raw.length, secondAuthOk).filter((f) => f.seq !== undefined);
    expect(replayed.map((f) => [f.type, f.payload.n, f.seq])).toEqual([
      ["e2e_note", 2, seenSeq + 1],
      ["e2e_note", 3, seenSeq + 2],
    ]);
    expect(rec.states.at(-1)).toBe("connected");
    expect(rec.mismatches).toEqual([]);
    expect(rec.certEvents).toEqual([
      { host, fingerprint: kept.certificate.fingerprint, status: "trusted_first_use" },
      { host, fingerprint: kept.certificate.fingerprint, status: "trusted" },
    ]);
    const [connection] = await running.control.waitForConnections(1, { authenticated: true });
    expect(connection.lastSeqAtAuth).toBe(seenSeq);
    expect(await invokeFromPage(page, "get_cert_fingerprint", { host })).toEqual({
      ok: true,
      value: running.fingerprint,
    });
  });

  it.each([
    ["the service swaps its certificate", "swap"],
    ["the service restarts on the same port with a new certificate", "restart"],
  ] as const)("stops with the mismatch reported when %s, until the user accepts it", async (_what, change) => {
    const { page, host } = await start(true);
    let running = service!;
    const stored = running.fingerprint;
    await connectAsDemo(page, running, host);

    const framesBefore = running.control.frames().length;
    let current: string;
    if (change === "swap") {
      current = await running.control.swapCertificate();
      running.control.fault("close");
    } else {
      await running.stop();
      running = service = await startService({ demo: true, controlPort: null, port: running.port });
      current = running.fingerprint;
    }
    expect(current).not.toBe(stored);

    const rec = await untilRecord(page, "the mismatch", (r) => r.mismatches.length > 0 && r);
    expect(rec.mismatches).toEqual([
      {
        host,
        fingerprint: current,
        storedFingerprint: stored,
        status: "mismatch",
        message: expect.stringContaining(current),
      },
    ]);
    expect(rec.certEvents.at(-1)).toMatchObject({ host, fingerprint: current, status: "mismatch" });

    // Many reconnection delays later nothing more happened: no attempt, no "open", no auth.
    const attempts = rec.relayStates.filter((s) => s === "connecting").length;
    await new Promise((r) => setTimeout(r, 15 * RECONNECT_CAP_MS));
    const later = await linkRecord(page);
    expect(later.relayStates.filter((s) => s === "connecting").length).toBe(attempts);
    expect(later.relayStates.filter((s) => s === "open")).toHaveLength(1);
    expect(later.states.at(-1)).toBe("disconnected");
    const authsSince = running.control
      .frames()
      .slice(change === "swap" ? framesBefore : 0)
      .filter((f) => f.type === "auth");
    expect(authsSince).toEqual([]);
    expect(running.control.connections()).toEqual([]);
    expect(await invokeFromPage(page, "get_cert_fingerprint", { host })).toEqual({ ok: true, value: stored });
    // The REST side refuses the changed server too, before sending anything (the client's
    // start-up requests to its service host came before the change).
    const requestsBefore = running.control.requests().length;
    const login = await loginFromLink(page, host, "demo", running.demoPassword!);
    expect(login).toEqual({ ok: false, value: expect.stringMatching(/^certificate mismatch: [^]*Stored:\s+\S+/) });
    expect(String(login.value)).toContain(stored);
    expect(running.control.requests().slice(requestsBefore)).toEqual([]);

    // Accepting the new certificate stores it and lets the next connect through.
    await acceptFromLink(page, host, current);
    expect(await invokeFromPage(page, "get_cert_fingerprint", { host })).toEqual({ ok: true, value: current });
    await connectLink(page, { host, token: running.control.issueToken("demo"), maxReconnectDelayMs: RECONNECT_CAP_MS });
    await untilRecord(page, "ready after accepting", (r) => count(r, "ready") === 2 && r);
    expect((await linkRecord(page)).certEvents.at(-1)).toMatchObject({ fingerprint: current, status: "trusted" });
  });
});
