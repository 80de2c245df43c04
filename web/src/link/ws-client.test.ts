import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fake-shell";
import { clearLogBuffer, getLogBuffer } from "../base/logger";
import {
  AUTH_TIMEOUT_MS,
  certStoreErrorOf,
  createWsClient,
  MAX_MESSAGE_SIZE,
  type WsClient,
  type WsError,
} from "./ws-client";

const HOST = "localhost:8443";
const TOKEN = "secret-session-token";
let shell: FakeShell;
let ws: WsClient;
let connectResult: () => null | Promise<null>;

function sentFrames(): Record<string, unknown>[] {
  return shell.calls.filter((c) => c.cmd === "ws_send").map((c) => JSON.parse(c.args.message as string));
}

function countOf(cmd: string): number {
  return shell.calls.filter((c) => c.cmd === cmd).length;
}

/** Lets the subscriptions and the connect call settle. */
const settle = () => vi.advanceTimersByTimeAsync(0);

const TYPING = { channel_id: 1, user_id: 2 };
const chatMessage = (id: number) => ({
  id,
  channel_id: 1,
  user: { id: 2, username: "u", avatar: null },
  content: "hi",
  reply_to: null,
  attachments: [],
  timestamp: "t",
});

function frame(type: string, payload: unknown = {}, extra: Record<string, unknown> = {}): void {
  shell.emit("ws-message", JSON.stringify({ type, payload, ...extra }));
}

async function openAndAuth(): Promise<void> {
  ws.connect({ host: HOST, token: TOKEN });
  await settle();
  shell.emit("ws-state", "open");
  frame("auth_ok", { user: { id: 1 } });
}

async function failedAttemptsWaits(count: number): Promise<number[]> {
  const waits: number[] = [];
  for (let i = 0; i < count; i++) {
    const before = countOf("ws_connect");
    let waited = 0;
    while (countOf("ws_connect") === before) {
      await vi.advanceTimersByTimeAsync(1000);
      waited += 1000;
    }
    waits.push(waited);
  }
  return waits;
}

beforeEach(() => {
  vi.useFakeTimers();
  clearLogBuffer();
  connectResult = () => null;
  let n = 0;
  shell = installFakeShell({
    ws_connect: () => connectResult(),
    ws_send: () => null,
    ws_disconnect: () => null,
    accept_cert_fingerprint: () => null,
  });
  ws = createWsClient({ newId: () => `id-${++n}` });
});

afterEach(() => {
  ws.disconnect();
  shell.uninstall();
});

describe("connection and authentication", () => {
  it("sends auth with the token and last_seq as the first frame after open, then pings every 30 s", async () => {
    const states: string[] = [];
    ws.onStateChange((s) => states.push(s));
    ws.connect({ host: HOST, token: TOKEN });
    await settle();
    expect(shell.calls.find((c) => c.cmd === "ws_connect")?.args).toEqual({ url: `wss://${HOST}/api/v1/ws` });
    shell.emit("ws-state", "open");
    expect(sentFrames()).toEqual([{ type: "auth", payload: { token: TOKEN, last_seq: 0 }, id: "id-1" }]);
    frame("auth_ok", { user: { id: 1 } });
    expect(states).toEqual(["connecting", "authenticating", "connected"]);

    await vi.advanceTimersByTimeAsync(30000);
    expect(sentFrames()[1]).toEqual({ type: "ping", payload: {} });
    expect(ws.send({ type: "typing_start", payload: { channel_id: 3 } })).toBe("id-2");
    expect(sentFrames()[2]).toMatchObject({ type: "typing_start", id: "id-2" });
  });

  it("never logs the token", async () => {
    await openAndAuth();
    expect(JSON.stringify(getLogBuffer())).not.toContain(TOKEN);
  });

  it("stops reconnecting after auth_error and still hands the frame to its listeners", async () => {
    const seen = vi.fn();
    ws.on("auth_error", seen);
    ws.connect({ host: HOST, token: TOKEN });
    await settle();
    shell.emit("ws-state", "open");
    frame("auth_error", { message: "Invalid token" });
    expect(seen).toHaveBeenCalledWith({ message: "Invalid token" }, undefined);
    expect(ws.getState()).toBe("disconnected");
    await settle();
    expect(countOf("ws_disconnect")).toBe(1);
    shell.emit("ws-state", "closed");
    await vi.advanceTimersByTimeAsync(120000);
    expect(countOf("ws_connect")).toBe(1);
    expect(ws.getState()).toBe("disconnected");
  });

  it("send while not open returns an id, sends nothing, and tells it refused after the return", async () => {
    const refused = vi.fn();
    expect(ws.send({ type: "chat_send", payload: {} }, refused)).toBe("id-1");
    expect(countOf("ws_send")).toBe(0);
    expect(refused).not.toHaveBeenCalled();
    await settle();
    expect(refused).toHaveBeenCalledOnce();
  });

  it("a frame the relay refuses (its connection already gone) is told refused; an accepted one is not", async () => {
    await openAndAuth();
    const refused = vi.fn();
    ws.send({ type: "chat_send", payload: { content: "a" } }, refused);
    await settle();
    expect(refused).not.toHaveBeenCalled();
    shell.handle("ws_send", () => {
      throw new Error("WebSocket not connected");
    });
    ws.send({ type: "chat_send", payload: { content: "b" } }, refused);
    await settle();
    expect(refused).toHaveBeenCalledOnce();
  });

  it("ends a connect that a disconnect overtook", async () => {
    let finish!: () => void;
    connectResult = () => new Promise<null>((resolve) => (finish = () => resolve(null)));
    ws.connect({ host: HOST, token: TOKEN });
    await settle();
    ws.disconnect();
    expect(countOf("ws_disconnect")).toBe(1);
    finish();
    await settle();
    expect(countOf("ws_disconnect")).toBe(2);
    expect(ws.getState()).toBe("disconnected");
  });
});

