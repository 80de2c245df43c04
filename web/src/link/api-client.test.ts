import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { clearLogBuffer, getLogBuffer } from "../base/logger";
import { beginSession, endSession } from "./session-scope";
import { installFakeShell, type FakeShell } from "../testing/fake-shell";
import { ApiClientError, createApiClient, REQUEST_TIMEOUT_MS, type ApiClient } from "./api-client";
import type { HttpFetchAnswer } from "../shell/commands";
import { setLanguage } from "../presentation/i18n";
import { TRANSLATIONS } from "../presentation/translations";
import { NATIVE_LIMIT_MARGIN_MS } from "./http";

const NO_ANSWER = "The server did not answer in time. Try again.";

const HOST = "localhost:8443";
let shell: FakeShell;

function b64(text: string): string {
  return btoa(String.fromCharCode(...new TextEncoder().encode(text)));
}

function answer(status: number, body = "", statusText = ""): void {
  shell.handle("plugin:http|fetch", () => ({ status, statusText, headers: {}, body: b64(body) }));
}

function lastFetch(): Record<string, unknown> {
  const calls = shell.calls.filter((c) => c.cmd === "plugin:http|fetch");
  return calls[calls.length - 1].args;
}

function setup(token: string | null = "tok") {
  shell = installFakeShell();
  const onUnauthorized = vi.fn();
  const api = createApiClient({ host: HOST, token }, onUnauthorized);
  return { api, onUnauthorized };
}

afterEach(() => shell?.uninstall());

describe("REST answers", () => {
  const cases: {
    name: string;
    status: number;
    body: string;
    statusText?: string;
    result?: unknown;
    error?: { status: number; code: string; message: string };
    hook: number;
    /** The call; the channel list unless named. */
    call?: (api: Api) => Promise<unknown>;
  }[] = [
    {
      name: "200 JSON",
      status: 200,
      body: '[{"id":1,"name":"general","type":"text","category":null,"position":0,"extra":1}]',
      result: [{ id: 1, name: "general", type: "text", category: null, position: 0 }],
      hook: 0,
    },
    { name: "204", status: 204, body: "", result: undefined, hook: 0, call: (api) => api.logout() },
    { name: "empty 200", status: 200, body: "", result: undefined, hook: 0, call: (api) => api.logout() },
    {
      name: "no list where one is due",
      status: 204,
      body: "",
      error: { status: 204, code: "INVALID_ANSWER", message: "The service sent an answer this client cannot read" },
      hook: 0,
    },
    {
      name: "401",
      status: 401,
      body: '{"error":"UNAUTHORIZED","message":"Token expired"}',
      error: { status: 401, code: "UNAUTHORIZED", message: "Token expired" },
      hook: 1,
    },
    {
      name: "500 non-JSON",
      status: 500,
      body: "<html>oops</html>",
      statusText: "",
      error: { status: 500, code: "UNKNOWN", message: "Internal Server Error" },
      hook: 0,
    },
    {
      name: "403 JSON without message",
      status: 403,
      body: '{"error":"FORBIDDEN"}',
      statusText: "Forbidden",
      error: { status: 403, code: "FORBIDDEN", message: "Forbidden" },
      hook: 0,
    },
  ];

  it.each(cases)("$name, in a session", async ({ status, body, statusText, result, error, hook, call: make }) => {
    const { api, onUnauthorized } = setup();
    beginSession(HOST);
    onTestFinished(endSession);
    answer(status, body, statusText);
    const call = make ? make(api) : api.listChannels();
    if (error) {
      const thrown = await call.catch((e: unknown) => e);
      expect(thrown).toBeInstanceOf(ApiClientError);
      expect(thrown).toMatchObject({ name: "ApiClientError", ...error });
    } else {
      await expect(call).resolves.toEqual(result);
    }
    expect(onUnauthorized).toHaveBeenCalledTimes(hook);
  });

  it("keeps the records of a list that decode and reports each dropped one; fails an answer of the wrong shape", async () => {
    const { api } = setup();
    clearLogBuffer();
    const message = (id: number, fields: Record<string, unknown> = {}) => ({
      id,
      channel_id: 7,
      user: { id: 2, username: "bo", avatar: null },
      content: `m${id}`,
      timestamp: "2026-01-01T00:00:00Z",
      ...fields,
    });
    const page = {
      messages: [
        message(4),
        message(3, { content: 5 }),
        null,
        message(2, { attachments: [null, { id: 1 }] }),
        message(1),
      ],
      has_more: true,
    };
    answer(200, JSON.stringify(page));
    const got = await api.getMessages(7);
    expect(got.messages.map((m) => [m.id, m.attachments])).toEqual([
      [4, []],
      [2, []],
      [1, []],
    ]);
    expect(got.has_more).toBe(true);
    const dropped = getLogBuffer().filter((e) => e.message === "Record dropped: it does not decode");
    expect(dropped.map((e) => e.data)).toEqual([
      { type: "message", id: 3, fields: ["content"] },
      { type: "message", id: undefined, fields: ["(record)"] },
      { type: "attachment", id: undefined, fields: ["(record)"] },
      { type: "attachment", id: 1, fields: ["url", "filename"] },
    ]);

    answer(200, '{"results":"none"}');
    await expect(api.search("private words")).rejects.toMatchObject({ code: "INVALID_ANSWER" });
    const failed = getLogBuffer().find((e) => e.message === "Answer does not decode");
    expect(failed?.data).toEqual({ request: "API GET /search", fields: ["results"] });
    expect(JSON.stringify(getLogBuffer().filter((e) => e.level !== "debug"))).not.toContain("private");
  });

  it("rejects a 2xx body that is not JSON", async () => {
    const { api } = setup();
    answer(200, "not json");
    await expect(api.listServers()).rejects.toThrow(SyntaxError);
  });

  it("rethrows a transport failure as an error with the native text", async () => {
    const { api } = setup();
    shell.handle("plugin:http|fetch", () => {
      throw new Error("Couldn't connect to server");
    });
    await expect(api.listServers()).rejects.toThrow("Couldn't connect to server");
  });
});

