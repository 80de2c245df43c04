import fc from "fast-check";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { ApiClientError, type ApiClient, type Registration } from "../link/api-client";
import { authStore, clearAuth, setTransientError, uiStore, voiceStore } from "../link/stores";
import type { WsClient, WsState } from "../link/ws-client";
import { createRouter } from "../base/router";
import { setLanguage } from "../presentation/i18n";
import { TRANSLATIONS } from "../presentation/translations";
import { propertyOptions } from "../testing/property-runs";
import type { View } from "../base/view";
import type { FormState } from "./connect-form";
import type { Credential } from "./credentials";
import { SIGN_IN_LIMIT_MS, SIGN_IN_TIMEOUT_KEY } from "./auth-steps";
import { createSession, type SessionDeps } from "./session";

const HOST = "svc.test:8443";
const flush = async (): Promise<void> => {
  for (let i = 0; i < 3; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

function fakeWs() {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const stateListeners = new Set<(s: WsState) => void>();
  const errorListeners = new Set<(e: { kind: "cert-store"; message: string; path?: string }) => void>();
  let state: WsState = "disconnected";
  const ws = {
    connects: [] as { host: string; token: string }[],
    sent: [] as { type: string; payload: unknown }[],
    disconnects: 0,
    connect(config: { host: string; token: string }) {
      ws.connects.push(config);
    },
    disconnect() {
      ws.disconnects++;
    },
    send(message: { type: string; payload: unknown }) {
      ws.sent.push(message);
      return "id";
    },
    on(type: string, cb: (payload: unknown) => void) {
      const entry = (p: unknown) => cb(p);
      if (!listeners.has(type)) listeners.set(type, new Set());
      listeners.get(type)!.add(entry);
      return () => void listeners.get(type)?.delete(entry);
    },
    onStateChange(cb: (s: WsState) => void) {
      const entry = (s: WsState) => cb(s);
      stateListeners.add(entry);
      return () => void stateListeners.delete(entry);
    },
    onCertMismatch: () => () => undefined,
    onError(cb: (e: { kind: "cert-store"; message: string; path?: string }) => void) {
      errorListeners.add(cb);
      return () => void errorListeners.delete(cb);
    },
    getError: () => null,
    fault(message: string) {
      for (const l of [...errorListeners]) l({ kind: "cert-store", message });
    },
    acceptCertFingerprint: async () => undefined,
    getState: () => state,
    isReplaying: () => false,
    setState(next: WsState) {
      state = next;
      for (const l of [...stateListeners]) l(next);
    },
    frame(type: string, payload: unknown) {
      for (const l of [...(listeners.get(type) ?? [])]) l(payload);
    },
    listeners: (type: string) => listeners.get(type)?.size ?? 0,
  };
  return ws;
}

type Login = { token?: string; requires_2fa?: boolean; partial_token?: string };

function fakeApi() {
  let config: { host: string; token?: string | null } = { host: "" };
  const api = {
    login: vi.fn<(u: string, p: string) => Promise<Login>>(async () => ({ token: "tok" })),
    register: vi.fn<(values: Registration) => Promise<{ token: string }>>(async () => ({ token: "reg-tok" })),
    verifyTotp: vi.fn(async () => ({ token: "totp-tok" })),
    setConfig: vi.fn((partial: object) => void (config = { ...config, ...partial })),
    getConfig: () => ({ host: config.host }),
    getHealth: vi.fn(async () => ({ version: "1", online_users: 3 })),
    listServers: vi.fn(async () => []),
    listServerRoles: vi.fn(async () => []),
    listServerMembers: vi.fn(async () => []),
    listChannels: vi.fn(async () => []),
    config: () => config,
  };
  return api;
}

type UpdateAnswer = { available: boolean; version?: string };

function setup(
  options: {
    saved?: Credential | null;
    update?: UpdateAnswer;
    /** In place of the stored credential and the update answer: answers the test settles. */
    load?: () => Promise<Credential | null>;
    check?: () => Promise<UpdateAnswer>;
  } = {},
) {
  const container = document.createElement("div");
  document.body.appendChild(container);
  const router = createRouter("connect");
  const ws = fakeWs();
  const api = fakeApi();
  const saved: Credential[] = [];
  const store = {
    current: options.saved ?? null,
    load: vi.fn(async (_host: string): Promise<Credential | null> => (options.load ? options.load() : store.current)),
    save: vi.fn(async (host: string, username: string, token: string, password?: string) => {
      saved.push(password === undefined ? { username, token } : { username, token, password });
      return true;
    }),
    remove: vi.fn(async () => {
      store.current = null;
      return true;
    }),
  };
  const mainViews: View[] = [];
  const gates: { serverUrl: string; newVersion: string }[] = [];
  const deps: SessionDeps = {
    container,
    router,
    api: api as unknown as ApiClient,
    ws: ws as unknown as WsClient,
    fixedHost: HOST,
    createMainPage: () => {
      const view: View = {
        mount: (c) => void c.appendChild(Object.assign(document.createElement("div"), { className: "main-page" })),
        destroy: () => undefined,
      };
      mainViews.push(view);
      return view;
    },
    checkClientUpdate: vi.fn(async () => (options.check ? options.check() : (options.update ?? { available: false }))),
    createUpdateGate: (o) => {
      gates.push(o);
      return {
        element: Object.assign(document.createElement("div"), { className: "update-gate" }),
        show: () => undefined,
      };
    },
    leaveVoice: vi.fn(),
    credentials: store,
  };
  const session = createSession(deps);
  live.push(session);
  router.onNavigate((p) => session.render(p));
  session.render("connect");
  const form = () => ({
    username: container.querySelector<HTMLInputElement>("#username")!,
    password: container.querySelector<HTMLInputElement>("#password")!,
    remember: container.querySelector<HTMLInputElement>("#remember-password")!,
    submit: () => container.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true })),
    error: () => container.querySelector(".error-banner.visible")?.textContent ?? null,
  });
  return { container, router, ws, api, store, saved, session, deps, gates, mainViews, form };
}