describe("ending a session", () => {
  it.each([
    ["a first connection", false],
    ["a resumed connection", true],
  ])("auth_error on %s leaves no timer running and no replay behind", async (_name, resumed) => {
    await openAndAuth();
    if (resumed) {
      frame("chat_message", chatMessage(1), { seq: 4, id: "m1" });
      shell.emit("ws-state", "closed");
      await vi.advanceTimersByTimeAsync(1000);
      shell.emit("ws-state", "open");
      expect(ws.isReplaying()).toBe(true);
    } else {
      await vi.advanceTimersByTimeAsync(30000);
    }
    frame("auth_error", { message: "Token revoked" });
    expect(ws.isReplaying()).toBe(false);
    expect(ws.getState()).toBe("disconnected");
    expect(vi.getTimerCount()).toBe(0);
    // A new sign-in starts a new session.
    ws.connect({ host: HOST, token: "new" });
    await settle();
    shell.emit("ws-state", "open");
    expect(sentFrames().at(-1)).toMatchObject({ type: "auth", payload: { token: "new", last_seq: 0 } });
  });
});

describe("silent connection", () => {
  it.each([
    ["the default period", undefined, 30000],
    ["a shorter period", 1000, 1000],
  ])(
    "with %s, is dropped and reconnected after two periods without a frame; any frame keeps it",
    async (_name, pingIntervalMs, period) => {
      ws.connect({ host: HOST, token: TOKEN, pingIntervalMs });
      await settle();
      shell.emit("ws-state", "open");
      frame("auth_ok", { user: { id: 1 } });
      await vi.advanceTimersByTimeAsync(1.5 * period);
      expect(sentFrames().filter((f) => f.type === "ping")).toHaveLength(1);
      shell.emit("ws-message", JSON.stringify({ type: "pong" }));
      await vi.advanceTimersByTimeAsync(2 * period - 1);
      expect(countOf("ws_disconnect")).toBe(0);
      expect(ws.getState()).toBe("connected");
      await vi.advanceTimersByTimeAsync(1);
      expect(countOf("ws_disconnect")).toBe(1);
      expect(ws.getState()).toBe("reconnecting");
      // The relay's closed of the dropped connection changes nothing more.
      shell.emit("ws-state", "closed");
      await vi.advanceTimersByTimeAsync(1000);
      expect(countOf("ws_connect")).toBe(2);
      shell.emit("ws-state", "open");
      expect(sentFrames().at(-1)).toMatchObject({ type: "auth", payload: { token: TOKEN } });
    },
  );
});

