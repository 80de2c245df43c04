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

  it("answers within the session, and outside any session, as they come", async () => {
    http = installFakeHttp();
    const api = createApiClient({ host: HOST, token: null }, () => undefined);
    http.answer(`https://${HOST}/api/v1/servers`, { status: 200, body: '[{"id":1,"name":"a"}]' });
    await expect(api.listServers()).resolves.toMatchObject([{ id: 1, name: "a" }]);
    beginSession(HOST);
    await expect(api.listServers()).resolves.toMatchObject([{ id: 1, name: "a" }]);
  });

  it("ends with the sign-out: its end steps see the stores still full, then every account's store is empty", () => {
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
  });
});
