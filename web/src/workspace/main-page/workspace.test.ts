import { afterEach, describe, expect, it, vi } from "vitest";
import type { ApiClient } from "../../link/api-client";
import { RateLimiter } from "../../link/rate-limiter";
import type { WsClient } from "../../link/ws-client";
import { authStore, setAuthenticated } from "../../link/stores/auth";
import { channelsStore, keepChannelsOf, setChannels, type Channel } from "../../link/stores/channels";
import { membersStore, setMembers, type Member } from "../../link/stores/members";
import { removeServer, setServers } from "../../link/stores/servers";
import { closeSettings, openSettings, uiStore } from "../../link/stores/ui";
import type { Role } from "../../link/stores/server-roles";
import { clearLogBuffer, getLogBuffer } from "../../base/logger";
import { showToast } from "../../base/toast";
import { createAccountActions } from "../account/account-actions";
import { createToastHost, MAX_TOASTS } from "../chrome/toasts";
import { createMainPage } from "./main-page";
import { createGlobalHotkeys, DEFAULT_KEYBINDS, matchesKeybind, type Keybind } from "../../controls";
import { installFakeShell } from "../../testing/fake-shell";
import { groupHeading, groupMembers } from "../members/grouping";
import { placePopup } from "../members/user-popup";
import { createPresenceSender } from "../account/presence";
import { validateInviteCode, validateServerValues } from "../servers/server-modals";
import { handleShortcut, mainPageShortcuts, type KeybindSource, type Shortcut } from "./shortcuts";
import { applyReorder, reorderChanges } from "../sidebar/reorder";
import { createChannelList } from "../sidebar/channel-list";

afterEach(() => vi.useRealTimers());

const member = (id: number, role: string, status = "online", banned = false): Member => ({
  id,
  username: `u${id}`,
  avatar: null,
  role,
  status,
  banned,
});
const role = (name: string, position: number, color: string | null = null): Role => ({
  id: position,
  serverId: 1,
  name,
  color,
  permissions: 0,
  position,
  isDefault: false,
});
const chan = (id: number, position: number): Channel => ({
  id,
  name: `c${id}`,
  type: "text",
  category: "Text",
  position,
  unreadCount: 0,
  lastMessageId: null,
  lastReadMessageId: 0,
  audio_bitrate: 0,
  serverId: 1,
});

describe("member grouping", () => {
  it("groups by server roles, highest first, with a fallback group that keeps the counts honest", () => {
    const s = groupMembers(
      [member(1, "vip"), member(2, "admin"), member(3, "member", "offline"), member(4, "admin", "online", true)],
      [role("Member", 1), role("Admin", 5, "#ff0000")],
    );
    expect(s.total).toBe(3);
    expect(s.online.map((g) => [groupHeading(g), g.colour, g.members.map((m) => m.id)])).toEqual([
      ["ADMIN — 1", "#ff0000", [2]],
      ["MEMBER — 1", "var(--role-member, #949ba4)", [1]],
    ]);
    expect(s.offline.map(groupHeading)).toEqual(["MEMBER — 1"]);
    expect(s.banned.map((m) => m.id)).toEqual([4]);
  });

  it("without server roles uses the badge roles and still lists unknown roles", () => {
    const s = groupMembers([member(1, "vip"), member(2, "Owner"), member(3, "moderator")], []);
    expect(s.online.map(groupHeading)).toEqual(["OWNER — 1", "MODERATOR — 1", "MEMBER — 1"]);
    const listed = s.online.reduce((n, g) => n + g.members.length, 0);
    expect(listed).toBe(s.onlineCount);
  });

  it("shows only banned members as zero listed", () => {
    const s = groupMembers([member(1, "member", "online", true)], []);
    expect([s.total, s.onlineCount, s.offlineCount, s.banned.length]).toEqual([0, 0, 0, 1]);
  });
});

describe("user popup placement", () => {
  const viewport = { width: 1000, height: 600 };
  it.each([
    ["left of the anchor", { left: 700, right: 900, top: 100 }, 200, { left: 392, top: 100 }],
    ["right of an anchor near the left edge", { left: 20, right: 240, top: 100 }, 200, { left: 248, top: 100 }],
    ["at the margin when neither side fits", { left: 100, right: 800, top: 100 }, 200, { left: 8, top: 100 }],
    ["moved up at the bottom", { left: 700, right: 900, top: 500 }, 200, { left: 392, top: 392 }],
    ["never above the margin", { left: 700, right: 900, top: 0 }, 700, { left: 392, top: 8 }],
  ])("%s", (_n, anchor, height, expected) => {
    expect(placePopup(anchor, height, viewport)).toEqual(expected);
  });
});

