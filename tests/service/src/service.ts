// Starts the stand-in: https and ws on loopback with a fresh self-signed certificate,
// plus a control surface for tests (in process, and over HTTP on its own port).
import { randomBytes } from "node:crypto";
import { createServer as createHttpServer, type IncomingMessage, type Server as HttpServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { createServer as createTcpServer, type Server as TcpServer, type Socket } from "node:net";
import type { Duplex } from "node:stream";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { fingerprintOf, makeCertificate, type Certificate } from "./certificate";
import { addDemoData, ServiceData } from "./data";
import { ReplayLog } from "./replay-log";
import { serveMedia } from "./media";
import type { MediaServer } from "./media/server";
import { VoicePresence } from "./voice";
import { forwardRequest, forwardUpgrade, isMediaPath } from "./voice-forward";
import { RestApi, type CannedAnswer, type HeldPath, type Release, type RequestRecord } from "./rest";
import { Sessions } from "./sessions";
import { totpCode } from "./totp";
import {
  SocketHub,
  type AckMode,
  type AuthMode,
  type ConnectionInfo,
  type FaultKind,
  type FaultOptions,
  type FrameRecord,
} from "./socket-hub";
import { DOWNLOADS, type UpdatePackage } from "./updates";

const LOOPBACK = new Set(["127.0.0.1", "::1", "localhost"]);

export interface ServiceOptions {
  /** 0 picks a free port. */
  port?: number;
  /** A loopback address; "localhost" listens on 127.0.0.1 and, when present, ::1. */
  host?: string;
  /** Port of the HTTP control endpoint; 0 picks one, null turns it off. */
  controlPort?: number | null;
  demo?: boolean;
  /** The demo user's password; a random one when absent. */
  demoPassword?: string;
  authTimeoutMs?: number;
  /**
   * A folder that keeps the certificate and the demo password across runs (for
   * `make run`, so a client that trusted the certificate and saved the password
   * signs in again next time).
   */
  stateDir?: string;
  /**
   * The media server whose tokens `voice_join` answers with and which the service
   * forwards under /livekit; without one, voice requests answer VOICE_ERROR. The
   * caller starts and stops it.
   */
  media?: MediaServer;
  /** Carry on from a stopped service's `snapshot()`, as a restarted service would; `demo` is then ignored. */
  resume?: ServiceState;
}

/**
 * What a real service keeps across a restart: its certificate, its records and users,
 * its sessions and each user's replay log with its sequence numbers. The live objects,
 * not a copy: stop the service before resuming from them.
 */
export interface ServiceState {
  readonly certificate: Certificate;
  readonly data: ServiceData;
  readonly sessions: Sessions;
  readonly replay: ReplayLog;
  readonly demoPassword: string | null;
}

export type HandshakeMode = "normal" | "hang-tcp" | "hang-upgrade";

export interface ServiceControl {
  readonly data: ServiceData;
  fingerprint(): string;
  /**
   * Serves a new certificate to every later TLS handshake, as a restarted server would (no
   * connection or session ticket of the old one left); answers its fingerprint.
   */
  swapCertificate(): Promise<string>;
  addUser(
    username: string,
    password: string,
    options?: { totpSecret?: string | null },
  ): { id: number; username: string };
  /** The user's confirmed TOTP secret (Base32), or null. */
  totpSecret(username: string): string | null;
  /** The code an authenticator app shows now for the user. */
  totpCode(username: string): string;
  /** An invite code to the server (the default one when absent). */
  addInvite(code: string, uses?: number | null, serverId?: number): void;
  /** A server owned by the named user, who alone is its member; answers its id. */
  addServer(name: string, owner: string): number;
  /** Whether redeeming an invite answers only {server_id} instead of the server record. */
  answerInvitesWithIdOnly(on: boolean): void;
  requireTotp(on: boolean): void;
  /** Sends force_disconnect {reason} to the user's connections and closes them. */
  forceDisconnect(username: string, reason: string): void;
  /** Sends auth_error {message} to the user's connections and closes them. */
  authError(username: string, message: string): void;
  issueToken(username: string): string;
  /** Ends every session of the user; its sockets close with 4001. */
  revokeTokens(username: string): void;
  setBanned(username: string, banned: boolean): void;
  /**
   * Adds `count` messages to the channel by the named users in turn; answers the newest id.
   * `attachmentsOf` gives the attachments of message n (counted from 1, as {n} in the pattern).
   */
  seedMessages(
    channelId: number,
    count: number,
    usernames: string[],
    contentPattern?: string,
    attachmentsOf?: (n: number) => unknown[],
  ): number;
  connections(): ConnectionInfo[];
  waitForConnections(
    count: number,
    options?: { authenticated?: boolean; timeoutMs?: number },
  ): Promise<ConnectionInfo[]>;
  /** The first received frame of this type at or after the index in `frames()`. */
  waitForFrame(type: string, options?: { from?: number; timeoutMs?: number }): Promise<FrameRecord>;
  /** A sequenced frame to the named users (all users when absent). */
  emit(type: string, payload: unknown, usernames?: string[]): void;
  sendRaw(text: string, connection?: number): number;
  fault(kind: FaultKind, options?: FaultOptions): number;
  setHandshake(mode: HandshakeMode): void;
  setAck(mode: AckMode): void;
  setAuth(mode: AuthMode): void;
  setDuplicateReplay(on: boolean): void;
  offerUpdate(release: Release | null): void;
  /** Serves the package at /downloads/<name> (null removes it); answers its path. */
  offerPackage(name: string, pkg: UpdatePackage | null): string;
  /** Whether `voice_token` carries the media server's direct URL (on by default); off sends clients through /livekit. */
  offerDirectMediaUrl(on: boolean): void;
  /** The requests forwarded under /livekit to the media server, oldest first. */
  mediaForwards(): MediaForward[];
  cannedAnswer(answer: CannedAnswer): void;
  clearCannedAnswers(): void;
  /** Holds every later request of the path unanswered (an answer the network is slow to bring). */
  holdAnswers(held: HeldPath): void;
  /** How many requests of the path are held now. */
  heldRequests(held: HeldPath): number;
  /** Stops holding the path and answers what it held, the usual way at this moment; answers how many. */
  releaseAnswers(held: HeldPath): number;
  requests(): RequestRecord[];
  frames(): FrameRecord[];
  clearRecords(): void;
}

export interface MediaForward {
  kind: "upgrade" | "request";
  /** The path as it reached the service, /livekit prefix included, without the query (it holds the token). */
  path: string;
}

export interface RunningService {
  port: number;
  controlPort: number | null;
  fingerprint: string;
  demoPassword: string | null;
  control: ServiceControl;
  /** The state to hand to `startService({ resume })` once this service has stopped. */
  snapshot(): ServiceState;
  stop(): Promise<void>;
}

const pathOf = (url: string | undefined) => (url ?? "").split("?")[0];

function socketKey(socket: { remoteAddress?: string; remotePort?: number }): string {
  return `${socket.remoteAddress}|${socket.remotePort}`;
}

function listen(server: TcpServer | HttpServer, port: number, host: string): Promise<number> {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      server.off("error", reject);
      const address = server.address();
      resolve(typeof address === "object" && address ? address.port : port);
    });
  });
}

