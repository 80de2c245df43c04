import { describe, expect, it, vi } from "vitest";
import { setStorageAccount } from "../../base/account-storage";
import type { ApiClient } from "../../link/api-client";
import { setAuthenticated } from "../../link/stores/auth";
import { membersStore, setMembers } from "../../link/stores/members";
import { addMessage, messagesStore } from "../../link/stores/messages";
import type { WsClient } from "../../link/ws-client";
import type { Credential } from "../../accounts";
import { setPref } from "../../presentation/prefs";
import { createAccountActions } from "./account-actions";

const HOST = "svc.test:8443";

describe("account actions and the saved credential", () => {
  it.each<[string, Credential | null, (a: ReturnType<typeof createAccountActions>) => Promise<unknown>, unknown[][]]>([
    [
      "a new password replaces the remembered one",
      { username: "demo", token: "t", password: "old-pass" },
      (a) => a.onChangePassword!("old-pass", "new-pass-1"),
      [[HOST, "demo", "t", "new-pass-1"]],
    ],
    [
      "a new password adds none where none was remembered",
      { username: "demo", token: "t" },
      (a) => a.onChangePassword!("old-pass", "new-pass-1"),
      [[HOST, "demo", "t", undefined]],
    ],
    [
      "a new username is saved with the password",
      { username: "demo", token: "t", password: "pw" },
      (a) => a.onUpdateProfile!("demo2"),
      [[HOST, "demo2", "t", "pw"]],
    ],
    ["nothing saved: nothing written", null, (a) => a.onUpdateProfile!("demo2"), []],
  ])("%s", async (_n, saved, act, expected) => {
    setAuthenticated(
      "t",
      { id: 1, username: "demo", avatar: null, role: "member", permissions: 0, totp_enabled: false },
      "Home",
      null,
    );
    const api = {
      getConfig: () => ({ host: HOST }),
      changePassword: async () => undefined,
      updateProfile: async (c: { username: string }) => ({ username: c.username }),
    } as unknown as ApiClient;
    const ws = { send: () => "id", on: () => () => undefined } as unknown as WsClient;
    const credentials = { load: vi.fn(async () => saved), save: vi.fn(async () => true) };
    const page = new AbortController();
    await act(createAccountActions(api, ws, page.signal, credentials));
    expect(credentials.load).toHaveBeenCalledWith(HOST);
    expect(credentials.save.mock.calls).toEqual(expected);
    page.abort();
  });

  it("a refused change leaves the saved credential alone", async () => {
    const api = {
      getConfig: () => ({ host: HOST }),
      changePassword: async () => Promise.reject(new Error("Wrong password")),
    } as unknown as ApiClient;
    const credentials = { load: vi.fn(async () => null), save: vi.fn(async () => true) };
    const page = new AbortController();
    const actions = createAccountActions(
      api,
      { send: () => "id", on: () => () => undefined } as unknown as WsClient,
      page.signal,
      credentials,
    );
    await expect(actions.onChangePassword!("a", "new-pass-1")).rejects.toThrow("Wrong password");
    expect(credentials.load).not.toHaveBeenCalled();
    page.abort();
  });

  it("an answer that comes after a switch to another host is saved under the host that was asked", async () => {
    let host = HOST;
    const api = {
      getConfig: () => ({ host }),
      changePassword: async () => void (host = "other.example"),
    } as unknown as ApiClient;
    const credentials = {
      load: vi.fn(async () => ({ username: "demo", token: "t", password: "old-pass" })),
      save: vi.fn(async () => true),
    };
    const page = new AbortController();
    const actions = createAccountActions(
      api,
      { send: () => "id", on: () => () => undefined } as unknown as WsClient,
      page.signal,
      credentials,
    );
    await actions.onChangePassword!("old-pass", "new-pass-1");
    expect(credentials.load.mock.calls).toEqual([[HOST]]);
    expect(credentials.save.mock.calls).toEqual([[HOST, "demo", "t", "new-pass-1"]]);
    page.abort();
  });

  it("a stored Do Not Disturb is sent at sign-in; the reconnects' ready listener ends with the page", () => {
    setStorageAccount({ host: HOST, userId: 1 });
    setPref("userStatus", "dnd");
    setAuthenticated(
      "t",
      { id: 1, username: "demo", avatar: null, role: "member", permissions: 0, totp_enabled: false },
      "Home",
      null,
    );
    const sent: unknown[] = [];
    let ready: (() => void) | null = null;
    const ws = {
      send: (m: unknown) => (sent.push(m), "id"),
      on: (type: string, handler: () => void) => (type === "ready" && (ready = handler), () => (ready = null)),
    } as unknown as WsClient;
    const api = { getConfig: () => ({ host: HOST }) } as unknown as ApiClient;
    const page = new AbortController();
    createAccountActions(api, ws, page.signal, { load: vi.fn(), save: vi.fn() });
    expect(sent).toEqual([{ type: "presence_update", payload: { status: "dnd" } }]);
    page.abort();
    expect(ready).toBeNull();
    setPref("userStatus", "online");
  });
});

describe("renaming oneself", () => {
  it("shows the new name at once in the member list and on one's own messages, no one else's", async () => {
    setAuthenticated(
      "t",
      { id: 1, username: "demo", avatar: null, role: "member", permissions: 0, totp_enabled: false },
      "Home",
      null,
    );
    setMembers([
      { id: 1, username: "demo", avatar: null, role: "member", status: "online" },
      { id: 2, username: "carol", avatar: null, role: "member", status: "online" },
    ] as never);
    const message = (id: number, user: number, username: string) =>
      ({ id, channel_id: 3, content: "hi", user: { id: user, username, avatar: null } }) as never;
    addMessage(message(10, 1, "demo"));
    addMessage(message(11, 2, "carol"));
    const api = {
      getConfig: () => ({ host: HOST }),
      updateProfile: async (c: { username: string }) => ({ username: c.username }),
    } as unknown as ApiClient;
    const ws = { send: () => "id", on: () => () => undefined } as unknown as WsClient;
    const page = new AbortController();
    const actions = createAccountActions(api, ws, page.signal, { load: vi.fn(async () => null), save: vi.fn() });
    await actions.onUpdateProfile!("dee");
    const members = membersStore.getState().members;
    expect([members.get(1)?.username, members.get(2)?.username]).toEqual(["dee", "carol"]);
    expect(
      messagesStore
        .getState()
        .messagesByChannel.get(3)!
        .map((m) => m.user.username),
    ).toEqual(["dee", "carol"]);
    page.abort();
  });
});