describe("a service that opens the socket and never answers auth", () => {
  it.each([
    ["the default limit", undefined, AUTH_TIMEOUT_MS],
    ["a shorter limit", 500, 500],
  ])(
    "with %s, the connection is dropped and made again; an answer in time keeps it",
    async (_n, authTimeoutMs, limit) => {
      ws.connect({ host: HOST, token: TOKEN, authTimeoutMs });
      await settle();
      shell.emit("ws-state", "open");
      await vi.advanceTimersByTimeAsync(limit - 1);
      expect([ws.getState(), countOf("ws_disconnect")]).toEqual(["authenticating", 0]);
      await vi.advanceTimersByTimeAsync(1);
      expect([ws.getState(), countOf("ws_disconnect")]).toEqual(["reconnecting", 1]);
      await vi.advanceTimersByTimeAsync(1000);
      shell.emit("ws-state", "open");
      frame("auth_ok", { user: { id: 1 } });
      await vi.advanceTimersByTimeAsync(limit);
      expect([ws.getState(), countOf("ws_disconnect")]).toEqual(["connected", 1]);
      ws.disconnect();
    },
  );
});

describe("unreadable certificate store", () => {
  const PATH = "/home/u/.local/share/com.zorvane.client/certs.json";

  it("stops retrying, reports the fault with the file, and a new connect tries again", async () => {
    const errors: WsError[] = [];
    ws.onError((e) => errors.push(e));
    connectResult = () => {
      throw `failed to open certs store: ${PATH} is not valid JSON`;
    };
    ws.connect({ host: HOST, token: TOKEN });
    await settle();
    expect(ws.getState()).toBe("disconnected");
    const expected = {
      kind: "cert-store",
      path: PATH,
      message: `failed to open certs store: ${PATH} is not valid JSON`,
    };
    expect(errors).toEqual([expected]);
    expect(ws.getError()).toEqual(expected);
    expect(getLogBuffer().some((e) => e.level === "error" && (e.data as { path?: string }).path === PATH)).toBe(true);
    await vi.advanceTimersByTimeAsync(120000);
    expect(countOf("ws_connect")).toBe(1);

    connectResult = () => null;
    ws.connect({ host: HOST, token: TOKEN });
    expect(ws.getError()).toBeNull();
    await settle();
    expect(countOf("ws_connect")).toBe(2);
  });

  it.each([
    [`failed to open certs store: cannot read ${PATH}`, PATH],
    [`failed to open certs store: ${PATH}: Permission denied`, PATH],
    ["failed to open certs store: the data folder is unknown", undefined],
  ])("reads the file out of %j", (text, path) => {
    expect(certStoreErrorOf(text)?.path).toBe(path);
  });

  it("any other connect failure is retried", () => {
    expect(certStoreErrorOf("ws connect failed: refused")).toBeNull();
  });
});

describe("reconnection back-off", () => {
  it("waits 1, 2, 4, 8, 16, 30, 30 s between failed attempts", async () => {
    connectResult = () => {
      throw new Error("ws connect failed: refused");
    };
    ws.connect({ host: HOST, token: TOKEN });
    await settle();
    expect(ws.getState()).toBe("reconnecting");
    expect(await failedAttemptsWaits(7)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
  });

  it("starts again at 1 s once the first state arrived", async () => {
    connectResult = () => {
      throw new Error("refused");
    };
    ws.connect({ host: HOST, token: TOKEN });
    await settle();
    await failedAttemptsWaits(3);
    connectResult = () => null;
    await vi.advanceTimersByTimeAsync(8000);
    shell.emit("ws-state", "open");
    frame("auth_ok", { user: { id: 1 } });
    frame("ready", { channels: [], members: [], voice_states: [] });
    expect(ws.getState()).toBe("connected");
    connectResult = () => {
      throw new Error("refused");
    };
    shell.emit("ws-state", "closed");
    expect(ws.getState()).toBe("reconnecting");
    expect(await failedAttemptsWaits(2)).toEqual([1000, 2000]);
  });

  // The relay ends a connection whose first state is over its message limit; the
  // service sends the same again on every connection.
  it("waits longer each time a connection ends before its first state", async () => {
    ws.connect({ host: HOST, token: TOKEN });
    const waits: number[] = [];
    for (let i = 0; i < 5; i++) {
      await settle();
      shell.emit("ws-state", "open");
      frame("auth_ok", { user: { id: 1 } });
      shell.emit("ws-error", "a message from the server exceeds the 64 MiB limit");
      shell.emit("ws-state", "closed");
      waits.push(...(await failedAttemptsWaits(1)));
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000]);
  });

  it("the late closed of a replaced connection does not tear down its successor", async () => {
    await openAndAuth();
    ws.connect({ host: HOST, token: TOKEN });
    await settle();
    shell.emit("ws-state", "closed"); // the replaced connection's
    shell.emit("ws-state", "open");
    frame("auth_ok", { user: { id: 1 } });
    // Longer than any planned reconnection, shorter than two silent ping periods.
    await vi.advanceTimersByTimeAsync(45000);
    expect(countOf("ws_connect")).toBe(2);
    expect(ws.getState()).toBe("connected");
  });

  it("a closed relay after disconnect is not seen and schedules nothing", async () => {
    await openAndAuth();
    ws.disconnect();
    shell.emit("ws-state", "closed");
    await vi.advanceTimersByTimeAsync(60000);
    expect(countOf("ws_connect")).toBe(1);
  });
});