function closeServer(server: TcpServer | HttpServer): Promise<void> {
  return new Promise((resolve) => server.close(() => resolve()));
}

export async function startService(options: ServiceOptions = {}): Promise<RunningService> {
  const host = options.host ?? "localhost";
  if (!LOOPBACK.has(host)) throw new Error(`the stand-in listens on loopback only, not ${host}`);

  const resumed = options.resume;
  const kept = options.stateDir && !resumed ? await loadKeptState(options.stateDir) : null;
  let certificate: Certificate = resumed?.certificate ?? kept?.certificate ?? (await makeCertificate());
  const data = resumed?.data ?? new ServiceData();
  const sessions = resumed?.sessions ?? new Sessions();
  const replay = resumed?.replay ?? new ReplayLog();
  let demoPassword = resumed?.demoPassword ?? null;
  if (options.demo && !resumed) {
    demoPassword = options.demoPassword ?? kept?.demoPassword ?? randomBytes(9).toString("base64url");
    addDemoData(data, demoPassword);
  }
  if (options.stateDir && !resumed) await saveKeptState(options.stateDir, certificate, demoPassword);

  const rawSockets = new Map<string, Socket>();
  const heldSockets = new Set<Socket>();
  let handshake: HandshakeMode = "normal";

  const hub = new SocketHub(
    data,
    sessions,
    (socket) => rawSockets.get(socketKey(socket as Socket)),
    options.authTimeoutMs,
    replay,
  );
  const rest = new RestApi(data, sessions, hub);
  const media = options.media ?? null;
  hub.voice = new VoicePresence(media);
  const mediaForwards: MediaForward[] = [];

  const https = createHttpsServer(
    { key: certificate.key, cert: certificate.cert, minVersion: "TLSv1.2" },
    (request, response) => {
      if (media && isMediaPath(request.url)) {
        mediaForwards.push({ kind: "request", path: pathOf(request.url) });
        return forwardRequest(media.port, request, response);
      }
      if (serveMedia(request, response)) return;
      void rest.handle(request, response);
    },
  );
  https.on("upgrade", (request: IncomingMessage, socket: Duplex, head: Buffer) => {
    if (media && isMediaPath(request.url)) {
      mediaForwards.push({ kind: "upgrade", path: pathOf(request.url) });
      return forwardUpgrade(media.port, request, socket, head);
    }
    hub.handleUpgrade(request, socket, head);
  });
  https.on("tlsClientError", (_error, socket) => socket.destroy());

  // Plain TCP listeners in front of TLS, so tests can hold a connection before its handshake.
  const front = createTcpServer((socket) => {
    socket.on("error", () => undefined);
    if (handshake === "hang-tcp") {
      heldSockets.add(socket);
      socket.once("close", () => heldSockets.delete(socket));
      return;
    }
    const key = socketKey(socket);
    rawSockets.set(key, socket);
    socket.once("close", () => rawSockets.delete(key));
    https.emit("connection", socket);
  });
  const fronts: TcpServer[] = [front];
  const port = await listen(front, options.port ?? 0, host === "localhost" ? "127.0.0.1" : host);
  if (host === "localhost") {
    const v6 = createTcpServer((socket) => front.emit("connection", socket));
    try {
      await listen(v6, port, "::1");
      fronts.push(v6);
    } catch {
      // no IPv6 loopback here: 127.0.0.1 serves alone
    }
  }

  const userNamed = (username: string) => {
    const user = data.findUser(username);
    if (!user) throw new Error(`no user ${username}`);
    return user;
  };

  const control: ServiceControl = {
    data,
    fingerprint: () => certificate.fingerprint,
    async swapCertificate() {
      certificate = await makeCertificate();
      https.setSecureContext({ key: certificate.key, cert: certificate.cert, minVersion: "TLSv1.2" });
      // As a restarted server would: connections and session tickets made under the old
      // one go, so that the next request's handshake shows the new one.
      https.setTicketKeys(randomBytes(48));
      for (const socket of rawSockets.values()) socket.destroy();
      return certificate.fingerprint;
    },
    addUser(username, password, userOptions = {}) {
      const user = data.addUser(username, password, { totpSecret: userOptions.totpSecret ?? null });
      return { id: user.id, username: user.username };
    },
    totpSecret: (username) => userNamed(username).totpSecret,
    totpCode(username) {
      const secret = userNamed(username).totpSecret;
      if (!secret) throw new Error(`${username} has no second factor`);
      return totpCode(secret);
    },
    addInvite(code, uses = null, serverId) {
      data.putInvite(code, uses, serverId);
    },
    addServer(name, owner) {
      return data.addServer(name, userNamed(owner).id).id;
    },
    answerInvitesWithIdOnly(on) {
      rest.invitesAnswerIdOnly = on;
    },
    requireTotp(on) {
      rest.totpRequired = on;
    },
    forceDisconnect(username, reason) {
      const user = userNamed(username);
      hub.emit([user.id], "force_disconnect", { reason });
      hub.closeUser(user.id, 4000, "Disconnected");
    },
    authError(username, message) {
      const user = userNamed(username);
      hub.sendToUser(user.id, { type: "auth_error", payload: { message } });
      sessions.revokeUser(user.id);
      hub.closeUser(user.id, 4001, "Authentication failed");
    },
    issueToken: (username) => sessions.issue(userNamed(username).id),
    revokeTokens(username) {
      const user = userNamed(username);
      sessions.revokeUser(user.id);
      hub.closeUser(user.id);
    },
    setBanned(username, banned) {
      userNamed(username).banned = banned;
    },
    seedMessages(channelId, count, usernames, contentPattern = "Message number {n}", attachmentsOf = () => []) {
      data.seedMessages(
        channelId,
        count,
        usernames.map((u) => userNamed(u).id),
        (i) => contentPattern.replace("{n}", String(i + 1)),
        (i) => attachmentsOf(i + 1),
      );
      return Math.max(0, ...data.messagesIn(channelId).map((m) => m.id));
    },
    connections: () => hub.connectionsInfo(),
    waitForConnections(count, waitOptions = {}) {
      const wanted = () => hub.connectionsInfo().filter((c) => !waitOptions.authenticated || c.authenticated);
      return hub.waitUntil(
        () => (wanted().length >= count ? wanted() : undefined),
        waitOptions.timeoutMs ?? 10000,
        `${count} connection(s)`,
      );
    },
    waitForFrame(type, waitOptions = {}) {
      const from = waitOptions.from ?? 0;
      return hub.waitUntil(
        () => hub.frames.slice(from).find((f) => f.type === type),
        waitOptions.timeoutMs ?? 10000,
        `a ${type} frame`,
      );
    },
    emit(type, payload, usernames) {
      const ids = usernames ? usernames.map((name) => userNamed(name).id) : [...data.users.keys()];
      hub.emit(ids, type, payload);
    },
    sendRaw: (text, connection) => hub.sendRaw(text, connection),
    fault: (kind, faultOptions) => hub.fault(kind, faultOptions),
    setHandshake(mode) {
      handshake = mode;
      hub.hangUpgrade = mode === "hang-upgrade";
    },
    setAck(mode) {
      hub.ack = { ...mode };
    },
    setAuth(mode) {
      hub.auth = { ...mode };
    },
    setDuplicateReplay(on) {
      hub.duplicateReplay = on;
    },
    offerUpdate(release) {
      rest.release = release;
    },
    offerPackage(name, pkg) {
      if (pkg) rest.packages.set(name, { ...pkg });
      else rest.packages.delete(name);
      return DOWNLOADS + encodeURIComponent(name);
    },
    offerDirectMediaUrl(on) {
      hub.voice.offerDirectUrl = on;
    },
    mediaForwards: () => mediaForwards.map((f) => ({ ...f })),
    cannedAnswer(answer) {
      rest.canned.push({ ...answer });
    },
    clearCannedAnswers() {
      rest.canned = [];
    },
    holdAnswers(held) {
      rest.holding.push({ method: held.method, path: held.path });
    },
    heldRequests: (held) => rest.heldCount(held.method, held.path),
    releaseAnswers: (held) => rest.releaseHeld(held.method, held.path),
    requests: () => rest.requests,
    frames: () => hub.frames,
    clearRecords() {
      rest.requests.length = 0;
      hub.frames.length = 0;
    },
  };

  let controlServer: HttpServer | null = null;
  let controlPort: number | null = null;
  if (options.controlPort !== null) {
    controlServer = createControlServer(control);
    controlPort = await listen(controlServer, options.controlPort ?? 0, "127.0.0.1");
  }

  let stopped: Promise<void> | null = null;
  const stop = () => {
    stopped ??= (async () => {
      hub.close();
      for (const socket of heldSockets) socket.destroy();
      for (const socket of rawSockets.values()) socket.destroy();
      https.closeAllConnections();
      await Promise.all([...fronts.map(closeServer), controlServer ? closeServer(controlServer) : Promise.resolve()]);
      controlServer?.closeAllConnections();
    })();
    return stopped;
  };

  const snapshot = (): ServiceState => ({ certificate, data, sessions, replay, demoPassword });

  return { port, controlPort, fingerprint: certificate.fingerprint, demoPassword, control, snapshot, stop };
}

