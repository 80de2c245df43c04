// The media server stand-in: plain HTTP and WebSocket on loopback, signalling at /rtc
// (protobuf messages, one socket per participant), tokens checked on every join.
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { Duplex } from "node:stream";
import { SignalRequest, SignalResponse } from "@livekit/protocol";
import { WebSocketServer } from "ws";
import { MediaRoom, reconnectRequest, type Participant, type ParticipantRecord } from "./room";
import { admit, makeKeys, mintToken, type MediaKeys, type TokenRequest } from "./tokens";

export interface MediaServerOptions {
  /** 0 (the default) picks a free port. */
  port?: number;
  /** The signing keys; a fresh pair when absent. */
  keys?: MediaKeys;
  /**
   * Takes a resume of a session it does not hold as a fresh join, as a faulty server
   * does: the client believes its tracks are still published. Refused by default.
   */
  takesUnknownResumes?: boolean;
}

export interface RoomRecord {
  name: string;
  participants: ParticipantRecord[];
}

export interface MediaServer {
  port: number;
  /** The URL a client dials directly: ws://127.0.0.1:port */
  url: string;
  keys: MediaKeys;
  token(request: TokenRequest): Promise<string>;
  rooms(): RoomRecord[];
  /** Refused joins, newest last, with the reason. */
  refusals(): string[];
  /** Asks these participants (every one when none is named) to connect afresh, as a draining server does. */
  askToReconnect(identity?: string): void;
  /** Removes these participants (every one when none is named): their clients must join anew by themselves. */
  removeParticipant(identity?: string): void;
  /**
   * Stops carrying this identity's media, both ways (every datagram of its peer
   * connections, its new sessions' too), while its signalling goes on; the
   * answer carries it again.
   */
  cutMediaPath(identity: string): () => void;
  stop(): Promise<void>;
}

function tokenOf(request: IncomingMessage): string | null {
  const url = new URL(request.url ?? "/", "http://media");
  return url.searchParams.get("access_token") ?? request.headers.authorization?.replace(/^Bearer /, "") ?? null;
}

function pathOf(request: IncomingMessage): string {
  return new URL(request.url ?? "/", "http://media").pathname.replace(/\/+$/, "");
}

export async function startMediaServer(options: MediaServerOptions = {}): Promise<MediaServer> {
  const keys = options.keys ?? makeKeys();
  const rooms = new Map<string, MediaRoom>();
  const refusals: string[] = [];
  const cutPaths = new Set<string>();
  const wss = new WebSocketServer({ noServer: true, maxPayload: 1024 * 1024 });

  const roomNamed = (name: string) => {
    let room = rooms.get(name);
    if (!room) {
      room = new MediaRoom(
        name,
        (empty) => rooms.get(name) === empty && rooms.delete(name),
        (identity) => cutPaths.has(identity),
      );
      rooms.set(name, room);
    }
    return room;
  };

  // The client first tries the single-connection signalling at /rtc/v1; a 404 there
  // (and on its /validate) makes it fall back to /rtc with two peer connections.
  const http: Server = createServer(async (request, response) => {
    const path = pathOf(request);
    // Pages of any origin dial the server, as a real one allows.
    response.setHeader("Access-Control-Allow-Origin", "*");
    response.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type");
    if (request.method === "OPTIONS") {
      response.writeHead(204);
      response.end();
      return;
    }
    if (path === "/rtc/validate") {
      const admission = await admit(keys, tokenOf(request));
      response.writeHead(typeof admission === "string" ? 401 : 200, { "Content-Type": "text/plain" });
      response.end(typeof admission === "string" ? admission : "success");
      return;
    }
    response.writeHead(404, { "Content-Type": "text/plain" });
    response.end("not found");
  });

  http.on("upgrade", async (request: IncomingMessage, socket: Duplex, head: Buffer) => {
    socket.on("error", () => undefined);
    const refuse = (status: string, text: string) =>
      socket.end(
        `HTTP/1.1 ${status}\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`,
      );
    if (pathOf(request) !== "/rtc") return refuse("404 Not Found", "not found");
    const admission = await admit(keys, tokenOf(request));
    if (typeof admission === "string") {
      refusals.push(admission);
      return refuse("401 Unauthorized", admission);
    }
    const resume = new URL(request.url ?? "/", "http://media").searchParams.get("reconnect") === "1";
    if (resume && !options.takesUnknownResumes) {
      // Nothing here could take up a session again (a restarted server holds none): the
      // client is told to connect afresh, as a server does for a session it does not hold.
      refusals.push("resume refused");
      wss.handleUpgrade(request, socket, head, (ws) => {
        ws.send(new SignalResponse({ message: { case: "leave", value: reconnectRequest() } }).toBinary());
        ws.close();
      });
      return;
    }
    wss.handleUpgrade(request, socket, head, (ws) => {
      const participant: Participant = roomNamed(admission.room).enter(admission, ws);
      let queue = Promise.resolve();
      ws.on("message", (data, isBinary) => {
        if (!isBinary) return;
        let message: SignalRequest;
        try {
          message = SignalRequest.fromBinary(new Uint8Array(data as Buffer));
        } catch {
          return;
        }
        // One at a time, so an answer is never applied before the offer it follows.
        queue = queue.then(() => participant.handle(message)).catch(() => undefined);
      });
      ws.on("close", () => participant.room.leave(participant));
      ws.on("error", () => undefined);
    });
  });

  const port = await new Promise<number>((resolve, reject) => {
    http.once("error", reject);
    http.listen(options.port ?? 0, "127.0.0.1", () => {
      const address = http.address();
      resolve(typeof address === "object" && address ? address.port : 0);
    });
  });

  let stopped: Promise<void> | null = null;
  return {
    port,
    url: `ws://127.0.0.1:${port}`,
    keys,
    token: (request) => mintToken(keys, request),
    rooms: () =>
      [...rooms.values()].map((room) => ({
        name: room.name,
        participants: [...room.participants.values()].map((p) => p.record()),
      })),
    refusals: () => [...refusals],
    askToReconnect(identity) {
      for (const room of rooms.values())
        for (const p of [...room.participants.values()]) if (!identity || p.identity === identity) p.askToReconnect();
    },
    removeParticipant(identity) {
      for (const room of rooms.values())
        for (const p of [...room.participants.values()]) if (!identity || p.identity === identity) p.removeFromRoom();
    },
    cutMediaPath(identity) {
      cutPaths.add(identity);
      return () => void cutPaths.delete(identity);
    },
    stop() {
      stopped ??= (async () => {
        for (const room of rooms.values()) room.close();
        rooms.clear();
        for (const client of wss.clients) client.terminate();
        http.closeAllConnections();
        await new Promise<void>((resolve) => http.close(() => resolve()));
      })();
      return stopped;
    },
  };
}