/** The server side of a successful WebSocket sign-in. */
function serverAccepts(ws: ReturnType<typeof fakeWs>): void {
  ws.setState("connected");
  ws.frame("auth_ok", { user: { id: 1, username: "demo", totp_enabled: false }, server_name: "Home", motd: "hello" });
}

const live: { destroy(): void }[] = [];
beforeEach(() => {
  clearAuth();
  setTransientError(null);
});
afterEach(() => {
  for (const session of live.splice(0)) session.destroy();
});

describe("auto-login", () => {
  it("starts only with a saved password", async () => {
    const { api, form, store } = setup({ saved: { username: "demo", token: "old" } });
    await flush();
    expect(store.load).toHaveBeenCalledWith(HOST);
    expect(api.login).not.toHaveBeenCalled();
    expect(form().username.value).toBe("");
  });

  it("signs in with the saved password and reaches main after the overlay", async () => {
    vi.useFakeTimers();
    const { api, ws, router, container, saved, store, form } = setup({
      saved: { username: "demo", token: "old", password: "pw-123456" },
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(api.login).toHaveBeenCalledWith("demo", "pw-123456");
    // One read of the keyring: the form shows the credential the login uses.
    expect(store.load).toHaveBeenCalledTimes(1);
    expect(form().username.value).toBe("demo");
    expect(ws.connects).toEqual([{ host: HOST, token: "tok" }]);
    expect(saved).toEqual([{ username: "demo", token: "tok", password: "pw-123456" }]);
    serverAccepts(ws);
    await vi.advanceTimersByTimeAsync(0);
    const overlay = container.querySelector(".connected-overlay.visible")!;
    expect(overlay.querySelector(".connected-user")!.textContent).toBe("Logged in as demo");
    expect(overlay.querySelector(".connected-srv-icon")!.textContent).toBe("H");
    ws.frame("ready", {});
    await vi.advanceTimersByTimeAsync(799);
    expect(router.getCurrentPage()).toBe("connect");
    await vi.advanceTimersByTimeAsync(1);
    expect(router.getCurrentPage()).toBe("main");
    expect(container.querySelector(".main-page")).not.toBeNull();
  });

  it("is left for the form when cancelled, even when the login answers later", async () => {
    const { api, ws, container, router } = setup({ saved: { username: "demo", token: "old", password: "pw-123456" } });
    let answer!: (v: Login) => void;
    api.login.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    await flush();
    expect(container.querySelector(".auto-connect-overlay--hidden")).toBeNull();
    container.querySelector<HTMLButtonElement>(".auto-connect-cancel")!.click();
    answer({ token: "late" });
    await flush();
    expect(ws.connects).toEqual([]);
    expect(router.getCurrentPage()).toBe("connect");
    expect(container.querySelector(".auto-connect-overlay--hidden")).not.toBeNull();
    expect(container.querySelector<HTMLButtonElement>(".btn-primary")!.disabled).toBe(false);
  });

  it("deletes a refused saved password and says so", async () => {
    const { api, store, form } = setup({ saved: { username: "demo", token: "old", password: "wrong-pass" } });
    api.login.mockRejectedValue(new ApiClientError(401, "INVALID_CREDENTIALS", "Invalid username or password"));
    await flush();
    expect(store.remove).toHaveBeenCalledWith(HOST);
    expect(form().error()).toBe("Saved password is outdated. Please log in again.");
  });
});

describe("auto-login beside the update check", () => {
  function settled<T>() {
    let resolve!: (value: T) => void;
    const promise = new Promise<T>((r) => (resolve = r));
    return { promise, resolve };
  }
  const SAVED = { username: "demo", token: "old", password: "pw-123456" };

  it.each<[string, UpdateAnswer, boolean]>([
    ["no update: the login follows the answer", { available: false }, true],
    ["an update: the gate instead of the login", { available: true, version: "9.9.9" }, false],
  ])("the check runs while the credential loads, and %s", async (_name, answer, logsIn) => {
    const credential = settled<Credential | null>();
    const update = settled<UpdateAnswer>();
    const { api, deps, container, gates, saved } = setup({
      load: () => credential.promise,
      check: () => update.promise,
    });
    await flush();
    expect(deps.checkClientUpdate).toHaveBeenCalledWith(`https://${HOST}`);
    credential.resolve(SAVED);
    await flush();
    expect(container.querySelector(".auto-connect-overlay--hidden")).toBeNull();
    expect(api.login).not.toHaveBeenCalled();
    update.resolve(answer);
    await flush();
    expect(api.login.mock.calls).toEqual(logsIn ? [["demo", "pw-123456"]] : []);
    expect(gates).toEqual(logsIn ? [] : [{ serverUrl: `https://${HOST}`, newVersion: "9.9.9" }]);
    if (!logsIn) expect(saved).toEqual([]);
  });

  it("without a saved password the form takes input while the update check is still unanswered", async () => {
    const { container, form, api } = setup({ check: () => new Promise<UpdateAnswer>(() => undefined) });
    await flush();
    expect(form().username.disabled).toBe(false);
    expect(form().password.disabled).toBe(false);
    expect(container.querySelector<HTMLButtonElement>(".btn-primary")!.disabled).toBe(false);
    expect(api.login).not.toHaveBeenCalled();
  });
});

describe("login", () => {
  async function login(ctx: ReturnType<typeof setup>, remember: boolean): Promise<void> {
    await flush();
    // A sign-in that succeeded leaves the form busy until the page changes.
    ctx.session.connectPage()!.resetToIdle();
    const f = ctx.form();
    f.username.value = " demo ";
    f.password.value = "pw-123456";
    f.remember.checked = remember;
    f.submit();
    await flush();
  }

  it("saves username and token only when the password is not remembered", async () => {
    const ctx = setup();
    await login(ctx, false);
    expect(ctx.api.login).toHaveBeenCalledWith("demo", "pw-123456");
    expect(ctx.saved).toEqual([{ username: "demo", token: "tok" }]);
    await login(ctx, true);
    expect(ctx.saved[1]).toEqual({ username: "demo", token: "tok", password: "pw-123456" });
  });

  it("registers with the form's values and saves the answer's token, the password only when remembered", async () => {
    const ctx = setup();
    await flush();
    ctx.container.querySelector<HTMLAnchorElement>('[data-testid="connect-mode-switch"]')!.click();
    for (const remember of [false, true]) {
      ctx.session.connectPage()!.resetToIdle();
      const f = ctx.form();
      f.username.value = " newbie ";
      f.password.value = " pw-123456";
      ctx.container.querySelector<HTMLInputElement>("#invite")!.value = " ABC ";
      f.remember.checked = remember;
      f.submit();
      await flush();
    }
    const values = { host: HOST, username: "newbie", password: " pw-123456", invite: "ABC" };
    expect(ctx.api.register.mock.calls).toEqual([[values], [values]]);
    expect(ctx.api.login).not.toHaveBeenCalled();
    expect(ctx.saved).toEqual([
      { username: "newbie", token: "reg-tok" },
      { username: "newbie", token: "reg-tok", password: " pw-123456" },
    ]);
  });

  it("stops at an update offered before login: nothing is sent or saved", async () => {
    const ctx = setup({ update: { available: true, version: "9.9.9" } });
    await login(ctx, true);
    expect(ctx.gates).toEqual([{ serverUrl: `https://${HOST}`, newVersion: "9.9.9" }]);
    expect(ctx.api.login).not.toHaveBeenCalled();
    expect(ctx.saved).toEqual([]);
    expect(ctx.container.querySelector(".update-gate")).not.toBeNull();
  });

  it("asks for the code on requires_2fa, and without a partial token sends nothing", async () => {
    const ctx = setup();
    ctx.api.login.mockResolvedValue({ requires_2fa: true });
    await login(ctx, false);
    expect(ctx.container.querySelector(".totp-overlay--hidden")).toBeNull();
    ctx.container.querySelector<HTMLInputElement>(".totp-card input")!.value = "123456";
    ctx.container.querySelector<HTMLButtonElement>(".totp-card .btn-primary")!.click();
    await flush();
    expect(ctx.api.verifyTotp).not.toHaveBeenCalled();
    expect(ctx.ws.connects).toEqual([]);
  });

  it("completes the second factor with the pending host and user", async () => {
    const ctx = setup();
    ctx.api.login.mockResolvedValue({ requires_2fa: true, partial_token: "partial" });
    await login(ctx, true);
    ctx.container.querySelector<HTMLInputElement>(".totp-card input")!.value = "654321";
    ctx.container.querySelector<HTMLButtonElement>(".totp-card .btn-primary")!.click();
    await flush();
    expect(ctx.api.verifyTotp).toHaveBeenCalledWith("654321", "partial");
    expect(ctx.ws.connects).toEqual([{ host: HOST, token: "totp-tok" }]);
    expect(ctx.saved).toEqual([{ username: "demo", token: "totp-tok", password: "pw-123456" }]);
    // The code is done with: the form waits for the set-up, with its Cancel.
    expect(ctx.container.querySelector(".totp-overlay--hidden")).not.toBeNull();
    expect(ctx.container.querySelector<HTMLButtonElement>('[data-testid="connect-cancel"]')!.hidden).toBe(false);
  });

  const code = (ctx: ReturnType<typeof setup>, value: string): void => {
    ctx.container.querySelector<HTMLInputElement>(".totp-card input")!.value = value;
    ctx.container.querySelector<HTMLButtonElement>(".totp-card .btn-primary")!.click();
  };

  it.each<[string, (ctx: ReturnType<typeof setup>) => Promise<void>]>([
    [
      "a refused code",
      async (ctx) => {
        ctx.api.verifyTotp.mockRejectedValueOnce(new ApiClientError(401, "INVALID_CODE", "Invalid code"));
        code(ctx, "111111");
        await flush();
        expect(ctx.form().error()).toBe("Invalid code");
      },
    ],
    ["Back", async (ctx) => ctx.container.querySelector<HTMLButtonElement>(".totp-back")!.click()],
  ])("after %s, the next login's code step sends its own token and saves its own user", async (_n, leave) => {
    const ctx = setup();
    ctx.api.login.mockResolvedValueOnce({ requires_2fa: true, partial_token: "first" });
    await login(ctx, true);
    await leave(ctx);
    ctx.api.login.mockResolvedValueOnce({ requires_2fa: true, partial_token: "second" });
    const f = ctx.form();
    f.username.value = "carol";
    f.password.value = "pw-carol-1";
    f.submit();
    await flush();
    code(ctx, "222222");
    await flush();
    expect(ctx.api.verifyTotp.mock.calls.at(-1)).toEqual(["222222", "second"]);
    expect(ctx.saved).toEqual([{ username: "carol", token: "totp-tok", password: "pw-carol-1" }]);
  });

  it("a code answer that comes after Back and a newer login is dropped", async () => {
    const ctx = setup();
    ctx.api.login.mockResolvedValueOnce({ requires_2fa: true, partial_token: "first" });
    await login(ctx, true);
    let answer!: (v: { token: string }) => void;
    ctx.api.verifyTotp.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    code(ctx, "333333");
    await flush();
    ctx.container.querySelector<HTMLButtonElement>(".totp-back")!.click();
    ctx.api.login.mockResolvedValueOnce({ token: "newer" });
    ctx.form().submit();
    await flush();
    expect(ctx.ws.connects).toEqual([{ host: HOST, token: "newer" }]);
    answer({ token: "late" });
    await flush();
    expect(ctx.ws.connects).toEqual([{ host: HOST, token: "newer" }]);
    expect(ctx.saved.map((c) => c.token)).toEqual(["newer"]);
  });

  it("shows an auth_error of the message connection on the form, once, and detaches", async () => {
    const ctx = setup();
    await login(ctx, false);
    expect(ctx.ws.listeners("auth_ok")).toBe(1);
    ctx.ws.frame("auth_error", { message: "You have been banned" });
    await flush();
    expect(ctx.form().error()).toBe("You have been banned");
    expect(ctx.container.querySelector<HTMLButtonElement>(".btn-primary")!.disabled).toBe(false);
    expect(ctx.ws.listeners("auth_ok")).toBe(0);
    expect(uiStore.getState().transientError).toBeNull();
  });

  it("shows an unreadable certificate store on the form, naming its file", async () => {
    const ctx = setup();
    await login(ctx, false);
    const text = "failed to open certs store: /home/u/.local/share/com.zorvane.client/certs.json: not JSON";
    ctx.ws.fault(text);
    expect(ctx.form().error()).toBe(text);
    expect(ctx.container.querySelector<HTMLButtonElement>(".btn-primary")!.disabled).toBe(false);
    expect(ctx.ws.listeners("auth_ok")).toBe(0);
  });

  it("a second sign-in replaces what the first set up instead of adding to it", async () => {
    const ctx = setup();
    await login(ctx, false);
    await login(ctx, false);
    expect(ctx.ws.connects).toHaveLength(2);
    // The dispatcher's and the session's own, once each.
    expect(ctx.ws.listeners("auth_ok")).toBe(1);
    expect(ctx.ws.listeners("ready")).toBe(1);
    expect(ctx.ws.listeners("auth_error")).toBe(2);
  });
});

/** Signed in with a saved password and on the main page, with the page's server switch at hand. */
async function onMainPageWithSwitch() {
  vi.useFakeTimers();
  const ctx = setup({ saved: { username: "demo", token: "old", password: "pw-123456" } });
  let switchServer!: (host?: string) => void;
  const make = ctx.deps.createMainPage;
  ctx.deps.createMainPage = (context) => ((switchServer = context.switchServer), make(context));
  await vi.advanceTimersByTimeAsync(0);
  serverAccepts(ctx.ws);
  ctx.ws.frame("ready", {});
  await vi.advanceTimersByTimeAsync(800);
  return { ctx, switchServer };
}

describe("after sign-in", () => {
  it("losing authentication on main disconnects, deletes the credential and shows the reason once", async () => {
    vi.useFakeTimers();
    const ctx = setup({ saved: { username: "demo", token: "old", password: "pw-123456" } });
    await vi.advanceTimersByTimeAsync(0);
    serverAccepts(ctx.ws);
    ctx.ws.frame("ready", {});
    await vi.advanceTimersByTimeAsync(800);
    expect(ctx.router.getCurrentPage()).toBe("main");
    expect(authStore.getState().isAuthenticated).toBe(true);

    ctx.ws.frame("force_disconnect", { reason: "Kicked by an admin" });
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.router.getCurrentPage()).toBe("connect");
    expect(ctx.ws.disconnects).toBeGreaterThan(0);
    expect(ctx.store.remove).toHaveBeenCalledWith(HOST);
    expect(ctx.form().error()).toBe("Kicked by an admin");
    // The name stays for the next sign-in; the password went with the credential.
    expect([ctx.form().username.value, ctx.form().password.value]).toEqual(["demo", ""]);
    // A second render of the connect page does not show it again.
    ctx.router.navigate("main");
    ctx.router.navigate("connect");
    expect(ctx.form().error()).toBeNull();
    expect(ctx.form().username.value).toBe("demo");
    ctx.session.destroy();
    // The message cache that auth_ok opened settles on the fake clock too.
    await vi.advanceTimersByTimeAsync(10);
  });

  it("a server switch keeps every saved credential and signs in to the chosen host with its own", async () => {
    const { ctx, switchServer } = await onMainPageWithSwitch();
    expect(ctx.router.getCurrentPage()).toBe("main");
    ctx.store.load.mockImplementation(async (host: string) =>
      host === "other.example" ? { username: "ann", token: "t2", password: "pw-other" } : null,
    );
    ctx.api.login.mockClear();

    switchServer("other.example");
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.store.remove).not.toHaveBeenCalled();
    expect(sessionStorage.getItem("zorvane:quick-switch-target")).toBe("other.example");
    expect(ctx.store.load).toHaveBeenCalledWith("other.example");
    expect(ctx.api.login.mock.calls).toEqual([["ann", "pw-other"]]);
    expect(ctx.ws.connects.at(-1)).toEqual({ host: "other.example", token: "tok" });
    ctx.session.destroy();
    await vi.advanceTimersByTimeAsync(10);
  });

  it("probes the service's health every 30 s while the connect page is shown", async () => {
    vi.useFakeTimers();
    const ctx = setup();
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.api.getHealth).toHaveBeenCalledTimes(1);
    expect(ctx.container.querySelector('[data-testid="online-count"]')!.textContent).toBe("● 3 online");
    await vi.advanceTimersByTimeAsync(30000);
    expect(ctx.api.getHealth).toHaveBeenCalledTimes(2);
    ctx.router.navigate("main");
    await vi.advanceTimersByTimeAsync(60000);
    expect(ctx.api.getHealth).toHaveBeenCalledTimes(2);
  });
});