describe("server and invite validation", () => {
  it.each([
    ["a", "", false],
    [" ab ", "", true],
    ["x".repeat(64), "", true],
    ["x".repeat(65), "", false],
    ["ok", "d".repeat(256), true],
    ["ok", "d".repeat(257), false],
  ])("name %j, description of %#", (name, description, ok) => {
    expect(validateServerValues(name, description) === null).toBe(ok);
  });

  it.each([
    ["abc", false],
    [" abcd ", true],
    ["a1B2_c-d", true],
    ["x".repeat(65), false],
    ["../../admin", false],
    ["ab cd", false],
    ["abcd?x=1", false],
  ])("code %j", (code, ok) => {
    expect(validateInviteCode(code) === null).toBe(ok);
  });
});

describe("drag reorder", () => {
  const abc = [chan(1, 0), chan(2, 1), chan(3, 2)];
  it.each([
    [
      "C on the upper half of A",
      3,
      1,
      true,
      [
        { channelId: 3, newPosition: 0 },
        { channelId: 1, newPosition: 1 },
        { channelId: 2, newPosition: 2 },
      ],
    ],
    [
      "C on the lower half of A",
      3,
      1,
      false,
      [
        { channelId: 3, newPosition: 1 },
        { channelId: 2, newPosition: 2 },
      ],
    ],
    [
      "A below C",
      1,
      3,
      false,
      [
        { channelId: 2, newPosition: 0 },
        { channelId: 3, newPosition: 1 },
        { channelId: 1, newPosition: 2 },
      ],
    ],
    ["onto itself", 2, 2, true, []],
    ["to where it is", 2, 3, true, []],
  ])("%s", (_n, dragged, target, before, expected) => {
    expect(reorderChanges(abc, dragged, target, before)).toEqual(expected);
  });

  it.each([
    // C onto the upper half of A asks C → 0, A → 1, B → 2.
    ["takes every move", [], [1, 2, 0]],
    ["refuses a later move only", [2], [1, 1, 0]],
    ["refuses every move", [3, 1, 2], [0, 1, 2]],
    ["fails as a whole", "all", [0, 1, 2]],
  ] as const)("keeps what the service holds when it %s", async (_n, refusedIds, expected) => {
    const positions = new Map([
      [1, 0],
      [2, 1],
      [3, 2],
    ]);
    const set = (id: number, p: number) => positions.set(id, p);
    const changes = reorderChanges(abc, 3, 1, true);
    const refused = await applyReorder(changes, new Map(positions), set, async (sent) => {
      expect([...positions.values()]).toEqual([1, 2, 0]);
      if (refusedIds === "all") throw new Error("offline");
      return sent.filter((c) => (refusedIds as readonly number[]).includes(c.channelId));
    });
    expect([...positions.values()]).toEqual(expected);
    expect(refused.map((c) => c.channelId).sort()).toEqual(refusedIds === "all" ? [1, 2, 3] : [...refusedIds].sort());
  });
});

describe("toasts", () => {
  it("a sixth toast evicts the oldest", () => {
    vi.useFakeTimers();
    const host = createToastHost();
    host.mount(document.body);
    for (let i = 1; i <= MAX_TOASTS + 1; i++) host.show(`t${i}`);
    expect([...document.querySelectorAll(".toast")].map((t) => t.textContent)).toEqual([
      "t1",
      "t2",
      "t3",
      "t4",
      "t5",
      "t6",
    ]);
    vi.advanceTimersByTime(400);
    expect([...document.querySelectorAll(".toast")].map((t) => t.textContent)).toEqual(["t2", "t3", "t4", "t5", "t6"]);
    host.destroy();
  });
});

