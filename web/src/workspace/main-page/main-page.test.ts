import { afterEach, describe, expect, it, vi } from "vitest";
import type { ApiClient } from "../../link/api-client";
import { setAuthenticated } from "../../link/stores/auth";
import { membersStore, setMembers } from "../../link/stores/members";
import { setStorageAccount } from "../../base/account-storage";
import { installFakeShell } from "../../testing/fake-shell";
import { serversStore, setActiveServer, setServers, type Server } from "../../link/stores/servers";
import type { WsClient } from "../../link/ws-client";
import { createMemberList } from "../members/member-list";
import { createChatArea, type ChatSlots } from "./chat-area";
import { channelsStore, setActiveChannel, setChannels } from "../../link/stores/channels";
import { createMainPage } from "./main-page";
import { createVideoWiring } from "./video-wiring";
import { CleanupScope } from "../../base/cleanup";
import { testServer as server } from "../../testing/test-servers";
import { setLanguage } from "../../presentation/i18n";
import { getPref, setPref } from "../../presentation/prefs";
import { openModerationMenu } from "../moderation/moderation";

afterEach(() => vi.useRealTimers());

function signedIn(servers: Server[] = [server(1, 1), server(2, 1), server(3, 9)]): void {
  setAuthenticated(
    "t",
    { id: 1, username: "me", avatar: null, role: "member", permissions: 0, totp_enabled: false },
    "Home",
    null,
  );
  setServers(servers);
  setMembers([
    { id: 1, username: "me", avatar: null, role: "owner", status: "online" },
    { id: 5, username: "bob", avatar: null, role: "member", status: "online" },
  ] as never);
}

function mounted(api: Partial<Record<keyof ApiClient, unknown>> = {}) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const ws = {
    send: () => "id",
    on: (type: string, handler: (payload: unknown) => void) => (handlers.set(type, handler), () => undefined),
    onStateChange: () => () => undefined,
  } as unknown as WsClient;
  const client = { getConfig: () => ({ host: "" }), ...api } as unknown as ApiClient;
  const page = createMainPage({ ws, api: client });
  page.mount(document.body);
  return { page, frame: (type: string, payload: unknown) => handlers.get(type)!(payload) };
}

const click = (testId: string): void => document.querySelector<HTMLElement>(`[data-testid="${testId}"]`)!.click();
const toasts = (): string[] => [...document.querySelectorAll(".toast")].map((t) => t.textContent ?? "");
const rightClick = (serverId: number): void =>
  void document
    .querySelector(`[data-testid="server-icon-${serverId}"]`)!
    .dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
const menuItems = (): string[] =>
  [...document.querySelectorAll(".server-strip-context-menu [data-testid]")].map((e) => e.getAttribute("data-testid")!);

describe("main page server flows", () => {
  it.each<[string, number, string[]]>([
    ["the owner on server 1 may only edit", 1, ["server-edit"]],
    [
      "the owner elsewhere edits, transfers and deletes",
      2,
      ["server-edit", "server-transfer-ownership", "server-delete"],
    ],
    ["anybody else leaves", 3, ["server-leave"]],
  ])("rail menu: %s", (_n, id, expected) => {
    signedIn();
    const { page } = mounted();
    rightClick(id);
    expect(menuItems()).toEqual(expected);
    page.destroy();
  });

  it.each<[string, number, string, () => Promise<unknown>, string]>([
    ["delete", 2, "server-delete", async () => undefined, "Deleted “S2”"],
    ["delete", 2, "server-delete", async () => Promise.reject(new Error("")), "Failed to delete server"],
    ["leave", 3, "server-leave", async () => undefined, "Left “S3”"],
    ["leave", 3, "server-leave", async () => Promise.reject(new Error("Owner cannot leave")), "Owner cannot leave"],
  ])("%s of server %i toasts %#", async (_n, id, item, answer, toast) => {
    signedIn();
    const call = vi.fn(answer);
    const { page } = mounted({ deleteServer: call, leaveServer: call });
    rightClick(id);
    click(item);
    expect(document.querySelector('[data-testid="confirm-dialog"] h2')!.textContent).toContain(`“S${id}”?`);
    click("confirm-ok");
    await vi.waitFor(() => expect(toasts()).toEqual([toast]));
    expect(call).toHaveBeenCalledWith(id);
    const listed = serversStore.getState().servers.some((s) => s.id === id);
    expect(listed).toBe(toast.startsWith("Failed") || toast === "Owner cannot leave");
    page.destroy();
  });

  it("transfers the active server to the picked member and toasts it", async () => {
    signedIn();
    setActiveServer(2);
    const transferServerOwnership = vi.fn(async () => ({ ...wire(2), owner_user_id: 5 }));
    const { page } = mounted({ transferServerOwnership });
    rightClick(2);
    click("server-transfer-ownership");
    await vi.waitFor(() => expect(document.querySelector('[data-testid="transfer-member-5"]')).not.toBeNull());
    click("transfer-member-5");
    click("transfer-ownership-confirm");
    await vi.waitFor(() => expect(toasts()).toEqual(["Ownership transferred"]));
    expect(transferServerOwnership).toHaveBeenCalledWith(2, 5);
    expect(serversStore.getState().servers.find((s) => s.id === 2)!.ownerUserId).toBe(5);
    expect(document.querySelector('[data-testid="transfer-ownership-modal"]')).toBeNull();
    page.destroy();
  });

  it("joining by code a server not yet listed, when the answer has only server_id, fetches it and shows it", async () => {
    signedIn();
    const redeemInvite = vi.fn(async () => ({ server_id: 7 }));
    const getServer = vi.fn(async (id: number) => ({ ...wire(id), name: "Newcomers" }));
    const { page } = mounted({ redeemInvite, getServer });
    click("server-strip-add");
    click("server-strip-add-join");
    document.querySelector<HTMLInputElement>('[data-testid="join-server-input"]')!.value = "abcd1234";
    click("join-server-confirm");
    await vi.waitFor(() => expect(toasts()).toEqual(["Joined “Newcomers”"]));
    expect(redeemInvite).toHaveBeenCalledWith("abcd1234");
    expect(getServer.mock.calls[0]?.[0]).toBe(7);
    expect(serversStore.getState().activeServerId).toBe(7);
    expect(serversStore.getState().servers.map((s) => s.id)).toContain(7);
    expect(document.querySelector('[data-testid="join-server-modal"]')).toBeNull();
    page.destroy();
  });
});

