import { connect as tlsConnect, type PeerCertificate } from "node:tls";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import { remoteControl } from "./remote";
import { startService, type RunningService } from "./service";
import { GIF_API_KEY } from "./media";
import { DEFAULT_OVERSIZE } from "./socket-hub";
import { checkTotp, totpCode } from "./totp";
import { parseMultipartFile } from "./rest";
import { signWithMinisign } from "./updates";

let service: RunningService;

beforeAll(async () => {
  service = await startService({ demo: true, demoPassword: "demo-pass-1234" });
});
afterAll(() => service.stop());
beforeEach(() => {
  const c = service.control;
  c.setAck({});
  c.setAuth({});
  c.setHandshake("normal");
  c.setDuplicateReplay(false);
  c.clearCannedAnswers();
});

function fingerprintOf(cert: PeerCertificate): string {
  return cert.fingerprint256.toLowerCase();
}

interface Client {
  ws: WebSocket;
  seen: string[];
  /** Resolves with the next received frame (skipping those already read). */
  next(): Promise<Record<string, unknown>>;
  closed: Promise<{ code: number }>;
  send(frame: Record<string, unknown>): void;
  fingerprint: string;
}

async function openClient(port = service.port): Promise<Client> {
  const ws = new WebSocket(`wss://localhost:${port}/api/v1/ws`, { rejectUnauthorized: false });
  const seen: string[] = [];
  const waiting: ((text: string) => void)[] = [];
  let read = 0;
  ws.on("message", (data, isBinary) => {
    const text = isBinary ? "<binary>" : data.toString();
    seen.push(text);
    waiting.shift()?.(text);
  });
  const closed = new Promise<{ code: number }>((resolve) => ws.on("close", (code) => resolve({ code })));
  ws.on("error", () => undefined);
  await new Promise<void>((resolve, reject) => {
    ws.once("open", () => resolve());
    ws.once("error", reject);
  });
  const socket = (ws as unknown as { _socket: { getPeerCertificate(): PeerCertificate } })._socket;
  return {
    ws,
    seen,
    fingerprint: fingerprintOf(socket.getPeerCertificate()),
    next() {
      const index = read++;
      if (index < seen.length) return Promise.resolve(JSON.parse(seen[index]));
      return new Promise((resolve) =>
        waiting.push((text) => resolve(text === "<binary>" ? { binary: true } : JSON.parse(text))),
      );
    },
    closed,
    send: (frame) => ws.send(JSON.stringify(frame)),
  };
}

/** Authenticates and answers the frames replayed before `auth_ok`. */
async function signIn(client: Client, token: string, lastSeq = 0): Promise<Record<string, unknown>[]> {
  client.send({ type: "auth", payload: { token, last_seq: lastSeq }, id: "auth-1" });
  const replayed: Record<string, unknown>[] = [];
  for (;;) {
    const frame = await client.next();
    if (frame.type === "auth_ok") break;
    replayed.push(frame);
  }
  expect(await client.next()).toMatchObject({ type: "ready" });
  return replayed;
}

async function signedInClient(
  username = "demo",
  lastSeq = 0,
): Promise<{ client: Client; replayed: Record<string, unknown>[] }> {
  const client = await openClient();
  return { client, replayed: await signIn(client, service.control.issueToken(username), lastSeq) };
}

async function nextOfType(client: Client, type: string): Promise<Record<string, unknown>> {
  for (;;) {
    const frame = await client.next();
    if (frame.type === type) return frame;
  }
}