describe("received frames", () => {
  it("drops oversize, unparsable and invalid frames and swallows pong, without logging their text", async () => {
    const chat = vi.fn();
    const pong = vi.fn();
    ws.on("chat_message", chat);
    ws.on("pong", pong);
    await openAndAuth();

    const body = (size: number) => {
      const head =
        '{"type":"chat_message","payload":{"id":1,"channel_id":1,"user":{"id":2,"username":"u"},"timestamp":"t","content":"';
      const tail = '"}}';
      return head + "x".repeat(size - head.length - tail.length) + tail;
    };
    shell.emit("ws-message", body(MAX_MESSAGE_SIZE + 1));
    expect(chat).not.toHaveBeenCalled();
    shell.emit("ws-message", body(MAX_MESSAGE_SIZE));
    expect(chat).toHaveBeenCalledTimes(1);

    shell.emit("ws-message", `{"type":"chat_message","payload":{"token":"${TOKEN}"`);
    shell.emit("ws-message", JSON.stringify({ type: "chat_message", content: TOKEN }));
    shell.emit("ws-message", JSON.stringify({ type: "", payload: {} }));
    frame("pong", {}, { seq: 9 });
    expect(chat).toHaveBeenCalledTimes(1);
    expect(pong).not.toHaveBeenCalled();
    expect(JSON.stringify(getLogBuffer())).not.toContain(TOKEN);
  });

  it("keeps the highest numeric seq for the next auth", async () => {
    await openAndAuth();
    frame("typing", TYPING, { seq: 7 });
    frame("typing", TYPING, { seq: "99" });
    frame("pong", {}, { seq: 12 });
    frame("typing", TYPING, { seq: 3 });
    connectResult = () => null;
    shell.emit("ws-state", "closed");
    await vi.advanceTimersByTimeAsync(1000);
    shell.emit("ws-state", "open");
    expect(sentFrames().at(-1)).toMatchObject({ type: "auth", payload: { last_seq: 12 } });
  });

  it("isolates throwing listeners", async () => {
    const after = vi.fn();
    ws.on("typing", () => {
      throw new Error("boom");
    });
    ws.on("typing", after);
    ws.onStateChange(() => {
      throw new Error("state boom");
    });
    await openAndAuth();
    frame("typing", TYPING, { id: "x" });
    expect(after).toHaveBeenCalledWith(TYPING, "x");
    expect(ws.getState()).toBe("connected");
  });

  it("hands listeners only a payload that decodes for its type, and reports a dropped one", async () => {
    const chat = vi.fn();
    ws.on("chat_message", chat);
    // The signed-in state does not hang on what auth_ok's payload holds.
    await openAndAuth();
    expect(ws.getState()).toBe("connected");
    const bad = { ...chatMessage(7), content: { text: "x" } };
    frame("chat_message", bad);
    expect(chat).not.toHaveBeenCalled();
    const reports = getLogBuffer().filter((e) => e.message === "Record dropped: it does not decode");
    expect(reports.map((e) => e.data)).toEqual([
      { type: "auth_ok", id: undefined, fields: ["user.username"] },
      { type: "chat_message", id: 7, fields: ["content"] },
    ]);
    frame("chat_message", { ...chatMessage(8), extra: "dropped" });
    expect(chat).toHaveBeenCalledWith(chatMessage(8), undefined);
  });

  it("unsubscribing stops delivery", async () => {
    const seen = vi.fn();
    const off = ws.on("typing", seen);
    await openAndAuth();
    off();
    frame("typing", TYPING);
    expect(seen).not.toHaveBeenCalled();
  });
});