describe("authentication lost", () => {
  /** Signs in automatically and lets the socket authenticate, short of the ready frame. */
  async function authenticated() {
    vi.useFakeTimers();
    const ctx = setup({ saved: { username: "demo", token: "old", password: "pw-123456" } });
    await vi.advanceTimersByTimeAsync(0);
    serverAccepts(ctx.ws);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.container.querySelector(".connected-overlay")).not.toBeNull();
    return ctx;
  }

  it.each<[string, (ctx: Awaited<ReturnType<typeof authenticated>>) => void, string]>([
    [
      "force_disconnect",
      (ctx) => ctx.ws.frame("force_disconnect", { reason: "Kicked by an admin" }),
      "Kicked by an admin",
    ],
    ["a BANNED error", (ctx) => ctx.ws.frame("error", { code: "BANNED", message: "Banned here" }), "Banned here"],
    ["a 401 while loading", () => clearAuth(), "Authentication failed"],
  ])("by %s before the main page returns to the form with its reason, once", async (_n, lose, reason) => {
    const ctx = await authenticated();
    lose(ctx);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.form().error()).toBe(reason);
    expect(ctx.container.querySelector(".connected-overlay")).toBeNull();
    expect(ctx.ws.disconnects).toBe(1);
    // A ready frame that was on its way opens no main page.
    ctx.ws.frame("ready", {});
    await vi.advanceTimersByTimeAsync(1000);
    expect(ctx.router.getCurrentPage()).toBe("connect");
    expect(ctx.mainViews).toHaveLength(0);
    ctx.router.navigate("main");
    ctx.router.navigate("connect");
    expect(ctx.form().error()).toBeNull();
    ctx.session.destroy();
    await vi.advanceTimersByTimeAsync(10);
  });

  async function switchedTo(otherLogin: Login) {
    const { ctx, switchServer } = await onMainPageWithSwitch();
    const byHost: Record<string, Credential> = {
      [HOST]: { username: "demo", token: "old", password: "pw-123456" },
      "other.example": { username: "ann", token: "t2", password: "pw-other" },
    };
    ctx.store.load.mockImplementation(async (host: string) => byHost[host] ?? null);
    ctx.store.save.mockClear();
    ctx.api.login.mockClear();
    ctx.api.login.mockResolvedValue(otherLogin);
    switchServer("other.example");
    await vi.advanceTimersByTimeAsync(0);
    return ctx;
  }

  it("Log Out after a quick switch ends on the connect page, signed out", async () => {
    const ctx = await switchedTo({ token: "tok-other" });
    serverAccepts(ctx.ws);
    ctx.ws.frame("ready", {});
    await vi.advanceTimersByTimeAsync(800);
    expect(ctx.router.getCurrentPage()).toBe("main");
    ctx.api.login.mockClear();
    clearAuth(); // Log Out
    await vi.advanceTimersByTimeAsync(1000);
    expect(ctx.router.getCurrentPage()).toBe("connect");
    expect(ctx.api.login).not.toHaveBeenCalled();
    // The host switched away from too: its saved sign-in would sign in as this user at the next start.
    expect(ctx.store.remove.mock.calls).toEqual([[HOST], ["other.example"]]);
    expect(ctx.form().password.value).toBe("");
    // Signed out of the host switched to: the form names it and the account.
    expect([ctx.container.querySelector<HTMLInputElement>("#host")!.value, ctx.form().username.value]).toEqual([
      "other.example",
      "ann",
    ]);
    ctx.session.destroy();
    await vi.advanceTimersByTimeAsync(10);
  });

  it("a failed automatic sign-in to a switch target leaves a form bound to that host, saying so", async () => {
    const { ctx, switchServer } = await onMainPageWithSwitch();
    ctx.store.load.mockImplementation(async (host: string) =>
      host === "other.example" ? { username: "ann", token: "t2", password: "pw-other" } : null,
    );
    ctx.store.save.mockClear();
    ctx.api.login.mockRejectedValueOnce(new ApiClientError(500, "UNKNOWN", "down"));
    ctx.api.getHealth.mockClear();
    switchServer("other.example");
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.form().error()).toBe("Auto-login failed: down");
    const hostField = ctx.container.querySelector<HTMLInputElement>("#host")!;
    expect(hostField.value).toBe("other.example");
    expect(hostField.closest<HTMLElement>(".form-group")!.style.display).toBe("");
    // The built-in host's online count is not the target's.
    expect(ctx.container.querySelector<HTMLElement>('[data-testid="online-count"]')!.style.display).toBe("none");
    ctx.api.login.mockClear();
    ctx.api.setConfig.mockClear();
    ctx.form().submit();
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.api.setConfig.mock.calls[0]).toEqual([{ host: "other.example" }]);
    expect(ctx.api.login.mock.calls).toEqual([["ann", "pw-other"]]);
    expect(ctx.store.save.mock.calls.map((c) => c[0])).toEqual(["other.example"]);
    ctx.session.destroy();
    await vi.advanceTimersByTimeAsync(10);
  });

  it("a two-factor sign-in after a quick switch saves that host's own credential only", async () => {
    const ctx = await switchedTo({ requires_2fa: true, partial_token: "partial" });
    expect(ctx.form().username.value).toBe("ann");
    expect(ctx.form().password.value).toBe("pw-other");
    ctx.container.querySelector<HTMLInputElement>(".totp-card input")!.value = "654321";
    ctx.container.querySelector<HTMLButtonElement>(".totp-card .btn-primary")!.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.ws.connects.at(-1)).toEqual({ host: "other.example", token: "totp-tok" });
    expect(ctx.store.save.mock.calls).toEqual([["other.example", "ann", "totp-tok", "pw-other"]]);
    ctx.session.destroy();
    await vi.advanceTimersByTimeAsync(10);
  });

  it("the window closing while in voice leaves it before anything else", () => {
    const ctx = setup();
    voiceStore.setState((s) => ({ ...s, currentChannelId: 4 }));
    ctx.session.beforeUnload();
    expect(ctx.deps.leaveVoice).toHaveBeenCalledTimes(1);
    expect(ctx.ws.sent).toEqual([{ type: "voice_leave", payload: {} }]);
  });

  it.each<[string, (ctx: ReturnType<typeof setup>, switchServer: (host?: string) => void) => void]>([
    ["Log Out", () => clearAuth()],
    ["a quick switch", (_ctx, switchServer) => switchServer("other.example")],
  ])("%s while in voice leaves it over the socket before the disconnect", async (_n, leave) => {
    const { ctx, switchServer } = await onMainPageWithSwitch();
    voiceStore.setState((s) => ({ ...s, currentChannelId: 4 }));
    const order: string[] = [];
    const send = ctx.ws.send;
    ctx.ws.send = (m) => (order.push(m.type), send(m));
    const disconnect = ctx.ws.disconnect;
    ctx.ws.disconnect = () => (order.push("disconnect"), disconnect());
    leave(ctx, switchServer);
    await vi.advanceTimersByTimeAsync(0);
    expect(order.slice(0, 2)).toEqual(["voice_leave", "disconnect"]);
    expect(ctx.deps.leaveVoice).toHaveBeenCalledTimes(1);
    expect(voiceStore.getState().currentChannelId).toBeNull();
    expect(ctx.router.getCurrentPage()).toBe("connect");
    ctx.session.destroy();
    await vi.advanceTimersByTimeAsync(10);
  });
});

