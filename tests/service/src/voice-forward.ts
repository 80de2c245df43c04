// Carries requests under MEDIA_PATH on the service's TLS port to the media server on
// loopback, the prefix taken off: WebSocket upgrades as raw bytes after the request
// head, plain requests (the client's token check) through an HTTP request.
import { request as httpRequest, type IncomingMessage, type ServerResponse } from "node:http";
import { connect } from "node:net";
import type { Duplex } from "node:stream";
import { MEDIA_PATH } from "./voice";

export function isMediaPath(url: string | undefined): boolean {
  const path = (url ?? "").split("?")[0];
  return path === MEDIA_PATH || path.startsWith(`${MEDIA_PATH}/`);
}

const inner = (url: string | undefined) => (url ?? "").slice(MEDIA_PATH.length) || "/";

export function forwardRequest(mediaPort: number, request: IncomingMessage, response: ServerResponse): void {
  const upstream = httpRequest(
    { host: "127.0.0.1", port: mediaPort, method: request.method, path: inner(request.url), headers: request.headers },
    (answer) => {
      response.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(response);
    },
  );
  upstream.on("error", () => {
    if (!response.headersSent) response.writeHead(502, { "Content-Type": "text/plain" });
    response.end("media server unreachable");
  });
  request.pipe(upstream);
}

export function forwardUpgrade(mediaPort: number, request: IncomingMessage, socket: Duplex, head: Buffer): void {
  const upstream = connect(mediaPort, "127.0.0.1");
  const lines = [`${request.method} ${inner(request.url)} HTTP/1.1`];
  for (let i = 0; i < request.rawHeaders.length; i += 2)
    lines.push(`${request.rawHeaders[i]}: ${request.rawHeaders[i + 1]}`);
  upstream.on("connect", () => {
    upstream.write(`${lines.join("\r\n")}\r\n\r\n`);
    if (head.length > 0) upstream.write(head);
    upstream.pipe(socket);
    socket.pipe(upstream);
  });
  const end = () => {
    upstream.destroy();
    socket.destroy();
  };
  upstream.on("error", end);
  upstream.on("close", end);
  socket.on("error", end);
  socket.on("close", end);
}