describe("WebSocket contract", () => {
  it("answers auth with auth_ok and ready over a certificate whose fingerprint the control reports", async () => {
    const client = await openClient();
    expect(client.fingerprint).toBe(service.control.fingerprint());
    expect(client.fingerprint).toMatch(/^([0-9a-f]{2}:){31}[0-9a-f]{2}$/);
    client.send({ type: "auth", payload: { token: service.control.issueToken("demo"), last_seq: 0 }, id: "a" });
    const ok = await client.next();
    // The service's name is its default server's, so the page shows one name wherever it reads it.
    expect(ok).toMatchObject({
      type: "auth_ok",
      payload: { user: { username: "demo" }, server_name: service.control.data.servers.get(1)!.name },
    });
    const ready = (await client.next()) as {
      type: string;
      payload: { channels: { name: string; server_id: number }[]; members: unknown[] };
    };
    expect(ready.type).toBe("ready");
    expect(ready.payload.channels.map((c) => c.name)).toEqual(
      expect.arrayContaining(["general", "random", "Lounge", "notes"]),
    );
    client.send({ type: "ping", payload: {} });
    expect(await client.next()).toEqual({ type: "pong", payload: {} });
    client.ws.close();
  });

  it("refuses a bad token with auth_error and closes", async () => {
    const client = await openClient();
    client.send({ type: "auth", payload: { token: "nope", last_seq: 0 }, id: "a" });
    expect(await client.next()).toEqual({ type: "auth_error", payload: { message: "Invalid or expired token" } });
    expect((await client.closed).code).toBe(4001);
  });

  it("acknowledges chat_send with its id, then replays what a client missed after last_seq", async () => {
    const { client } = await signedInClient();
    client.send({
      type: "chat_send",
      payload: { channel_id: 1, content: "hello", reply_to: null, attachments: [] },
      id: "corr-1",
    });
    const ack = await nextOfType(client, "chat_send_ok");
    expect(ack).toMatchObject({ id: "corr-1", payload: { message_id: expect.any(Number) } });
    const broadcast = await nextOfType(client, "chat_message");
    expect(broadcast).toMatchObject({
      payload: { id: (ack.payload as { message_id: number }).message_id, content: "hello" },
    });
    const seenSeq = broadcast.seq as number;
    client.ws.close();
    await client.closed;

    service.control.emit("typing", { channel_id: 1, user_id: 2 }, ["demo"]);
    const again = await signedInClient("demo", seenSeq - 1);
    expect(again.replayed.map((f) => f.type)).toEqual(["chat_message", "typing"]);
    expect(again.replayed[0]).toEqual(broadcast);
    expect(again.replayed[1].seq).toBe(seenSeq + 1);
    expect(service.control.connections().find((c) => c.authenticated)?.lastSeqAtAuth).toBe(seenSeq - 1);
    again.client.ws.close();
  });

  it("delays or drops acknowledgements on request", async () => {
    const { client } = await signedInClient();
    service.control.setAck({ drop: true });
    client.send({
      type: "chat_send",
      payload: { channel_id: 1, content: "lost ack", reply_to: null, attachments: [] },
      id: "c-drop",
    });
    await nextOfType(client, "chat_message");
    service.control.setAck({ delayMs: 150 });
    const sentAt = Date.now();
    client.send({
      type: "chat_send",
      payload: { channel_id: 1, content: "late ack", reply_to: null, attachments: [] },
      id: "c-late",
    });
    expect(await nextOfType(client, "chat_send_ok")).toMatchObject({ id: "c-late" });
    expect(Date.now() - sentAt).toBeGreaterThanOrEqual(140);
    expect(client.seen.some((t) => t.includes('"c-drop"'))).toBe(false);
    client.ws.close();
  });
});

describe("restart", () => {
  it("comes back on the same port with its certificate, users, sessions and replay log", async () => {
    const first = await startService({ demo: true, controlPort: null });
    let second: RunningService | undefined;
    try {
      first.control.addUser("erin", "erin-password");
      const token = first.control.issueToken("demo");
      const client = await openClient(first.port);
      await signIn(client, token);
      first.control.emit("note", { n: 1 }, ["demo"]);
      const seenSeq = (await nextOfType(client, "note")).seq as number;

      const kept = first.snapshot();
      await first.stop();
      expect((await client.closed).code).toBe(1006);
      await expect(openClient(first.port)).rejects.toMatchObject({ code: "ECONNREFUSED" });

      second = await startService({ resume: kept, port: first.port, controlPort: null });
      expect(second).toMatchObject({
        port: first.port,
        fingerprint: first.fingerprint,
        demoPassword: first.demoPassword,
      });
      // Produced after the restart, before the client is back: only the replay brings them.
      second.control.emit("note", { n: 2 }, ["demo"]);
      second.control.emit("note", { n: 3 }, ["demo"]);

      const again = await openClient(first.port);
      expect(again.fingerprint).toBe(first.fingerprint);
      const replayed = await signIn(again, token, seenSeq);
      expect(replayed.map((f) => [(f.payload as { n: number }).n, f.seq])).toEqual([
        [2, seenSeq + 1],
        [3, seenSeq + 2],
      ]);
      expect(second.control.data.findUser("erin")).toBeDefined();
      again.ws.close();
    } finally {
      await second?.stop();
      await first.stop();
    }
  });
});

