import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHttp, settle, type FakeHttp } from "../testing/test-http";
import { createApiClient } from "./api-client";
import { beginSession, currentSession, endSession } from "./session-scope";
import * as stores from "./stores";
import { addMessage, messagesStore } from "./stores/messages";

const HOST = "a.test:8443";
let http: FakeHttp | null = null;
afterEach(() => {
  endSession();
  http?.shell.uninstall();
  http = null;
});

/** An answer the test lets through when it likes. */
function heldAnswer(status: number, body: string) {
  let release!: () => void;
  const released = new Promise<void>((r) => (release = r));
  http!.answer(`https://${HOST}/api/v1/servers`, async () => {
    await released;
    return { status, body };
  });
  return release;
}

describe("session scope", () => {
  it.each<[string, number, string]>([
    ["a success", 200, "[]"],
    ["a 401", 401, '{"error":"UNAUTHORIZED","message":"expired"}'],
    ["a failure", 500, "{}"],
  ])("%s that comes after its session ended reaches no one, nor signs out the next", async (_n, status, body) => {
    http = installFakeHttp();
    const onUnauthorized = vi.fn();
    const api = createApiClient({ host: HOST, token: "t1" }, onUnauthorized);
    beginSession(HOST);
    const release = heldAnswer(status, body);
    const heard = vi.fn();
    api.listServers().then(heard, heard);
    await settle();
    stores.clearAuth();
    beginSession("b.test");
    release();
    for (let i = 0; i < 5; i++) await settle();
    expect(heard).not.toHaveBeenCalled();
    expect(onUnauthorized).not.toHaveBeenCalled();
    expect(currentSession()?.host).toBe("b.test");
  });

  /** An answer held until the test lets it through, at `path`. */
  const held = (path: string, status: number, body: string) => {
    let release!: () => void;
    const released = new Promise<void>((r) => (release = r));
    http!.answer(`https://${HOST}/api/v1${path}`, async () => {
      await released;
      return { status, body };
    });
    return release;
  };
  const refused = '{"error":"UNAUTHORIZED","message":"Invalid code"}';

  it.each<[string, string, (api: ReturnType<typeof createApiClient>) => Promise<unknown>]>([
    ["a code submitted, then Back", "/auth/verify-totp", (api) => api.verifyTotp("123456", "partial")],
    ["an automatic login given up", "/auth/login", (api) => api.login("demo", "pw-123456")],
  ])("%s: its late 401 after another sign-in began signs nobody out and reaches no one", async (_n, path, ask) => {
    http = installFakeHttp();
    const onUnauthorized = vi.fn();
    const api = createApiClient({ host: HOST, token: null }, onUnauthorized);
    const release = held(path, 401, refused);
    const heard = vi.fn();
    ask(api).then(heard, heard);
    await settle();
    beginSession(HOST);
    release();
    for (let i = 0; i < 5; i++) await settle();
    expect(heard).not.toHaveBeenCalled();
    expect(onUnauthorized).not.toHaveBeenCalled();
    expect(currentSession()?.isCurrent()).toBe(true);
  });

  it("a refused code signed out is the form's error only: no sign-out hook", async () => {
    http = installFakeHttp();
    const onUnauthorized = vi.fn();
    const api = createApiClient({ host: HOST, token: null }, onUnauthorized);
    http.answer(`https://${HOST}/api/v1/auth/verify-totp`, { status: 401, body: refused });
    await expect(api.verifyTotp("123456", "partial")).rejects.toMatchObject({ status: 401, message: "Invalid code" });
    expect(onUnauthorized).not.toHaveBeenCalled();
  });

  it("an upload under way is stopped by Log Out, and its answer reaches no one", async () => {
    http = installFakeHttp();
    const api = createApiClient({ host: HOST, token: "t1" }, () => undefined);
    beginSession(HOST);
    held("/uploads", 200, '{"id":1,"url":"/u/1","filename":"a.txt"}');
    const heard = vi.fn();
    api.uploadFile(new File(["hello"], "a.txt")).then(heard, heard);
    await vi.waitFor(() => expect(http!.urls()).toContain(`https://${HOST}/api/v1/uploads`));
    stores.clearAuth();
    for (let i = 0; i < 5; i++) await settle();
    expect(http.shell.calls.some((c) => c.cmd === "plugin:http|fetch_cancel")).toBe(true);
    expect(heard).not.toHaveBeenCalled();
  });

  it("answers within the session, and outside any session, as they come", async () => {
    http = installFakeHttp();
    const api = createApiClient({ host: HOST, token: null }, () => undefined);
    http.answer(`https://${HOST}/api/v1/servers`, { status: 200, body: '[{"id":1,"name":"a"}]' });
    await expect(api.listServers()).resolves.toMatchObject([{ id: 1, name: "a" }]);
    beginSession(HOST);
    await expect(api.listServers()).resolves.toMatchObject([{ id: 1, name: "a" }]);
  });

  it("ends with the sign-out: its end steps see the stores still full, then every account's store is as it started", () => {
    const accountStores = {
      messages: messagesStore,
      channels: stores.channelsStore,
      dmList: stores.dmListStore,
      members: stores.membersStore,
      globalRoles: stores.globalRolesStore,
      servers: stores.serversStore,
      serverRoles: stores.serverRolesStore,
      voice: stores.voiceStore,
    };
    const started = Object.fromEntries(Object.entries(accountStores).map(([k, store]) => [k, store.getState()]));
    const uiStarted = stores.uiStore.getState();
    const session = beginSession(HOST);
    const seen: (number | null)[] = [];
    session.onEnd(() => seen.push(stores.voiceStore.getState().currentChannelId));
    stores.setChannels([{ id: 3, name: "general", type: "text", unread_count: 4 } as never]);
    stores.setActiveChannel(3);
    addMessage({ id: 9, channel_id: 3, content: "secret", user: { id: 2, username: "x" } } as never);
    stores.setDmChannels([
      {
        channelId: 50,
        recipient: { id: 2, username: "x", avatar: null, status: "online" },
        lastMessageId: 8,
        lastMessage: "private",
        lastMessageAt: null,
        unreadCount: 1,
      },
    ]);
    stores.setSidebarMode("dms");
    stores.setActiveDmUser(2);
    stores.setCurrentVoiceChannel(6);
    stores.setServers([
      { id: 4, name: "s", slug: "s", ownerUserId: 1, icon: null, description: "", isPublic: false, createdAt: "" },
    ]);
    stores.setGlobalRoles([{ id: 1, name: "admin" }]);
    stores.setMembers([{ id: 2, username: "x", role: "member", status: "online" } as never]);
    stores.setMemberListVisible(false);
    stores.setUiTheme("midnight");

    stores.clearAuth();
    expect(seen).toEqual([6]);
    expect(session.signal.aborted).toBe(true);
    expect(session.isCurrent()).toBe(false);
    expect(messagesStore.getState().messagesByChannel.size).toBe(0);
    expect(stores.channelsStore.getState()).toMatchObject({ activeChannelId: null });
    expect(stores.channelsStore.getState().channels.size).toBe(0);
    expect(stores.dmListStore.getState().channels).toEqual([]);
    expect(stores.uiStore.getState()).toMatchObject({ sidebarMode: "channels", activeDmUserId: null });
    expect(stores.voiceStore.getState().currentChannelId).toBeNull();
    for (const [name, store] of Object.entries(accountStores)) expect(store.getState(), name).toEqual(started[name]);
    // The interface's theme is the installation's; the rest of the UI store is the account's.
    expect(stores.uiStore.getState()).toEqual({ ...uiStarted, theme: "midnight" });
  });
});