async function loadKeptState(dir: string): Promise<{ certificate: Certificate | null; demoPassword: string | null }> {
  const read = (name: string) => readFile(join(dir, name), "utf8").catch(() => null);
  const [key, cert, password] = await Promise.all([read("key.pem"), read("cert.pem"), read("demo-password")]);
  let certificate: Certificate | null = null;
  if (key && cert) {
    try {
      certificate = { key, cert, fingerprint: fingerprintOf(cert) };
    } catch {
      certificate = null; // unreadable: a new one is made
    }
  }
  return { certificate, demoPassword: password?.trim() || null };
}

async function saveKeptState(dir: string, certificate: Certificate, demoPassword: string | null): Promise<void> {
  await mkdir(dir, { recursive: true, mode: 0o700 });
  await writeFile(join(dir, "key.pem"), certificate.key, { mode: 0o600 });
  await writeFile(join(dir, "cert.pem"), certificate.cert);
  if (demoPassword) await writeFile(join(dir, "demo-password"), demoPassword, { mode: 0o600 });
}

/** Operations reachable over the HTTP control endpoint: POST /<operation> {"args": [...]}. */
const REMOTE_OPERATIONS: (keyof ServiceControl)[] = [
  "fingerprint",
  "swapCertificate",
  "addUser",
  "totpSecret",
  "totpCode",
  "addInvite",
  "addServer",
  "answerInvitesWithIdOnly",
  "requireTotp",
  "forceDisconnect",
  "authError",
  "issueToken",
  "revokeTokens",
  "setBanned",
  "connections",
  "waitForConnections",
  "waitForFrame",
  "emit",
  "sendRaw",
  "fault",
  "setHandshake",
  "setAck",
  "setAuth",
  "setDuplicateReplay",
  "offerUpdate",
  "offerPackage",
  "cannedAnswer",
  "clearCannedAnswers",
  "holdAnswers",
  "heldRequests",
  "releaseAnswers",
  "requests",
  "frames",
  "clearRecords",
];

function createControlServer(control: ServiceControl): HttpServer {
  return createHttpServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", async () => {
      const reply = (status: number, body: unknown) => {
        response.writeHead(status, { "Content-Type": "application/json" });
        response.end(JSON.stringify(body ?? null));
      };
      const name = (request.url ?? "").replace(/^\/+/, "").split("?")[0] as keyof ServiceControl;
      if (request.method !== "POST" || !REMOTE_OPERATIONS.includes(name))
        return reply(404, { error: `no operation ${name}` });
      try {
        const text = Buffer.concat(chunks).toString("utf8");
        const args: unknown = text ? ((JSON.parse(text) as { args?: unknown }).args ?? []) : [];
        if (!Array.isArray(args)) return reply(400, { error: "args must be a list" });
        const operation = control[name] as (...a: unknown[]) => unknown;
        reply(200, { result: await operation(...args) });
      } catch (error) {
        reply(400, { error: error instanceof Error ? error.message : String(error) });
      }
    });
  });
}