describe("a service that opens the socket and never finishes the sign-in", () => {
  /** A manual login whose REST answer came: the socket's sign-in is under way. */
  async function loggedInOverRest() {
    vi.useFakeTimers();
    const ctx = setup();
    await vi.advanceTimersByTimeAsync(0);
    ctx.form().username.value = "demo";
    ctx.form().password.value = "pw-123456";
    ctx.form().submit();
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.ws.connects).toHaveLength(1);
    expect(ctx.container.querySelector<HTMLButtonElement>(".btn-primary")!.disabled).toBe(true);
    return ctx;
  }
  const cancel = (ctx: ReturnType<typeof setup>) =>
    ctx.container.querySelector<HTMLButtonElement>('[data-testid="connect-cancel"]')!;

  it.each<[string, (ctx: ReturnType<typeof setup>) => Promise<void>, string | null]>([
    [
      "is given up after the limit: the form again, with why",
      async () => void (await vi.advanceTimersByTimeAsync(1)),
      "The server did not finish signing you in. Try again.",
    ],
    [
      "can be cancelled from the form: the form again, saying nothing",
      async (ctx) => {
        expect(cancel(ctx).hidden).toBe(false);
        cancel(ctx).click();
        await vi.advanceTimersByTimeAsync(0);
      },
      null,
    ],
  ])("%s", async (_n, leave, text) => {
    const ctx = await loggedInOverRest();
    await vi.advanceTimersByTimeAsync(SIGN_IN_LIMIT_MS - 1);
    expect(ctx.form().error()).toBeNull();
    await leave(ctx);
    expect(ctx.form().error()).toBe(text);
    expect(ctx.ws.disconnects).toBe(1);
    expect(ctx.container.querySelector<HTMLButtonElement>(".btn-primary")!.disabled).toBe(false);
    expect(ctx.form().username.disabled).toBe(false);
    expect(cancel(ctx).hidden).toBe(true);
    // An answer that comes after opens nothing.
    serverAccepts(ctx.ws);
    ctx.ws.frame("ready", {});
    await vi.advanceTimersByTimeAsync(SIGN_IN_LIMIT_MS);
    expect(ctx.router.getCurrentPage()).toBe("connect");
    expect(ctx.container.querySelector(".connected-overlay")).toBeNull();
  });

  it("says why in the language chosen", async () => {
    // The storage the choice is kept in tells other windows by a timer: switched with real ones.
    setLanguage("ru");
    onTestFinished(() => setLanguage("en"));
    const ctx = await loggedInOverRest();
    await vi.advanceTimersByTimeAsync(SIGN_IN_LIMIT_MS);
    expect(ctx.form().error()).toBe(TRANSLATIONS.ru![SIGN_IN_TIMEOUT_KEY]);
    ctx.session.destroy();
    await vi.advanceTimersByTimeAsync(10);
    vi.useRealTimers();
  });

  it("a ready in time stops the limit", async () => {
    const ctx = await loggedInOverRest();
    serverAccepts(ctx.ws);
    ctx.ws.frame("ready", {});
    await vi.advanceTimersByTimeAsync(SIGN_IN_LIMIT_MS);
    expect(ctx.router.getCurrentPage()).toBe("main");
    ctx.session.destroy();
    await vi.advanceTimersByTimeAsync(10);
  });
});