describe("replay de-duplication", () => {
  async function reconnectWithReplay(): Promise<void> {
    await openAndAuth();
    frame("typing", TYPING, { seq: 5 });
    shell.emit("ws-state", "closed");
    await vi.advanceTimersByTimeAsync(1000);
    shell.emit("ws-state", "open");
  }

  it("delivers a repeated frame once while replaying, never de-duplicates ready, and stops at auth_ok", async () => {
    const chat = vi.fn();
    const ready = vi.fn();
    ws.on("chat_message", chat);
    ws.on("ready", ready);
    await reconnectWithReplay();
    expect(ws.isReplaying()).toBe(true);
    frame("chat_message", chatMessage(1), { id: "m1", seq: 4 });
    frame("chat_message", chatMessage(1), { id: "m1", seq: 4 });
    frame("chat_message", chatMessage(2), { seq: 5 });
    frame("chat_message", chatMessage(2), { seq: 5 });
    frame("ready", {}, { seq: 1 });
    frame("ready", {}, { seq: 1 });
    expect(chat).toHaveBeenCalledTimes(2);
    expect(ready).toHaveBeenCalledTimes(2);

    frame("auth_ok", { user: { id: 1 } });
    expect(ws.isReplaying()).toBe(false);
    frame("chat_message", chatMessage(1), { id: "m1", seq: 4 });
    expect(chat).toHaveBeenCalledTimes(3);
  });

  it("forgets the oldest key beyond 1000", async () => {
    const chat = vi.fn();
    ws.on("chat_message", chat);
    await reconnectWithReplay();
    for (let i = 0; i <= 1000; i++) frame("chat_message", chatMessage(i), { id: `k${i}` });
    expect(chat).toHaveBeenCalledTimes(1001);
    frame("chat_message", chatMessage(1000), { id: "k1000" });
    expect(chat).toHaveBeenCalledTimes(1001);
    frame("chat_message", chatMessage(0), { id: "k0" });
    expect(chat).toHaveBeenCalledTimes(1002);
  });

  it("has no replay on a first connection, nor on a reconnection with lastSeq 0", async () => {
    await openAndAuth();
    frame("typing", TYPING, { seq: 5 });
    ws.disconnect();
    ws.connect({ host: HOST, token: TOKEN });
    await settle();
    shell.emit("ws-state", "open");
    expect(ws.isReplaying()).toBe(false);

    shell.emit("ws-state", "closed");
    await vi.advanceTimersByTimeAsync(1000);
    shell.emit("ws-state", "open");
    expect(ws.isReplaying()).toBe(false);
  });
});

describe("certificate block", () => {
  const mismatch = {
    host: HOST,
    fingerprint: "aa:bb",
    status: "mismatch",
    message: "Certificate fingerprint changed for localhost:8443\nStored: 11:22\nGot: aa:bb",
  };

  it("reports the mismatch and blocks reconnection until the fingerprint is accepted", async () => {
    const infos: unknown[] = [];
    ws.onCertMismatch(() => {
      throw new Error("listener fails");
    });
    ws.onCertMismatch((info) => infos.push(info));
    connectResult = () => {
      shell.emit("cert-tofu", mismatch);
      throw mismatch.message;
    };
    ws.connect({ host: HOST, token: TOKEN });
    await settle();
    expect(infos).toEqual([{ ...mismatch, storedFingerprint: "11:22" }]);
    expect(ws.getState()).toBe("disconnected");
    shell.emit("ws-state", "closed");
    await vi.advanceTimersByTimeAsync(120000);
    expect(countOf("ws_connect")).toBe(1);

    await ws.acceptCertFingerprint(HOST, "aa:bb");
    expect(shell.calls.find((c) => c.cmd === "accept_cert_fingerprint")?.args).toEqual({
      host: HOST,
      fingerprint: "aa:bb",
    });
    await vi.advanceTimersByTimeAsync(120000);
    expect(countOf("ws_connect")).toBe(1);
  });

  it("cancels a reconnection already scheduled when the mismatch arrives", async () => {
    await openAndAuth();
    shell.emit("ws-state", "closed");
    expect(ws.getState()).toBe("reconnecting");
    shell.emit("cert-tofu", mismatch);
    await vi.advanceTimersByTimeAsync(60000);
    expect(countOf("ws_connect")).toBe(1);
    expect(ws.getState()).toBe("disconnected");
  });

  it("a trusted status changes nothing", async () => {
    await openAndAuth();
    shell.emit("cert-tofu", { host: HOST, fingerprint: "aa", status: "trusted_first_use" });
    expect(ws.getState()).toBe("connected");
  });
});

describe("without the shell", () => {
  it("connect ends disconnected and accepting fails", async () => {
    shell.uninstall();
    ws.connect({ host: HOST, token: TOKEN });
    expect(ws.getState()).toBe("disconnected");
    await expect(ws.acceptCertFingerprint(HOST, "aa")).rejects.toThrow(/unavailable/);
  });
});
