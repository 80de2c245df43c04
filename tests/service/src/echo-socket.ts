// A TLS WebSocket server on loopback that sends every message back and records
// the request head of each upgrade: the far end of the client's voice relay.
import { createServer as createHttpsServer } from "node:https";
import type { AddressInfo } from "node:net";
import { WebSocketServer } from "ws";
import { makeCertificate, type Certificate } from "./certificate";

export interface Upgrade {
  url: string;
  host: string | undefined;
  origin: string | undefined;
}

export interface EchoSocket {
  port: number;
  /** "localhost:" + port, as the client names the host. */
  host: string;
  fingerprint: string;
  upgrades: Upgrade[];
  /** Connections open now. */
  open(): number;
  stop(): Promise<void>;
}

export async function startEchoSocket(certificate?: Certificate): Promise<EchoSocket> {
  const cert = certificate ?? (await makeCertificate());
  const https = createHttpsServer({ key: cert.key, cert: cert.cert, minVersion: "TLSv1.2" });
  const wss = new WebSocketServer({ server: https });
  const upgrades: Upgrade[] = [];
  wss.on("connection", (socket, request) => {
    upgrades.push({ url: request.url ?? "", host: request.headers.host, origin: request.headers.origin });
    socket.on("message", (data, isBinary) => socket.send(data, { binary: isBinary }));
  });
  https.on("tlsClientError", (_error, socket) => socket.destroy());
  await new Promise<void>((resolve, reject) => {
    https.once("error", reject);
    https.listen(0, "127.0.0.1", () => resolve());
  });
  const port = (https.address() as AddressInfo).port;
  return {
    port,
    host: `localhost:${port}`,
    fingerprint: cert.fingerprint,
    upgrades,
    open: () => wss.clients.size,
    async stop() {
      for (const client of wss.clients) client.terminate();
      https.closeAllConnections();
      await new Promise<void>((resolve) => wss.close(() => https.close(() => resolve())));
    },
  };
}