describe("presence", () => {
  it("two changes within 10 s send one update at once and the last one later", () => {
    vi.useFakeTimers();
    const limiter = new RateLimiter({ maxTokens: 1, windowMs: 10_000 }, () => Date.now());
    const sent: string[] = [];
    const presence = createPresenceSender(limiter, (s) => sent.push(s));
    presence.set("idle");
    vi.advanceTimersByTime(1000);
    presence.set("dnd");
    presence.set("online");
    expect(sent).toEqual(["idle"]);
    vi.advanceTimersByTime(9000);
    expect(sent).toEqual(["idle", "online"]);
    presence.destroy();
  });

  it("signing out from the settings closes them, so none stay over the connect page", () => {
    setAuthenticated(
      "t",
      { id: 1, username: "me", avatar: null, role: "owner", permissions: 0, totp_enabled: false },
      "Home",
      null,
    );
    const { ws, api } = fakeClients();
    openSettings();
    createAccountActions(api, ws).onLogout();
    expect([authStore.getState().isAuthenticated, uiStore.getState().settingsOpen]).toEqual([false, false]);
  });

  it("shows each change locally and drops a waiting one when the page goes", () => {
    vi.useFakeTimers();
    setAuthenticated(
      "t",
      { id: 1, username: "me", avatar: null, role: "owner", permissions: 0, totp_enabled: false },
      "Home",
      null,
    );
    setMembers([{ id: 1, username: "me", avatar: null, role: "owner", status: "online" } as never]);
    const { ws, api, sent } = fakeClients();
    const page = new AbortController();
    const actions = createAccountActions(api, ws, page.signal);
    actions.onStatusChange!("idle");
    actions.onStatusChange!("dnd");
    expect(membersStore.getState().members.get(1)!.status).toBe("dnd");
    page.abort();
    vi.advanceTimersByTime(20_000);
    expect(sent).toEqual([{ type: "presence_update", payload: { status: "idle" } }]);
  });
});

describe("shortcuts", () => {
  const combo = (code: string, ctrl: boolean, shift: boolean) => (e: KeyboardEvent) =>
    matchesKeybind(e, { code, ctrl, shift, alt: false });
  const ran: string[] = [];
  const shortcuts: Shortcut[] = [
    { matches: combo("KeyK", true, false), inEditable: true, run: () => ran.push("switch") },
    { matches: combo("KeyF", true, false), inEditable: false, run: () => ran.push("search") },
    { matches: combo("KeyM", true, true), inEditable: true, enabled: () => false, run: () => ran.push("mute") },
  ];
  it.each([
    ["KeyK", false, "input", ["switch"]],
    ["KeyF", false, "input", []],
    ["KeyF", false, "div", ["search"]],
    ["KeyM", true, "div", []],
  ])("%s (shift %s) in a %s", (code, shift, tag, expected) => {
    ran.length = 0;
    const target = document.createElement(tag);
    document.body.appendChild(target);
    const e = new KeyboardEvent("keydown", { code, ctrlKey: true, shiftKey: shift, bubbles: true, cancelable: true });
    target.addEventListener("keydown", (ev) => handleShortcut(ev, shortcuts));
    target.dispatchEvent(e);
    expect(ran).toEqual(expected);
    expect(e.defaultPrevented).toBe(expected.length > 0);
  });
});

describe("main page shortcuts", () => {
  const ran: string[] = [];
  let hotkeys = false;
  let quickSwitcher: Keybind = DEFAULT_KEYBINDS.quickSwitcher;
  const source: KeybindSource = {
    getKeybind: (a) => (a === "quickSwitcher" ? quickSwitcher : DEFAULT_KEYBINDS[a]),
    coversAction: () => hotkeys,
  };
  const shortcuts = mainPageShortcuts(source, {
    toggleQuickSwitcher: () => ran.push("switcher"),
    openSearch: () => ran.push("search"),
    voice: {
      mute: () => ran.push("mute"),
      deafen: () => ran.push("deafen"),
      camera: () => ran.push("camera"),
    },
  });
  document.addEventListener("zorvane:trigger-upload", () => ran.push("upload"));

  it.each([
    ["KeyK", false, "textarea", false, ["switcher"]],
    ["KeyF", false, "div", false, ["search"]],
    ["KeyF", false, "input", false, []],
    ["KeyU", true, "div", false, ["upload"]],
    ["KeyU", true, "editable", false, []],
    ["KeyM", true, "input", false, ["mute"]],
    ["KeyD", true, "div", false, ["deafen"]],
    ["KeyV", true, "div", true, []],
    ["KeyM", true, "div", true, []],
    ["KeyK", true, "div", false, []],
  ])("Ctrl+%s (shift %s) in a %s, native hotkeys %s", (code, shift, where, native, expected) => {
    ran.length = 0;
    hotkeys = native;
    const target = document.createElement(where === "editable" ? "div" : where);
    if (where === "editable") target.setAttribute("contenteditable", "true");
    document.body.appendChild(target);
    const e = new KeyboardEvent("keydown", { code, ctrlKey: true, shiftKey: shift, bubbles: true, cancelable: true });
    const off = (ev: Event) => handleShortcut(ev as KeyboardEvent, shortcuts);
    document.addEventListener("keydown", off);
    target.dispatchEvent(e);
    document.removeEventListener("keydown", off);
    target.remove();
    expect(ran).toEqual(expected);
    expect(e.defaultPrevented).toBe(expected.length > 0);
  });

  it("reads the binding at each press: a changed one applies, an unset one matches nothing", () => {
    const press = (code: string) =>
      document.body.dispatchEvent(new KeyboardEvent("keydown", { code, ctrlKey: true, bubbles: true }));
    const off = (ev: Event) => handleShortcut(ev as KeyboardEvent, shortcuts);
    document.addEventListener("keydown", off);
    ran.length = 0;
    quickSwitcher = { code: "KeyJ", ctrl: true, shift: false, alt: false };
    press("KeyK");
    press("KeyJ");
    quickSwitcher = { code: "", ctrl: true, shift: false, alt: false };
    press("KeyJ");
    document.removeEventListener("keydown", off);
    quickSwitcher = DEFAULT_KEYBINDS.quickSwitcher;
    expect(ran).toEqual(["switcher"]);
  });
});