describe("faults", () => {
  it.each([
    ["binary", (f: Record<string, unknown>) => expect(f).toEqual({ binary: true })],
    ["oversize", (f: Record<string, unknown>) => expect(JSON.stringify(f).length).toBe(DEFAULT_OVERSIZE)],
  ] as const)("sends a %s frame", async (kind, check) => {
    const { client } = await signedInClient();
    const id = service.control.connections().at(-1)!.id;
    expect(service.control.fault(kind, { connection: id })).toBe(1);
    check(await client.next());
    client.ws.close();
  });

  it("closes with a close frame, or resets the TCP connection", async () => {
    const first = await signedInClient();
    service.control.fault("close", {
      connection: service.control.connections().at(-1)!.id,
      code: 1012,
      reason: "restart",
    });
    expect((await first.client.closed).code).toBe(1012);

    const second = await signedInClient();
    // The WebSocket layer reports only 1006; the socket under it tells a reset from an end.
    const socket = (second.client.ws as unknown as { _socket: NodeJS.EventEmitter })._socket;
    const error = new Promise<Error>((resolve) => socket.once("error", resolve));
    service.control.fault("reset", { connection: service.control.connections().at(-1)!.id });
    expect((await error).message).toMatch(/ECONNRESET/);
    expect((await second.client.closed).code).toBe(1006);
  });

  it("stops reading so a client's writes back up, and catches up when resumed", async () => {
    const { client } = await signedInClient();
    const id = service.control.connections().at(-1)!.id;
    const from = service.control.frames().length;
    service.control.fault("stop-reading", { connection: id });
    const filler = "x".repeat(64 * 1024);
    for (let i = 0; i < 200; i++)
      client.send({ type: "typing_start", payload: { channel_id: 1, filler }, id: `t${i}` });
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(client.ws.bufferedAmount).toBeGreaterThan(0);
    expect(service.control.frames().length - from).toBeLessThan(200);
    service.control.fault("resume-reading", { connection: id });
    await service.control.waitForFrame("typing_start", { from: from + 199 });
    client.ws.close();
  });

  it("holds TCP without a TLS handshake, and serves a swapped certificate to later handshakes", async () => {
    service.control.setHandshake("hang-tcp");
    const socket = tlsConnect({ host: "127.0.0.1", port: service.port, rejectUnauthorized: false });
    socket.on("error", () => undefined);
    const outcome = await Promise.race([
      new Promise((resolve) => socket.once("secureConnect", () => resolve("handshake"))),
      new Promise((resolve) => setTimeout(() => resolve("held"), 300)),
    ]);
    expect(outcome).toBe("held");
    socket.destroy();
    service.control.setHandshake("normal");

    const before = service.control.fingerprint();
    const after = await service.control.swapCertificate();
    expect(after).not.toBe(before);
    const client = await openClient();
    expect(client.fingerprint).toBe(after);
    client.ws.close();
  });
});