const wire = (id: number) => ({ id, name: `S${id}`, slug: `s${id}`, owner_user_id: 1, is_public: 0, created_at: "" });

describe("main page chrome", () => {
  it("the sidebar header's Invite button opens the invites panel of the active server", async () => {
    signedIn();
    setActiveServer(2);
    const getInvites = vi.fn(async () => [{ code: "abcdefgh", created_by: { username: "me" }, uses: 1 }]);
    const { page } = mounted({ getInvites });
    const invite = document.querySelector<HTMLElement>('.unified-sidebar-header [data-testid="invite-btn"]')!;
    expect([invite.className, invite.title, invite.textContent]).toEqual([
      "sidebar-invite-btn",
      "Invite people",
      "Invite",
    ]);
    invite.click();
    await vi.waitFor(() => expect(document.querySelector('[data-testid="invites-panel"]')).not.toBeNull());
    expect(getInvites).toHaveBeenCalledWith(2);
    expect(document.querySelector(".invite-item__code")!.textContent).toBe("abc...fgh");
    page.destroy();
    expect(document.querySelector('[data-testid="invites-panel"]')).toBeNull();
  });

  it("a server restart counts 3, 2, 1 down to Reconnecting...", () => {
    vi.useFakeTimers();
    signedIn();
    const { page, frame } = mounted();
    const banner = document.querySelector('[data-testid="reconnecting-banner"]')!;
    frame("server_restart", { delay_seconds: 3 });
    const seen = [banner.textContent];
    for (let i = 0; i < 3; i++) {
      vi.advanceTimersByTime(1000);
      seen.push(banner.textContent);
    }
    expect(seen).toEqual([
      "Server restarting in 3 seconds...",
      "Server restarting in 2 seconds...",
      "Server restarting in 1 seconds...",
      "Reconnecting...",
    ]);
    expect(banner.classList.contains("visible")).toBe(true);
    page.destroy();
  });

  it.each<[string, string]>([
    ["a member's popup", "click"],
    ["the moderation menu", "contextmenu"],
  ])("%s, opened from the member list, closes with the page", (_n, press) => {
    signedIn();
    setActiveServer(2);
    const { page } = mounted();
    document
      .querySelector<HTMLElement>('[data-testid="member-5"]')!
      .dispatchEvent(new MouseEvent(press, { bubbles: true, cancelable: true }));
    expect(document.querySelectorAll(".user-popup.open, .context-menu--member-admin")).toHaveLength(1);
    page.destroy();
    expect(document.querySelector(".user-popup, .context-menu--member-admin")).toBeNull();
  });
});

describe("user popups", () => {
  it("a voice user's popup offers ✉ Message, which starts the conversation", () => {
    signedIn();
    const scope = new CleanupScope();
    const slot = () => document.createElement("div");
    const slots: ChatSlots = { messagesSlot: slot(), typingSlot: slot(), inputSlot: slot(), videoGridSlot: slot() };
    const sendDm = vi.fn();
    const wiring = createVideoWiring({ scope, slots, sendDm });
    wiring.voiceUsers.openProfile!(5, document.body);
    const button = document.querySelector<HTMLElement>(".up-msg-btn")!;
    expect(button.textContent).toBe("✉ Message");
    button.click();
    expect(sendDm).toHaveBeenCalledWith(5);
    scope.destroy();
  });

  it("a member row's click closes open administration menus before the popup opens", () => {
    signedIn();
    const list = createMemberList({});
    list.mount(document.body);
    // Developer mode gives the menu its Copy ID, whatever the permissions.
    setPref("developerMode", true);
    openModerationMenu({} as never, { id: 6, username: "eve", role: "member" }, 10, 10);
    expect(document.querySelector(".context-menu--member-admin")).not.toBeNull();
    document.querySelector<HTMLElement>('[data-testid="member-5"]')!.click();
    expect(document.querySelector(".context-menu--member-admin, .context-menu__submenu")).toBeNull();
    expect(document.querySelector(".user-popup.open")).not.toBeNull();
    list.destroy();
  });
});