function fakeClients(): { ws: WsClient; api: ApiClient; sent: unknown[] } {
  const sent: unknown[] = [];
  const ws = {
    send: (m: unknown) => (sent.push(m), "id"),
    on: () => () => undefined,
    onStateChange: () => () => undefined,
  } as unknown as WsClient;
  const api = {
    getConfig: () => ({ host: "" }),
    createServer: () => new Promise(() => undefined),
  } as unknown as ApiClient;
  return { ws, api, sent };
}

describe("main page", () => {
  function signedIn(): void {
    setAuthenticated(
      "t",
      { id: 1, username: "me", avatar: null, role: "owner", permissions: 0, totp_enabled: false },
      "Home",
      null,
    );
    setServers([
      {
        id: 1,
        name: "Home",
        slug: "home",
        ownerUserId: 1,
        icon: null,
        description: null,
        isPublic: false,
        createdAt: "",
      },
    ]);
    setMembers([{ id: 1, username: "me", avatar: null, role: "owner", status: "online" } as never]);
  }

  it("opens one server modal at a time and leaves nothing behind on destroy", () => {
    signedIn();
    const { ws, api } = fakeClients();
    const page = createMainPage({ ws, api });
    page.mount(document.body);
    const add = document.querySelector<HTMLElement>('[data-testid="server-strip-add"]')!;
    add.click();
    document.querySelector<HTMLElement>('[data-testid="server-strip-add-create"]')!.click();
    add.click();
    document.querySelector<HTMLElement>('[data-testid="server-strip-add-create"]')!.click();
    expect(document.querySelectorAll('[data-testid="create-server-modal"]')).toHaveLength(1);
    page.destroy();
    expect(document.querySelector('[data-testid="main-page"], [data-testid="create-server-modal"]')).toBeNull();
  });

  it("leaves the voice keys to the global hotkeys while they cover them, and starts and stops them", async () => {
    signedIn();
    const shell = installFakeShell({ hotkeys_set: () => null, hotkeys_start: () => true, hotkeys_stop: () => null });
    const { ws, api } = fakeClients();
    const toggles = { mute: vi.fn(), deafen: vi.fn(), camera: vi.fn() };
    const hotkeys = createGlobalHotkeys();
    const ptt = { init: vi.fn(async () => undefined) } as never;
    const noop = () => undefined;
    const voice = {
      setInputVolume: noop,
      setOutputVolume: noop,
      setVoiceSensitivity: noop,
      setAdaptiveSensitivity: noop,
      switchInputDevice: noop,
      switchOutputDevice: noop,
      reapplyAudioProcessing: noop,
      setMicTestActive: noop,
    };
    const openSearch = vi.fn();
    const channelSlot = { mount: noop, unmount: noop, openSearch };
    const page = createMainPage({ ws, api, channelSlot, keys: { controls: { ptt, hotkeys }, voice, toggles } });
    page.mount(document.body);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyF", ctrlKey: true, bubbles: true }));
    expect(openSearch).toHaveBeenCalledTimes(1);
    const press = (code: string) =>
      document.body.dispatchEvent(
        new KeyboardEvent("keydown", { code, ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }),
      );
    press("KeyM");
    expect(toggles.mute).toHaveBeenCalledTimes(1); // before the watcher answered, the window handles it
    await vi.waitFor(() => expect(hotkeys.active).toBe(true));
    press("KeyM");
    expect(toggles.mute).toHaveBeenCalledTimes(1);
    shell.emit("global-hotkey", "mute");
    expect(toggles.mute).toHaveBeenCalledTimes(2);
    const before = shell.calls.length;
    page.destroy();
    await vi.waitFor(() => expect(shell.calls.slice(before).map((c) => c.cmd)).toContain("hotkeys_stop"));
    expect(hotkeys.active).toBe(false);
  });

  it("mounts the update banner for the service's HTTPS address and rechecks on client_update_available", () => {
    signedIn();
    const handlers = new Map<string, () => void>();
    const ws = {
      send: () => "id",
      on: (type: string, handler: () => void) => (handlers.set(type, handler), () => handlers.delete(type)),
      onStateChange: () => () => undefined,
    } as unknown as WsClient;
    const api = { getConfig: () => ({ host: "chat.example:8443" }) } as unknown as ApiClient;
    const calls: string[] = [];
    const page = createMainPage({
      ws,
      api,
      createUpdateBanner: (serverUrl) => {
        calls.push(`create ${serverUrl}`);
        return {
          mount: (container) => calls.push(`mount ${container.dataset.testid}`),
          recheck: () => calls.push("recheck"),
          destroy: () => calls.push("destroy"),
        };
      },
    });
    page.mount(document.body);
    handlers.get("client_update_available")!();
    page.destroy();
    expect(calls).toEqual(["create https://chat.example:8443", "mount main-page", "recheck", "destroy"]);
    expect(handlers.has("client_update_available")).toBe(false);
  });

  it("mounts the active channel in its slot and goes on destroying past a throwing unmount", () => {
    signedIn();
    setChannels([{ id: 5, name: "general", type: "text", category: "Text", position: 0, server_id: 1 } as never]);
    const mounted: number[] = [];
    const { ws, api } = fakeClients();
    const page = createMainPage({
      ws,
      api,
      channelSlot: {
        mount: (c) => mounted.push(c.id),
        unmount: () => {
          if (mounted.length > 0) throw new Error("boom");
        },
      },
    });
    page.mount(document.body);
    expect(channelsStore.getState().activeChannelId).toBe(5);
    expect(mounted).toEqual([5]);
    expect(document.querySelector('[data-testid="chat-header-name"]')!.textContent).toBe("general");
    page.destroy();
    expect(document.querySelector('[data-testid="main-page"]')).toBeNull();
  });
  it.each<[string, boolean]>([
    ["in no server from the start", false],
    ["after leaving the only one", true],
  ])("%s, the workspace is drawn empty, with the ways into a server, and no channel's tools", async (_n, leaves) => {
    signedIn();
    if (leaves)
      setChannels([{ id: 5, name: "general", type: "text", category: "Text", position: 0, server_id: 1 } as never]);
    else setServers([]);
    const shown: (number | null)[] = [];
    const { ws, api } = fakeClients();
    const page = createMainPage({
      ws,
      api,
      channelSlot: { mount: (c) => shown.push(c.id), unmount: () => shown.push(null) },
    });
    page.mount(document.body);
    if (leaves) {
      expect(shown).toEqual([5]);
      // The server leaves the store with its channels and members (the dispatcher's part).
      removeServer(1);
      keepChannelsOf(new Set());
      setMembers([]);
    }
    await new Promise((r) => setTimeout(r, 0));
    const $ = (selector: string) => document.querySelector<HTMLElement>(selector)!;
    expect($('[data-testid="workspace-empty"]').hidden).toBe(false);
    expect($('[data-testid="workspace-empty"]').textContent).toContain("You are not in any server yet");
    expect(document.querySelectorAll(".skeleton-channel-item")).toHaveLength(0);
    expect($('[data-testid="chat-header"]').hidden).toBe(true);
    expect($('[data-testid="invite-btn"]').hidden).toBe(true);
    expect($('[data-testid="server-online"]').hidden).toBe(true);
    expect($('[data-testid="right-member-panel"]').style.display).toBe("none");
    // Nothing of the left server's channel stays open to send to.
    expect(shown.at(-1) ?? null).toBeNull();
    $('[data-testid="workspace-empty-join"]').click();
    expect(document.querySelectorAll('[data-testid="join-server-modal"]')).toHaveLength(1);
    page.destroy();
  });

  it("shows the voice session's diagnostics in the Logs tab and refreshes them on request", () => {
    signedIn();
    installFakeShell({ "plugin:app|version": () => "1.0.0" });
    const { ws, api } = fakeClients();
    let channel = 4;
    const voice = {
      setWsClient: () => undefined,
      setServerHost: () => undefined,
      setOnError: () => undefined,
      cleanupAll: () => undefined,
      joinHandlers: () => ({ onVoiceJoin: () => undefined, onVoiceLeave: () => undefined }),
      debugInfo: () => ({ hasRoom: true, currentChannelId: channel }),
    };
    const page = createMainPage({ ws, api, voice });
    page.mount(document.body);
    openSettings();
    document.querySelector<HTMLElement>('.settings-nav-item[data-tab="logs"]')!.click();
    const block = () => JSON.parse(document.querySelector('[data-testid="logs-diagnostics"]')!.textContent!);
    expect(block()).toEqual({ hasRoom: true, currentChannelId: 4 });
    channel = 9;
    document.querySelector<HTMLElement>('[data-testid="logs-refresh-diagnostics"]')!.click();
    expect(block()).toEqual({ hasRoom: true, currentChannelId: 9 });
    closeSettings();
    page.destroy();
  });

  it("tears everything down when steps of the destroy throw, logging each failure", () => {
    signedIn();
    clearLogBuffer();
    const unsubscribed: string[] = [];
    const ws = {
      send: () => "id",
      on: (type: string) => () => {
        unsubscribed.push(type);
        if (type === "server_restart") throw new Error("unsubscribe broke");
      },
      onStateChange: () => () => {
        unsubscribed.push("state");
        throw new Error("state unsubscribe broke");
      },
    } as unknown as WsClient;
    const { api } = fakeClients();
    const calls: string[] = [];
    const voice = {
      setWsClient: () => undefined,
      setServerHost: () => undefined,
      setOnError: () => undefined,
      cleanupAll: () => {
        calls.push("cleanupAll");
        throw new Error("voice broke");
      },
      joinHandlers: () => ({ onVoiceJoin: () => undefined, onVoiceLeave: () => undefined }),
    };
    const channelSlot = {
      mount: () => undefined,
      unmount: () => {
        calls.push("unmount");
        throw new Error("unmount broke");
      },
    };
    const page = createMainPage({ ws, api, voice, channelSlot });
    page.mount(document.body);
    page.destroy();
    expect(calls).toEqual(["cleanupAll", "unmount"]);
    expect(unsubscribed.sort()).toEqual(["ready", "ready", "server_restart", "state"]);
    expect(document.querySelector('[data-testid="main-page"], [data-testid="toast-container"]')).toBeNull();
    // The toast slot is empty again: a toast now goes nowhere.
    showToast("after destroy");
    expect(document.querySelector(".toast")).toBeNull();
    const errors = getLogBuffer()
      .filter((e) => e.level === "error" && e.component === "main-page")
      .map((e) => e.message);
    expect(errors).toEqual(["Teardown error", "Child destroy error", "Unsubscribe error", "Unsubscribe error"]);
  });
});