describe("REST", () => {
  async function call(method: string, path: string, body?: unknown, token?: string) {
    const socket = await import("node:https");
    return new Promise<{ status: number; body: unknown }>((resolve, reject) => {
      const request = socket.request(
        {
          host: "localhost",
          port: service.port,
          method,
          path,
          rejectUnauthorized: false,
          headers: {
            ...(token ? { Authorization: `Bearer ${token}` } : {}),
            ...(body === undefined ? {} : { "Content-Length": Buffer.byteLength(JSON.stringify(body)) }),
          },
        },
        (response) => {
          let text = "";
          response.on("data", (chunk) => (text += chunk));
          response.on("end", () =>
            resolve({ status: response.statusCode ?? 0, body: text ? JSON.parse(text) : undefined }),
          );
        },
      );
      request.on("error", reject);
      request.end(body === undefined ? undefined : JSON.stringify(body));
    });
  }

  it("pages long history both ways, pins, keeps invites and takes uploads", async () => {
    const c = service.control;
    const channel = c.data.addChannel(1, "long", "text", "Text");
    c.data.memberships.get(1)?.add(c.data.findUser("demo")!.id);
    const newest = c.seedMessages(channel.id, 250, ["demo", "alice"]);
    const token = c.issueToken("demo");
    const page = async (q: string) =>
      (await call("GET", `/api/v1/channels/${channel.id}/messages${q}`, undefined, token)).body as {
        messages: { id: number }[];
        has_more: boolean;
      };
    const latest = await page("?limit=100");
    expect([latest.messages[0].id, latest.messages.length, latest.has_more]).toEqual([newest, 100, true]);
    const older = await page(`?before=${newest - 199}&limit=100`);
    expect([older.messages[0].id, older.messages.length, older.has_more]).toEqual([newest - 200, 50, false]);
    const after = await page(`?after=${newest - 10}&limit=4`);
    expect([after.messages.map((m) => m.id), after.has_more]).toEqual([
      [newest - 9, newest - 8, newest - 7, newest - 6],
      true,
    ]);

    expect((await call("POST", `/api/v1/channels/${channel.id}/pins/${newest}`, undefined, token)).status).toBe(204);
    const pins = (await call("GET", `/api/v1/channels/${channel.id}/pins`, undefined, token)).body as {
      messages: { id: number }[];
    };
    expect(pins.messages.map((m) => m.id)).toEqual([newest]);
    expect((await call("POST", `/api/v1/channels/${channel.id}/pins/999999`, undefined, token)).status).toBe(404);

    const invite = (await call("POST", "/api/v1/invites", { server_id: 1 }, token)).body as {
      code: string;
      created_by: { username: string };
    };
    expect(invite.created_by.username).toBe("demo");
    expect(
      ((await call("GET", "/api/v1/invites?server_id=1", undefined, token)).body as unknown[]).length,
    ).toBeGreaterThan(0);
    expect((await call("DELETE", `/api/v1/invites/${invite.code}`, undefined, token)).status).toBe(204);

    const body = Buffer.from(
      '--b1\r\nContent-Disposition: form-data; name="file"; filename="a.png"\r\nContent-Type: image/png\r\n\r\n\x89PNG\r\n--b1--\r\n',
      "latin1",
    );
    expect(parseMultipartFile(body, "multipart/form-data; boundary=b1", "file")).toMatchObject({
      filename: "a.png",
      mime: "image/png",
      bytes: Buffer.from("\x89PNG", "latin1"),
    });
    expect(parseMultipartFile(body, "multipart/form-data; boundary=b1", "other")).toBeNull();
  });

  it("browses and joins servers, edits one, manages its roles and hands it over", async () => {
    const c = service.control;
    const owner = c.data.addUser(`owner${Date.now()}`, "password1");
    const guest = c.data.addUser(`guest${Date.now()}`, "password1");
    const club = c.data.addServer("Chess club", owner.id, "Openings");
    const hidden = c.data.addServer("Hidden den", owner.id);
    hidden.is_public = 0;
    const ownerToken = c.issueToken(owner.username);
    const guestToken = c.issueToken(guest.username);
    const v1 = "/api/v1";

    const browse = (await call("GET", `${v1}/servers/browse?q=chess`, undefined, guestToken)).body as {
      id: number;
      is_member: boolean;
    }[];
    expect(browse.map((s) => [s.id, s.is_member])).toEqual([[club.id, false]]);
    expect((await call("POST", `${v1}/servers/${hidden.id}/join`, undefined, guestToken)).status).toBe(404);
    expect((await call("POST", `${v1}/servers/${club.id}/join`, undefined, guestToken)).body).toMatchObject({
      id: club.id,
    });
    const invite = c.data.addInvite(hidden.id, owner.id);
    expect((await call("POST", `${v1}/invites/${invite.code}/redeem`, undefined, guestToken)).body).toMatchObject({
      server: { id: hidden.id },
    });
    expect((await call("POST", `${v1}/invites/nope/redeem`, undefined, guestToken)).status).toBe(404);
    // Some services answer only the id of the server joined.
    c.answerInvitesWithIdOnly(true);
    const another = c.data.addInvite(club.id, owner.id);
    expect((await call("POST", `${v1}/invites/${another.code}/redeem`, undefined, guestToken)).body).toEqual({
      server_id: club.id,
    });
    c.answerInvitesWithIdOnly(false);

    expect((await call("PATCH", `${v1}/servers/${club.id}`, { name: "X" }, guestToken)).status).toBe(403);
    expect((await call("PATCH", `${v1}/servers/${club.id}`, { name: "X" }, ownerToken)).status).toBe(400);
    expect(
      (await call("PATCH", `${v1}/servers/${club.id}`, { name: " Chess ", is_public: false }, ownerToken)).body,
    ).toMatchObject({ name: "Chess", description: "Openings", is_public: 0 });

    const role = (await call("POST", `${v1}/servers/${club.id}/roles`, { name: "Coach", position: 50 }, ownerToken))
      .body as { id: number; position: number };
    expect(role.position).toBe(50);
    expect(
      (await call("PATCH", `${v1}/servers/${club.id}/roles/${role.id}`, { color: "#abcdef" }, ownerToken)).body,
    ).toMatchObject({ name: "Coach", color: "#abcdef" });
    expect(
      (await call("PATCH", `${v1}/servers/${club.id}/members/${guest.id}`, { role_id: role.id }, ownerToken)).status,
    ).toBe(204);
    const members = (await call("GET", `${v1}/servers/${club.id}/members`, undefined, ownerToken)).body as {
      id: number;
      role: string;
    }[];
    expect(members.find((m) => m.id === guest.id)?.role).toBe("Coach");
    const everyone = c.data.rolesOf(club.id).find((r) => r.is_default)!;
    expect((await call("DELETE", `${v1}/servers/${club.id}/roles/${everyone.id}`, undefined, ownerToken)).status).toBe(
      400,
    );
    expect((await call("DELETE", `${v1}/servers/${club.id}/roles/${role.id}`, undefined, ownerToken)).status).toBe(204);

    const transfer = `${v1}/servers/${club.id}/transfer-ownership`;
    expect((await call("POST", transfer, { new_owner_user_id: guest.id }, guestToken)).status).toBe(403);
    expect((await call("POST", transfer, { new_owner_user_id: guest.id }, ownerToken)).body).toMatchObject({
      owner_user_id: guest.id,
    });
  });

  it("kicks, bans and unbans through the administration API, for the owner of a server the target is in", async () => {
    const c = service.control;
    const owner = c.data.addUser(`mod${Date.now()}`, "password1");
    const target = c.data.addUser(`kid${Date.now()}`, "password1");
    const stranger = c.data.addUser(`far${Date.now()}`, "password1");
    const club = c.data.addServer("Mod club", owner.id);
    c.data.memberships.get(club.id)!.add(target.id);
    const ownerToken = c.issueToken(owner.username);
    const targetToken = c.issueToken(target.username);
    const admin = "/admin/api";
    // The invented per-server routes are gone.
    expect((await call("PUT", `/api/v1/servers/${club.id}/bans/${target.id}`, undefined, ownerToken)).status).toBe(404);
    expect(
      (await call("DELETE", `${admin}/users/${target.id}/sessions`, undefined, c.issueToken(stranger.username))).status,
    ).toBe(403);

    expect(
      (await call("PATCH", `${admin}/users/${target.id}`, { banned: true, ban_reason: "" }, ownerToken)).status,
    ).toBe(204);
    expect((await call("GET", "/api/v1/users/me", undefined, targetToken)).status).toBe(401);
    expect((await call("PATCH", `${admin}/users/${target.id}`, { banned: false }, ownerToken)).status).toBe(204);
    expect(c.data.users.get(target.id)!.banned).toBe(false);

    const fresh = c.issueToken(target.username);
    expect((await call("DELETE", `${admin}/users/${target.id}/sessions`, undefined, ownerToken)).status).toBe(204);
    expect((await call("GET", "/api/v1/users/me", undefined, fresh)).status).toBe(401);
    expect(c.data.isMember(club.id, target.id)).toBe(true);
  });

  it("lets a server's owner create, change, move and delete its channels, and no one else", async () => {
    const c = service.control;
    const demo = c.issueToken("demo");
    const alice = c.issueToken("alice");
    const created = await call(
      "POST",
      "/api/v1/servers/1/channels",
      { name: " news ", type: "announcement", category: "Text" },
      demo,
    );
    expect(created.body).toMatchObject({ name: "news", type: "announcement", category: "Text", server_id: 1 });
    const id = (created.body as { id: number }).id;
    for (const [method, path, body, token, status] of [
      ["POST", "/api/v1/servers/1/channels", { name: "x" }, alice, 403],
      ["POST", "/api/v1/servers/1/channels", { name: "   " }, demo, 400],
      ["POST", "/api/v1/servers/1/channels", { name: "x", type: "dm" }, demo, 400],
      ["PATCH", `/api/v1/servers/1/channels/${id}`, { position: 0 }, alice, 403],
      ["PATCH", `/api/v1/servers/1/channels/${id}`, { position: -1 }, demo, 400],
      ["PATCH", `/api/v1/servers/1/channels/${id}`, { position: 0, name: "headlines" }, demo, 200],
      ["PATCH", "/api/v1/servers/1/channels/999999", { position: 0 }, demo, 404],
      ["DELETE", `/api/v1/servers/1/channels/${id}`, undefined, alice, 403],
      ["DELETE", `/api/v1/servers/1/channels/${id}`, undefined, demo, 204],
      ["DELETE", `/api/v1/servers/1/channels/${id}`, undefined, demo, 404],
    ] as const) {
      expect([method, path, (await call(method, path, body, token)).status]).toEqual([method, path, status]);
    }
    expect(c.data.channels.has(id)).toBe(false);
  });

  it("opens, lists and closes direct conversations, and only their two users see them", async () => {
    const c = service.control;
    const demo = c.issueToken("demo");
    const alice = c.data.findUser("alice")!;
    const opened = (await call("POST", "/api/v1/dms", { recipient_id: alice.id }, demo)).body as {
      channel_id: number;
      recipient: { username: string };
    };
    expect(opened.recipient.username).toBe("alice");
    const again = (await call("POST", "/api/v1/dms", { recipient_id: alice.id }, demo)).body as { channel_id: number };
    expect(again.channel_id).toBe(opened.channel_id);
    expect(((await call("GET", "/api/v1/dms", undefined, demo)).body as unknown[]).length).toBe(1);
    expect(c.data.canSee(opened.channel_id, alice.id)).toBe(true);
    c.addUser("mallory", "mallory-password");
    expect(c.data.canSee(opened.channel_id, c.data.findUser("mallory")!.id)).toBe(false);
    expect((await call("POST", "/api/v1/dms", { recipient_id: 999999 }, demo)).status).toBe(400);
    expect((await call("DELETE", `/api/v1/dms/${opened.channel_id}`, undefined, demo)).status).toBe(204);
    expect((await call("DELETE", `/api/v1/dms/${opened.channel_id}`, undefined, demo)).status).toBe(404);
    expect((await call("GET", "/api/v1/dms", undefined, demo)).body).toEqual([]);
  });

  it("signs in with a second factor, registers, and records what it received", async () => {
    service.control.addUser("carol", "carol-password", { totpSecret: "JBSWY3DPEHPK3PXP" });
    const first = await call("POST", "/api/v1/auth/login", { username: "carol", password: "carol-password" });
    expect(first.body).toEqual({ requires_2fa: true, partial_token: expect.any(String) });
    const partial = (first.body as { partial_token: string }).partial_token;
    expect((await call("POST", "/api/v1/auth/verify-totp", { code: "000000" }, partial)).status).toBe(401);
    const code = service.control.totpCode("carol");
    const verified = await call("POST", "/api/v1/auth/verify-totp", { code }, partial);
    expect(verified.body).toEqual({ token: expect.any(String) });
    const token = (verified.body as { token: string }).token;
    expect((await call("GET", "/api/v1/users/me", undefined, token)).body).toMatchObject({
      username: "carol",
      totp_enabled: true,
    });

    expect((await call("POST", "/api/v1/auth/login", { username: "carol", password: "wrong" })).status).toBe(401);
    const register = (invite: string) =>
      call("POST", "/api/v1/auth/register", { username: "dave", password: "dave-password", invite_code: invite });
    expect((await register("")).body).toMatchObject({ error: "INVITE_REQUIRED" });
    expect((await register("NOPE")).body).toMatchObject({ error: "INVALID_INVITE" });
    service.control.addInvite("ONCE", 1);
    expect((await register("ONCE")).body).toEqual({ token: expect.any(String) });
    expect((await register("ONCE")).status).toBe(409);
    expect((await call("GET", "/api/v1/servers")).status).toBe(401);
    expect((await call("GET", "/api/v1/client-update/windows-x86_64/1.1.9")).status).toBe(204);

    const recorded = service.control.requests().filter((r) => r.path === "/api/v1/auth/verify-totp");
    expect(recorded.at(-1)).toMatchObject({
      method: "POST",
      body: { code },
      headers: { authorization: `Bearer ${partial}` },
    });
  });

  it("manages the account: name, password, two-factor enrolment with real codes, deletion", async () => {
    service.control.addUser("erin", "erin-password");
    const token = service.control.issueToken("erin");
    const as = (method: string, path: string, body?: unknown) => call(method, `/api/v1${path}`, body, token);
    expect((await as("PATCH", "/users/me", { username: "x" })).status).toBe(400);
    expect((await as("PATCH", "/users/me", { username: "erin2" })).body).toEqual({ username: "erin2" });
    expect(
      (await as("PUT", "/users/me/password", { current_password: "wrong", new_password: "long-enough" })).status,
    ).toBe(403);
    expect(
      (await as("PUT", "/users/me/password", { current_password: "erin-password", new_password: "erin-new-pw" }))
        .status,
    ).toBe(204);

    expect((await as("POST", "/users/me/totp/enable", { password: "erin-password" })).status).toBe(403);
    const enrol = (await as("POST", "/users/me/totp/enable", { password: "erin-new-pw" })).body as {
      qr_uri: string;
      backup_codes: string[];
    };
    const secret = /secret=([A-Z2-7]+)/.exec(enrol.qr_uri)![1];
    expect(enrol.backup_codes).toHaveLength(8);
    expect((await as("POST", "/users/me/totp/confirm", { password: "erin-new-pw", code: "000000" })).status).toBe(400);
    expect(
      (await as("POST", "/users/me/totp/confirm", { password: "erin-new-pw", code: totpCode(secret) })).status,
    ).toBe(204);
    expect(service.control.totpSecret("erin2")).toBe(secret);
    const login = (await call("POST", "/api/v1/auth/login", { username: "erin2", password: "erin-new-pw" })).body as {
      partial_token: string;
    };
    expect(
      (await call("POST", "/api/v1/auth/verify-totp", { code: enrol.backup_codes[0] }, login.partial_token)).status,
    ).toBe(200);

    service.control.requireTotp(true);
    const refused = await as("DELETE", "/users/me/totp", { password: "erin-new-pw" });
    expect(refused, JSON.stringify(refused)).toMatchObject({ status: 403, body: { error: "TOTP_REQUIRED" } });
    service.control.requireTotp(false);
    expect((await as("DELETE", "/users/me/totp", { password: "erin-new-pw" })).status).toBe(204);
    expect((await as("DELETE", "/auth/account", { password: "erin-new-pw" })).status).toBe(204);
    expect((await as("GET", "/users/me")).status).toBe(401);
  });

  it("computes RFC 6238 codes", () => {
    const secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"; // "12345678901234567890"
    expect(totpCode(secret, 59_000)).toBe("287082");
    expect(totpCode(secret, 1111111109_000)).toBe("081804");
    expect(checkTotp(secret, "287082", 59_000 + 30_000)).toBe(true);
    expect(checkTotp(secret, "287082", 59_000 + 90_000)).toBe(false);
  });

  it("is scriptable over the HTTP control port", async () => {
    const remote = remoteControl(service.controlPort!);
    expect(await remote.fingerprint()).toBe(service.control.fingerprint());
    await remote.cannedAnswer({
      method: "GET",
      path: "/api/v1/health",
      status: 503,
      body: { error: "DOWN", message: "maintenance" },
      times: 1,
    });
    expect(await call("GET", "/api/v1/health")).toEqual({
      status: 503,
      body: { error: "DOWN", message: "maintenance" },
    });
    expect((await call("GET", "/api/v1/health")).body).toMatchObject({
      version: expect.any(String),
      online_users: expect.any(Number),
    });
    await expect(remote.issueToken("nobody")).rejects.toThrow(/no user nobody/);
  });

  it("holds a path's answers until released, then answers them from the state at that moment", async () => {
    const remote = remoteControl(service.controlPort!);
    const login = { method: "POST", path: "/api/v1/auth/login" };
    await remote.holdAnswers(login);
    const late = call("POST", "/api/v1/auth/login", { username: "nobody-yet", password: "later-password-1" });
    for (const end = Date.now() + 10_000; (await remote.heldRequests(login)) === 0;) {
      if (Date.now() > end) throw new Error("the login was never held");
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    // Another path is not held.
    expect((await call("GET", "/api/v1/health")).status).toBe(200);
    service.control.addUser("nobody-yet", "later-password-1");
    expect(await remote.releaseAnswers(login)).toBe(1);
    expect((await late).body).toMatchObject({ token: expect.any(String) });
    expect(await remote.heldRequests(login)).toBe(0);
    // Released: the next one is answered at once.
    expect((await call("POST", "/api/v1/auth/login", { username: "nobody-yet", password: "wrong" })).status).toBe(401);
  });

  it("offers an update: the release, and its package in chunks with a minisign signature", async () => {
    const https = await import("node:https");
    const download = (path: string) =>
      new Promise<{ status: number; chunks: number; bytes: Buffer }>((resolve, reject) => {
        https
          .get({ host: "localhost", port: service.port, path, rejectUnauthorized: false }, (response) => {
            const parts: Buffer[] = [];
            response.on("data", (chunk: Buffer) => parts.push(chunk));
            response.on("end", () =>
              resolve({ status: response.statusCode ?? 0, chunks: parts.length, bytes: Buffer.concat(parts) }),
            );
          })
          .on("error", reject);
      });
    const bytes = Buffer.from("a package of twenty-nine bytes");
    const path = service.control.offerPackage("client v2", {
      base64: bytes.toString("base64"),
      chunkSize: 10,
      delayMs: 20,
    });
    expect(path).toBe("/downloads/client%20v2");
    const signature = signWithMinisign(bytes, { trustedComment: "release 9.0.0" });
    const file = Buffer.from(signature, "base64").toString("utf8").split("\n");
    expect(file[0]).toMatch(/^untrusted comment: /);
    expect(file[1]).toMatch(/^RU/); // "ED": the prehashed form
    expect(file[2]).toBe("trusted comment: release 9.0.0");
    service.control.offerUpdate({ version: "9.0.0", url: `https://localhost:${service.port}${path}`, signature });
    expect((await call("GET", "/api/v1/client-update/linux-x86_64/1.1.9")).body).toEqual({
      version: "9.0.0",
      url: `https://localhost:${service.port}${path}`,
      signature,
    });
    const got = await download(path);
    expect(got.status).toBe(200);
    expect(got.bytes.equals(bytes)).toBe(true);
    expect(got.chunks).toBe(3);
    expect((await download("/downloads/missing")).status).toBe(404);
    service.control.offerUpdate(null);
    expect((await call("GET", "/api/v1/client-update/linux-x86_64/1.1.9")).status).toBe(204);
  });
});

describe("chat content pages", () => {
  async function get(path: string): Promise<{ status: number; type: string; body: Buffer }> {
    const https = await import("node:https");
    return new Promise((resolve, reject) => {
      https
        .get({ host: "localhost", port: service.port, path, rejectUnauthorized: false }, (response) => {
          const chunks: Buffer[] = [];
          response.on("data", (c: Buffer) => chunks.push(c));
          response.on("end", () =>
            resolve({
              status: response.statusCode ?? 0,
              type: String(response.headers["content-type"]),
              body: Buffer.concat(chunks),
            }),
          );
        })
        .on("error", reject);
    });
  }

  it("answers the GIF search with its key only, with media on the same host", async () => {
    expect((await get("/gif/v2/featured?key=wrong&limit=20")).status).toBe(401);
    const found = await get(`/gif/v2/search?q=ca&key=${GIF_API_KEY}&limit=20&media_filter=gif,tinygif`);
    const results = (
      JSON.parse(found.body.toString()) as { results: { title: string; media_formats: { gif: { url: string } } }[] }
    ).results;
    expect(results.map((r) => r.title)).toEqual(["cat"]);
    const gif = await get(new URL(results[0].media_formats.gif.url).pathname);
    expect([gif.type, gif.body.subarray(0, 6).toString(), gif.body.at(-1)]).toEqual(["image/gif", "GIF89a", 0x3b]);
  });

  it("serves Open Graph pages and images", async () => {
    const page = await get("/og/article");
    expect(page.type).toBe("text/html; charset=utf-8");
    expect(page.body.toString()).toContain('property="og:title"');
    const image = await get("/media/lighthouse.png");
    expect([image.type, image.body.subarray(1, 4).toString()]).toEqual(["image/png", "PNG"]);
  });

  it("seeds messages with pictures that arrive only after their delay", async () => {
    const c = service.control;
    const channel = c.data.addChannel(1, "pictures", "text", "Text");
    const picture = (n: number) => [
      { id: n, url: `/uploads/delayed/150/p${n}.png`, filename: "p.png", mime: "image/png" },
    ];
    c.seedMessages(channel.id, 4, ["alice"], "Picture {n}", (n) => (n % 2 === 0 ? picture(n) : []));
    const seeded = c.data.messagesIn(channel.id);
    expect(seeded.map((m) => [m.content, m.attachments])).toEqual([
      ["Picture 1", []],
      ["Picture 2", picture(2)],
      ["Picture 3", []],
      ["Picture 4", picture(4)],
    ]);
    const started = Date.now();
    const late = await get("/uploads/delayed/150/p2.png");
    expect(Date.now() - started).toBeGreaterThanOrEqual(140);
    expect([late.status, late.type, late.body.subarray(1, 4).toString()]).toEqual([200, "image/png", "PNG"]);
  });
});