describe("Add new server in the quick switch", () => {
  it("leads to a form that takes a host, and signs in there", async () => {
    const { ctx, switchServer } = await onMainPageWithSwitch();
    ctx.store.load.mockResolvedValue(null);
    ctx.api.login.mockClear();
    switchServer();
    await vi.advanceTimersByTimeAsync(0);
    const host = ctx.container.querySelector<HTMLInputElement>("#host")!;
    expect(getComputedStyle(host.closest(".form-group")!).display).not.toBe("none");
    expect(host.value).toBe("");
    expect(ctx.api.login).not.toHaveBeenCalled();
    host.value = "other.example:9443";
    ctx.form().username.value = "ann";
    ctx.form().password.value = "pw-other-1";
    ctx.form().submit();
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.api.config().host).toBe("other.example:9443");
    expect(ctx.api.login.mock.calls).toEqual([["ann", "pw-other-1"]]);
    expect(ctx.ws.connects.at(-1)).toEqual({ host: "other.example:9443", token: "tok" });
    ctx.session.destroy();
    await vi.advanceTimersByTimeAsync(10);
  });
});

describe("Cancel, at any step of a sign-in", () => {
  type Ctx = ReturnType<typeof setup>;
  /** A request the test answers when it likes; `at` is the step that sent it. */
  interface Held<T> {
    at: number;
    resolve(value: T): void;
    reject(error: unknown): void;
  }
  interface Model {
    step: number;
    logins: Held<Login>[];
    codes: Held<{ token: string }>[];
    /** The step each token was asked for at. */
    askedAt: Map<string, number>;
    /** The step of the last Cancel on screen that was pressed, and how many sockets had opened by then. */
    cancelledAt: number;
    connectsAtCancel: number;
    /** How many sockets the service accepted, and sent ready on. */
    accepted: number;
    ready: number;
    tokens: number;
  }
  type Command = fc.AsyncCommand<Model, Ctx>;

  const q = <T extends Element>(ctx: Ctx, selector: string) => ctx.container.querySelector<T>(selector)!;
  const formState = (ctx: Ctx) => ctx.session.connectPage()?.getState() ?? null;

  /** Nothing asked for before the last Cancel has opened a socket since, or reached the main page. */
  function holds(m: Model, ctx: Ctx): void {
    const asked = (token: string) => m.askedAt.get(token) ?? -1;
    for (const { token } of ctx.ws.connects.slice(m.connectsAtCancel))
      expect(asked(token), `the socket opened with ${token}`).toBeGreaterThan(m.cancelledAt);
    if (ctx.router.getCurrentPage() === "main")
      expect(asked(ctx.ws.connects.at(-1)!.token), "signed in").toBeGreaterThan(m.cancelledAt);
  }

  const command = (name: string, run: (m: Model, ctx: Ctx) => unknown): Command => ({
    check: () => true,
    async run(m, ctx) {
      m.step++;
      await run(m, ctx);
      await vi.advanceTimersByTimeAsync(0);
      holds(m, ctx);
    },
    toString: () => name,
  });

  // The user's side: the form and the code step, each only when it takes input.
  function submitForm(ctx: Ctx): void {
    const state = formState(ctx);
    if (state !== "idle" && state !== "error") return;
    ctx.form().username.value = "demo";
    ctx.form().password.value = "pw-123456";
    ctx.form().submit();
  }
  function submitCode(ctx: Ctx): void {
    const verify = q<HTMLButtonElement>(ctx, '[data-testid="totp-verify"]');
    if (formState(ctx) !== "totp" || verify.disabled) return;
    q<HTMLInputElement>(ctx, '[data-testid="totp-code"]').value = "123456";
    verify.click();
  }

  const ANSWERS = ["right", "two-factor", "refused", "failed"] as const;
  type Answer = (typeof ANSWERS)[number];
  /**
   * The service answers the newest request it holds, or its oldest: a login or a
   * code. A code's two-factor is a right code; a failure is a refusal or a network fault.
   */
  function answer(m: Model, kind: Answer, oldest: boolean): void {
    const held = [...m.logins, ...m.codes].sort((a, b) => a.at - b.at);
    const h = oldest ? held[0] : held.at(-1);
    if (!h) return;
    const login = m.logins.includes(h as Held<Login>);
    if (login) m.logins.splice(m.logins.indexOf(h as Held<Login>), 1);
    else m.codes.splice(m.codes.indexOf(h as Held<{ token: string }>), 1);
    if (kind === "failed") return h.reject(new Error("network down"));
    if (kind === "refused")
      return h.reject(new ApiClientError(401, login ? "INVALID_CREDENTIALS" : "INVALID_CODE", "Refused"));
    const token = `${login ? "tok" : "code-tok"}-${++m.tokens}`;
    m.askedAt.set(token, h.at);
    if (login && kind === "two-factor")
      (h as Held<Login>).resolve({ requires_2fa: true, partial_token: `partial-${m.tokens}` });
    else h.resolve({ token });
  }

  /** The next step of the sign-in under way, done the way that leads on. */
  async function progress(m: Model, ctx: Ctx, twoFactor: boolean): Promise<void> {
    if (ctx.router.getCurrentPage() !== "connect") return;
    if (m.logins.length + m.codes.length > 0) return answer(m, twoFactor ? "two-factor" : "right", false);
    const state = formState(ctx);
    if (state === "idle" || state === "error") return submitForm(ctx);
    if (state === "totp") return submitCode(ctx);
    if (ctx.ws.connects.length > m.accepted) {
      m.accepted = ctx.ws.connects.length;
      return serverAccepts(ctx.ws);
    }
    if (m.accepted > m.ready) {
      m.ready = m.accepted;
      return ctx.ws.frame("ready", {});
    }
    await vi.advanceTimersByTimeAsync(800);
  }

  /** The ways out on screen in each state of the form: the page's Cancels and Escape on the code step. */
  const escape = (ctx: Ctx) =>
    q(ctx, '[data-testid="totp-code"]').dispatchEvent(
      new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }),
    );
  const click = (selector: string) => (ctx: Ctx) => q<HTMLButtonElement>(ctx, selector).click();
  const WAYS_OUT: Partial<Record<FormState, ((ctx: Ctx) => void)[]>> = {
    "auto-connecting": [click('[data-testid="auto-connect-cancel"]')],
    loading: [click('[data-testid="connect-cancel"]')],
    connecting: [click('[data-testid="connect-cancel"]')],
    totp: [click(".totp-back"), escape],
  };
  /** Presses the Cancel on screen, if there is one; after it, nothing asked before signs in. */
  function cancel(m: Model, ctx: Ctx, way: number): void {
    const state = formState(ctx);
    const ways = state ? WAYS_OUT[state] : undefined;
    if (!ways || ctx.router.getCurrentPage() !== "connect") return;
    ways[way % ways.length]!(ctx);
    m.cancelledAt = m.step;
    m.connectsAtCancel = ctx.ws.connects.length;
    // The form takes input again, and every socket a sign-in opened is closed.
    expect(formState(ctx)).toBe("idle");
    expect(ctx.form().username.disabled).toBe(false);
    expect(ctx.ws.disconnects).toBeGreaterThanOrEqual(ctx.ws.connects.length);
  }

  const goOn = fc
    .boolean()
    .map((twoFactor) => command(`go on${twoFactor ? " (two-factor)" : ""}`, (m, c) => progress(m, c, twoFactor)));
  const pressCancel = fc.nat(1).map((way) => command(`press Cancel (way ${way})`, (m, c) => cancel(m, c, way)));
  /** What the socket says, late or out of turn. */
  const FRAMES: Record<string, (c: Ctx) => void> = {
    "the socket opens and authenticates": (c) => serverAccepts(c.ws),
    ready: (c) => c.ws.frame("ready", {}),
    auth_error: (c) => c.ws.frame("auth_error", { message: "Refused" }),
  };
  // Going on outweighs the rest, so that runs reach every step before the main page.
  const commands = [
    goOn,
    goOn,
    goOn,
    pressCancel,
    pressCancel,
    fc
      .tuple(fc.constantFrom(...ANSWERS), fc.boolean())
      .map(([kind, oldest]) =>
        command(`answer the ${oldest ? "oldest" : "newest"} request: ${kind}`, (m) => answer(m, kind, oldest)),
      ),
    fc.constantFrom(...Object.keys(FRAMES)).map((name) => command(name, (_m, c) => FRAMES[name]!(c))),
    fc
      .constantFrom(300, 5000, SIGN_IN_LIMIT_MS)
      .map((ms) => command(`wait ${ms} ms`, () => vi.advanceTimersByTimeAsync(ms))),
  ];

  it("after a Cancel, no answer to what was asked before it signs in", async () => {
    vi.useFakeTimers();
    await fc.assert(
      fc.asyncProperty(fc.boolean(), fc.commands(commands, { maxCommands: 25, size: "max" }), async (saved, cmds) => {
        const model: Model = {
          step: 0,
          logins: [],
          codes: [],
          askedAt: new Map(),
          cancelledAt: -1,
          connectsAtCancel: 0,
          accepted: 0,
          ready: 0,
          tokens: 0,
        };
        const hold =
          <T>(into: Held<T>[]) =>
          () =>
            new Promise<T>((resolve, reject) => into.push({ at: model.step, resolve, reject }));
        const ctx = setup(saved ? { saved: { username: "demo", token: "old", password: "pw-123456" } } : {});
        ctx.api.login.mockImplementation(hold(model.logins));
        ctx.api.verifyTotp.mockImplementation(hold(model.codes));
        try {
          await vi.advanceTimersByTimeAsync(0);
          await fc.asyncModelRun(() => ({ model, real: ctx }), cmds);
        } finally {
          live.splice(live.indexOf(ctx.session), 1);
          ctx.session.destroy();
          vi.clearAllTimers();
          ctx.container.remove();
          clearAuth();
          setTransientError(null);
        }
      }),
      propertyOptions(4102, 20),
    );
  });
});
