// The voice relay in the real client: the page asks for it, then dials its loopback
// port under its secret path with a WebSocket that the relay carries to a pinned TLS
// server; another program on the machine, without the path, gets nothing through.
import { request } from "node:http";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { makeCertificate } from "../service/src/certificate";
import { startEchoSocket, type EchoSocket } from "../service/src/echo-socket";
import { invokeFromPage, launchClient, type Client } from "./harness";

let client: Client;
let echo: EchoSocket;
beforeAll(async () => {
  [client, echo] = await Promise.all([launchClient(), startEchoSocket()]);
});
afterAll(async () => {
  await client?.close();
  await echo?.stop();
});

interface Relay {
  port: number;
  pathPrefix: string;
}

async function startRelay(remoteHost: string): Promise<Relay> {
  const started = await invokeFromPage(client.page, "start_livekit_proxy", { remoteHost });
  expect(started.ok).toBe(true);
  return started.value as Relay;
}

/** A WebSocket upgrade sent to the relay by a program that is not the page; answers the status. */
function foreignUpgrade(port: number, path: string): Promise<number | string> {
  return new Promise((resolve) => {
    const sent = request({
      host: "127.0.0.1",
      port,
      path,
      headers: {
        Origin: "https://evil.example",
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
      },
    });
    sent.on("upgrade", (answer, socket) => {
      socket.destroy();
      resolve(answer.statusCode ?? "upgraded");
    });
    sent.on("response", (answer) => {
      answer.resume();
      resolve(answer.statusCode ?? "no status");
    });
    sent.on("error", (e) => resolve(e.message));
    sent.end();
  });
}

interface SocketOutcome {
  opened: boolean;
  echoed?: string;
  closed: boolean;
}

/** Opens a WebSocket from the page to the relay, sends one text and waits for its echo or the end. */
function dialFromPage(port: number, path: string, keepOpen = false): Promise<SocketOutcome> {
  return client.page.evaluate(
    (url, keep) =>
      new Promise<SocketOutcome>((resolve) => {
        const outcome: SocketOutcome = { opened: false, closed: false };
        const socket = new WebSocket(url);
        const w = window as unknown as { __relayed?: WebSocket[] };
        socket.onopen = () => {
          outcome.opened = true;
          socket.send("ping through the relay");
        };
        socket.onmessage = (e) => {
          outcome.echoed = String(e.data);
          if (keep) (w.__relayed ??= []).push(socket);
          else socket.close();
          resolve(outcome);
        };
        socket.onclose = () => {
          outcome.closed = true;
          resolve(outcome);
        };
        setTimeout(() => resolve(outcome), 10_000);
      }),
    `ws://127.0.0.1:${port}${path}`,
    keepOpen,
  );
}

describe("voice relay", () => {
  it("carries a page WebSocket to the pinned server, as if sent by a page of that host", async () => {
    const { page } = client;
    const refused = await invokeFromPage(page, "start_livekit_proxy", { remoteHost: echo.host });
    expect(refused).toEqual({
      ok: false,
      value: `no trusted certificate fingerprint for ${echo.host}. Connect via WebSocket first to establish TOFU trust.`,
    });
    expect(
      await invokeFromPage(page, "store_cert_fingerprint", { host: echo.host, fingerprint: echo.fingerprint }),
    ).toEqual({ ok: true, value: null });

    const relay = await startRelay(echo.host);
    expect(relay.pathPrefix).toMatch(/^\/[0-9a-f]{32}$/);
    expect(await invokeFromPage(page, "start_livekit_proxy", { remoteHost: echo.host })).toEqual({
      ok: true,
      value: relay,
    });

    expect(await dialFromPage(relay.port, `${relay.pathPrefix}/rtc?access_token=abc`)).toMatchObject({
      opened: true,
      echoed: "ping through the relay",
    });
    expect(echo.upgrades).toEqual([{ url: "/rtc?access_token=abc", host: echo.host, origin: `https://${echo.host}` }]);
  });

  it("gives another program on the machine no upgrade without the relay's secret path, whatever its Origin", async () => {
    const relay = await startRelay(echo.host);
    const before = echo.upgrades.length;
    expect(await foreignUpgrade(relay.port, "/rtc?access_token=abc")).toBe(403);
    expect(await foreignUpgrade(relay.port, `/${"0".repeat(32)}/rtc`)).toBe(403);
    expect(await dialFromPage(relay.port, "/rtc")).toMatchObject({ opened: false, closed: true });
    expect(echo.upgrades.length).toBe(before);
    expect(client.stderr()).toContain(
      "[livekit_proxy] connection refused: its request does not carry the relay's path",
    );
  });

  it("stop ends the relayed sockets and closes the port", async () => {
    const { page } = client;
    const { port, pathPrefix } = await startRelay(echo.host);
    expect(await dialFromPage(port, `${pathPrefix}/rtc`, true)).toMatchObject({ echoed: "ping through the relay" });
    const ended = page.evaluate(
      () =>
        new Promise<boolean>((resolve) => {
          const socket = (window as unknown as { __relayed: WebSocket[] }).__relayed.pop()!;
          socket.onclose = () => resolve(true);
          setTimeout(() => resolve(false), 10_000);
        }),
    );
    expect(await invokeFromPage(page, "stop_livekit_proxy")).toEqual({ ok: true, value: null });
    expect(await ended).toBe(true);
    expect(await dialFromPage(port, `${pathPrefix}/rtc`)).toMatchObject({ opened: false, closed: true });
  });

  it("relays nothing to a server whose certificate is not the pinned one, and checks its argument", async () => {
    const { page } = client;
    const impostor = await startEchoSocket(await makeCertificate());
    try {
      await invokeFromPage(page, "store_cert_fingerprint", { host: impostor.host, fingerprint: echo.fingerprint });
      const { port, pathPrefix } = await startRelay(impostor.host);
      expect(await dialFromPage(port, `${pathPrefix}/rtc`)).toMatchObject({ opened: false, closed: true });
      expect(impostor.upgrades).toEqual([]);
      expect(client.stderr()).toContain(`[livekit_proxy] connection to ${impostor.host} failed: `);
      expect(client.stderr()).toContain(
        `certificate fingerprint mismatch: expected ${echo.fingerprint}, got ${impostor.fingerprint}`,
      );
    } finally {
      await invokeFromPage(page, "stop_livekit_proxy");
      await impostor.stop();
    }
    const missing = await invokeFromPage(page, "start_livekit_proxy", {});
    expect(missing.ok).toBe(false);
    expect(missing.value).toContain("missing required key remoteHost");
  });
});