describe("chat area", () => {
  it.each<[string, number[]]>([
    ["a text, an announcement and a direct conversation each show their chat", [1, 2, 3]],
    ["a voice channel leaves the video grid up", [4]],
  ])("%s", (_n, opened) => {
    setChannels([
      { id: 1, name: "general", type: "text" },
      { id: 2, name: "news", type: "announcement" },
      { id: 3, name: "ann", type: "dm" },
      { id: 4, name: "Lounge", type: "voice" },
    ] as never);
    setActiveChannel(null);
    const chat = createChatArea(undefined);
    const scope = new CleanupScope();
    const showChat = vi.fn();
    chat.follow(scope, showChat);
    for (const id of opened) {
      setActiveChannel(id);
      channelsStore.flush();
    }
    expect(showChat).toHaveBeenCalledTimes(opened[0] === 4 ? 0 : opened.length);
    scope.destroy();
  });

  it("offers a way back from the video grid to the open channel's chat, in the grid's own slot", () => {
    setChannels([{ id: 1, name: "general", type: "text" }] as never);
    setActiveChannel(1);
    const chat = createChatArea(undefined);
    const scope = new CleanupScope();
    const showChat = vi.fn();
    chat.follow(scope, showChat);
    const exit = chat.slots.videoGridSlot.querySelector<HTMLButtonElement>('[data-testid="video-stage-exit"]')!;
    expect(exit.textContent).toBe("Back to chat");
    exit.click();
    expect(showChat).toHaveBeenCalledTimes(1);
    scope.destroy();
    exit.click();
    expect(showChat).toHaveBeenCalledTimes(1);
  });
});

describe("a change of language", () => {
  afterEach(() => setLanguage("en"));

  it("shows the open main page in the new language at once, the open channel built again", () => {
    signedIn();
    setActiveServer(2);
    const rebuild = vi.fn();
    const ws = { send: () => "id", on: () => () => undefined, onStateChange: () => () => undefined };
    const page = createMainPage({
      ws: ws as unknown as WsClient,
      api: { getConfig: () => ({ host: "" }) } as unknown as ApiClient,
      channelSlot: { mount: () => undefined, unmount: () => undefined, rebuild },
    });
    page.mount(document.body);
    const text = (selector: string): string => document.querySelector(selector)?.textContent ?? "";
    const shown = (): string[] => [
      text('[data-testid="server-online"]'),
      text('[data-testid="user-bar-status"]'),
      text(".mp-total-header"),
    ];
    expect(shown()).toEqual(["2 online", "Online", "Members — 2"]);

    setLanguage("ru");
    expect(shown()).toEqual(["2 онлайн", "В сети", "Участники — 2"]);
    expect(rebuild).toHaveBeenCalledTimes(1);
    // Each view once, where it was.
    expect(document.querySelectorAll('[data-testid="user-bar"]')).toHaveLength(1);
    const sidebar = document.querySelector('[data-testid="unified-sidebar"]')!;
    expect([...sidebar.children].map((e) => e.className)).toEqual([
      "unified-sidebar-header",
      "unified-sidebar-body",
      "user-bar",
    ]);

    page.destroy();
    setLanguage("en");
    expect(rebuild).toHaveBeenCalledTimes(1);
  });
});

describe("the tray's Status menu", () => {
  it("is a choice in the account pane's picker while the page is mounted, and nothing after", async () => {
    const shell = installFakeShell();
    setStorageAccount({ host: "h.test", userId: 1 });
    signedIn();
    const sent: unknown[] = [];
    const ws = {
      send: (frame: unknown) => (sent.push(frame), "id"),
      on: () => () => undefined,
      onStateChange: () => () => undefined,
    } as unknown as WsClient;
    const page = createMainPage({ ws, api: { getConfig: () => ({ host: "" }) } as unknown as ApiClient });
    page.mount(document.body);
    await vi.waitFor(() => expect(shell.listenerCount("status-change")).toBe(1));
    shell.emit("status-change", "dnd");
    expect(getPref("userStatus")).toBe("dnd");
    expect(membersStore.getState().members.get(1)?.status).toBe("dnd");
    expect(sent).toContainEqual({ type: "presence_update", payload: { status: "dnd" } });
    page.destroy();
    expect(shell.listenerCount("status-change")).toBe(0);
  });
});