describe("channel list", () => {
  it("patches unread counts in place, keeping the row element", async () => {
    setAuthenticated(
      "t",
      { id: 1, username: "me", avatar: null, role: "member", permissions: 0, totp_enabled: false },
      "Home",
      null,
    );
    setServers([
      {
        id: 1,
        name: "Home",
        slug: "home",
        ownerUserId: 2,
        icon: null,
        description: null,
        isPublic: false,
        createdAt: "",
      },
    ]);
    setChannels([{ id: 5, name: "general", type: "text", category: "Text", position: 0, server_id: 1 } as never]);
    const list = createChannelList({});
    list.mount(document.body);
    const row = document.querySelector('[data-testid="channel-5"]')!;
    channelsStore.setState((s) => ({
      ...s,
      channels: new Map(s.channels).set(5, { ...s.channels.get(5)!, unreadCount: 3 }),
    }));
    channelsStore.flush();
    await new Promise((r) => requestAnimationFrame(() => r(undefined)));
    expect(document.querySelector('[data-testid="channel-5"]')).toBe(row);
    expect(row.classList.contains("unread")).toBe(true);
    expect(row.querySelector(".unread-badge")!.textContent).toBe("3");
    expect(document.querySelector(".category-add-btn")).toBeNull();
    list.destroy();
  });
});