describe("requests", () => {
  it("sends JSON with the bearer token to the service host", async () => {
    const { api } = setup("secret");
    answer(200, '{"token":"t"}');
    await api.login("ann", "pw");
    expect(lastFetch()).toMatchObject({
      url: `https://${HOST}/api/v1/auth/login`,
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer secret" },
      body: '{"username":"ann","password":"pw"}',
      bodyIsBase64: false,
    });
  });

  // The stand-in service and the real one read these names: the body is compared byte for byte.
  it.each([
    [
      "a registration",
      { username: "ann", password: "pw-12345", invite: "ABC" },
      '{"username":"ann","password":"pw-12345","invite_code":"ABC"}',
    ],
    [
      "the form's host is not sent",
      { host: "svc.test", username: "ann", password: "pw-12345", invite: "ABC" },
      '{"username":"ann","password":"pw-12345","invite_code":"ABC"}',
    ],
    [
      "values as given, quotes and spaces too",
      { username: 'a"b', password: "  two  spaces ", invite: "é-1" },
      '{"username":"a\\"b","password":"  two  spaces ","invite_code":"é-1"}',
    ],
  ])("register: %s", async (_name, values, body) => {
    const { api } = setup(null);
    answer(200, '{"token":"t"}');
    await expect(api.register(values)).resolves.toEqual({ token: "t" });
    expect(lastFetch()).toMatchObject({ url: `https://${HOST}/api/v1/auth/register`, method: "POST", body });
  });

  it("omits Authorization without a token", async () => {
    const { api } = setup(null);
    answer(200, "[]");
    await api.listServers();
    expect(lastFetch().headers).toEqual({ "Content-Type": "application/json" });
  });

  it.each([
    [
      "getMessages with before and limit",
      (a: Api) => a.getMessages(7, { before: 100, limit: 50 }),
      "/api/v1/channels/7/messages?before=100&limit=50",
    ],
    [
      "getMessages keeps the key order",
      (a: Api) => a.getMessages(7, { limit: 50, after: 3, before: 9 }),
      "/api/v1/channels/7/messages?before=9&after=3&limit=50",
    ],
    ["getMessages without a query", (a: Api) => a.getMessages(7), "/api/v1/channels/7/messages"],
    [
      "search with channel",
      (a: Api) => a.search("hi there", { channelId: 3 }),
      "/api/v1/search?q=hi+there&channel_id=3",
    ],
    ["getInvites for server 0", (a: Api) => a.getInvites(0), "/api/v1/invites"],
    ["getInvites for server 4", (a: Api) => a.getInvites(4), "/api/v1/invites?server_id=4"],
    [
      "browsePublicServers with an empty query",
      (a: Api) => a.browsePublicServers("", 20),
      "/api/v1/servers/browse?limit=20",
    ],
    ["revokeInvite escapes the code", (a: Api) => a.revokeInvite("a/../b"), "/api/v1/invites/a%2F..%2Fb"],
    ["admin ban", (a: Api) => a.adminBanMember(9), "/admin/api/users/9"],
  ])("%s", async (_name, call, path) => {
    const { api } = setup();
    answer(204);
    // Only the address counts here: an answer missing what the call reads fails it.
    await call(api).catch(() => undefined);
    expect(lastFetch().url).toBe(`https://${HOST}${path}`);
  });

  it("adminBanMember without a reason sends an empty ban_reason", async () => {
    const { api } = setup();
    answer(204);
    await api.adminBanMember(9);
    expect(JSON.parse(lastFetch().body as string)).toEqual({ banned: true, ban_reason: "" });
  });

  it("verifyTotp authorises with the partial token, not the configured one", async () => {
    const { api } = setup("full-token");
    answer(200, '{"token":"new"}');
    await expect(api.verifyTotp("123456", "partial")).resolves.toEqual({ token: "new" });
    expect(lastFetch().headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer partial" });
    expect(lastFetch().body).toBe('{"code":"123456"}');
  });

  it("uploadFile sends one multipart field with only the authorisation and the form's type", async () => {
    const { api, onUnauthorized } = setup("tok");
    answer(200, '{"id":1,"url":"/u/1","filename":"a\\"b.txt"}');
    await api.uploadFile(new File(["hello"], 'a"b.txt', { type: "text/plain" }));
    const args = lastFetch();
    const headers = args.headers as Record<string, string>;
    expect(headers.Authorization).toBe("Bearer tok");
    const boundary = /boundary=(.+)$/.exec(headers["Content-Type"])![1];
    expect(args.bodyIsBase64).toBe(true);
    const body = atob(args.body as string);
    expect(body).toBe(
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="a%22b.txt"\r\n` +
        `Content-Type: text/plain\r\n\r\nhello\r\n--${boundary}--\r\n`,
    );
    answer(401, "");
    await expect(api.uploadFile(new File(["x"], "x"))).rejects.toMatchObject({ status: 401 });
    expect(onUnauthorized).not.toHaveBeenCalled();
  });

  it("getConfig never reveals the token", () => {
    const { api } = setup("secret");
    expect(api.getConfig()).toEqual({ host: HOST, token: "[redacted]" });
    api.setConfig({ token: null });
    expect(api.getConfig()).toEqual({ host: HOST });
  });

  it("aborting a request cancels the native fetch", async () => {
    const { api } = setup();
    shell.handle("plugin:http|fetch", () => new Promise(() => undefined));
    shell.handle("plugin:http|fetch_cancel", () => null);
    const controller = new AbortController();
    const call = api.listServers(controller.signal);
    controller.abort();
    await expect(call).rejects.toMatchObject({ name: "AbortError" });
    const requestId = lastFetch().requestId;
    expect(shell.calls.find((c) => c.cmd === "plugin:http|fetch_cancel")?.args).toEqual({ requestId });
  });
});

describe("time limit", () => {
  const stall = () => {
    shell.handle("plugin:http|fetch", () => new Promise(() => undefined));
    shell.handle("plugin:http|fetch_cancel", () => null);
  };
  const cancels = () => shell.calls.filter((c) => c.cmd === "plugin:http|fetch_cancel").length;

  it.each<[string, (api: ApiClient) => Promise<unknown>]>([
    ["login", (api) => api.login("demo", "pw")],
    ["a two-factor check", (api) => api.verifyTotp("123456", "partial")],
    ["an admin call", (api) => api.adminKickMember(4)],
  ])("%s gives up after the limit, cancelling the native request", async (_name, call) => {
    vi.useFakeTimers();
    const { api } = setup();
    stall();
    const failure = call(api).catch((e: unknown) => e);
    // The native limit comes later: the page's decides.
    expect(lastFetch().timeoutMs).toBe(REQUEST_TIMEOUT_MS + NATIVE_LIMIT_MARGIN_MS);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    expect(cancels()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(await failure).toMatchObject({ name: "TimeoutError", message: NO_ANSWER });
    expect(cancels()).toBe(1);
  });

  it.each<[string, "en" | "ru", () => void]>([
    ["the page's limit", "en", () => undefined],
    ["the page's limit", "ru", () => undefined],
    [
      "the native limit",
      "en",
      () => shell.handle("plugin:http|fetch", () => Promise.reject("request timed out after 20s: https://x/api")),
    ],
    [
      "the native limit",
      "ru",
      () => shell.handle("plugin:http|fetch", () => Promise.reject("request timed out after 20s: https://x/api")),
    ],
  ])("a request %s ended says so in the user's words (%s), with no address or count", async (_n, language, native) => {
    // The storage the choice is kept in tells other windows by a timer: switched with real ones.
    setLanguage(language);
    onTestFinished(() => setLanguage("en"));
    vi.useFakeTimers();
    const { api } = setup();
    stall();
    native();
    const failure = api.login("demo", "pw").catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    expect(await failure).toMatchObject({ name: "TimeoutError", message: TRANSLATIONS[language]!["common.no_answer"] });
    vi.useRealTimers();
  });

  it("an answer in time clears the limit; the config can lower it", async () => {
    vi.useFakeTimers();
    shell = installFakeShell();
    const api = createApiClient({ host: HOST, token: "tok", timeoutMs: 50 }, () => undefined);
    answer(200, "[]");
    await expect(api.listChannels()).resolves.toEqual([]);
    expect(lastFetch().timeoutMs).toBe(50 + NATIVE_LIMIT_MARGIN_MS);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("an upload has no limit", async () => {
    vi.useFakeTimers();
    const { api } = setup();
    let finish!: (value: HttpFetchAnswer) => void;
    shell.handle("plugin:http|fetch", () => new Promise((resolve) => (finish = resolve)));
    const upload = api.uploadFile(new File(["x"], "x.txt"));
    await vi.advanceTimersByTimeAsync(10 * REQUEST_TIMEOUT_MS);
    expect(lastFetch().timeoutMs).toBeUndefined();
    finish({ status: 200, headers: {}, body: b64('{"id":1,"url":"/u/1","filename":"x.txt"}') });
    await expect(upload).resolves.toMatchObject({ id: 1 });
  });
});

describe("getHealth", () => {
  it("asks the given host without authorisation", async () => {
    const { api } = setup("tok");
    answer(200, '{"version":"1.2.3","online_users":4}');
    await expect(api.getHealth("other:9443")).resolves.toEqual({ version: "1.2.3", online_users: 4 });
    expect(lastFetch()).toMatchObject({ url: "https://other:9443/api/v1/health", headers: {} });
  });

  it("fails with HEALTH_CHECK_FAILED on an error status", async () => {
    const { api } = setup();
    answer(503, "");
    await expect(api.getHealth()).rejects.toMatchObject({
      status: 503,
      code: "HEALTH_CHECK_FAILED",
      message: "Health check failed",
    });
  });

  it("aborts after its timeout and clears the timer", async () => {
    vi.useFakeTimers();
    try {
      const { api } = setup();
      shell.handle("plugin:http|fetch", () => new Promise(() => undefined));
      shell.handle("plugin:http|fetch_cancel", () => null);
      const call = api.getHealth(undefined, 3000).catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(2999);
      expect(shell.calls.some((c) => c.cmd === "plugin:http|fetch_cancel")).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await call).toMatchObject({ name: "AbortError" });
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("certificate change", () => {
  const stored = "aa:".repeat(31) + "aa";
  const current = "bb:".repeat(31) + "bb";
  const mismatch =
    `certificate mismatch: Certificate fingerprint changed for ${HOST}.\nStored:  ${stored}\nCurrent: ${current}\n` +
    "This may indicate a man-in-the-middle attack or a server certificate rotation.\n" +
    "Use accept_cert_fingerprint to trust the new certificate.";

  it("fails the request and tells the certificate hook", async () => {
    const { api } = setup();
    shell.handle("plugin:http|fetch", () => {
      throw mismatch;
    });
    const hook = vi.fn();
    api.onCertMismatch(hook);
    await expect(api.login("a", "b")).rejects.toMatchObject({ name: "CertificateMismatchError" });
    expect(hook).toHaveBeenCalledWith({
      host: HOST,
      fingerprint: current,
      storedFingerprint: stored,
      status: "mismatch",
      message: mismatch,
    });
  });
});

type Api = ReturnType<typeof createApiClient>;
