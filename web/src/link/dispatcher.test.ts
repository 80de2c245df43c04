import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { accountKey, setStorageAccount } from "../base/account-storage";
import type { ApiClient } from "./api-client";
import {
  closeMessageCache,
  destroyMessageCache,
  loadChannel,
  loadChannelRuns,
  openMessageCache,
  putMessages,
} from "./message-cache";
import { attachDispatcher, VOICE_CORRECTION_INTERVAL_MS, type DispatcherHooks, type FrameSource } from "./dispatcher";
import type { ServerFrames } from "./protocol";
import * as stores from "./stores";
import {
  addOptimisticMessage,
  confirmSend,
  initialMessagesState,
  messagesStore,
  endLiveLink,
  selectChannelMessages,
  selectHistory,
  setMessages,
} from "./stores/messages";
import type { MessageListener } from "./ws-client";

const ME = { id: 5, username: "me", avatar: null, role: "member", permissions: 0, totp_enabled: false };

function fakeSocket() {
  const listeners = new Map<string, (payload: unknown, id?: string) => void>();
  const sent: { type: string; payload: Record<string, unknown> }[] = [];
  const socket = {
    replaying: false,
    sent,
    on<K extends keyof ServerFrames>(type: K, listener: MessageListener<K>) {
      listeners.set(type, listener as (payload: unknown, id?: string) => void);
      return () => void listeners.delete(type);
    },
    send(message: { type: string; payload: Record<string, unknown> }) {
      sent.push(message);
      return "id";
    },
    isReplaying: () => socket.replaying,
    emit(type: string, payload: Record<string, unknown>, id?: string) {
      listeners.get(type)!(payload, id);
    },
    listenerCount: () => listeners.size,
  };
  return socket satisfies FrameSource;
}

/** A REST method whose answers the test resolves one call at a time. */
function deferredMethod() {
  const calls: { args: unknown[]; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const fn = vi.fn((...args: unknown[]) => new Promise((resolve, reject) => calls.push({ args, resolve, reject })));
  return { fn, calls };
}

function fakeApi() {
  const methods = {
    listServers: deferredMethod(),
    listServerRoles: deferredMethod(),
    listServerMembers: deferredMethod(),
    listChannels: deferredMethod(),
  };
  const api = Object.fromEntries(Object.entries(methods).map(([k, v]) => [k, v.fn])) as unknown as ApiClient;
  return { api, methods };
}

const channel = (id: number, extra: Record<string, unknown> = {}) => ({
  id,
  name: `c${id}`,
  type: "text",
  category: null,
  position: id,
  ...extra,
});
const chat = (id: number, channelId: number, userId: number, content = "hi") => ({
  id,
  channel_id: channelId,
  user: { id: userId, username: `u${userId}`, avatar: null },
  content,
  reply_to: null,
  attachments: [],
  timestamp: "now",
});
const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

let ws: ReturnType<typeof fakeSocket>;
let rest: ReturnType<typeof fakeApi>;
let detach: () => void;
let hooks: Partial<DispatcherHooks>;

beforeEach(() => {
  messagesStore.setState(() => initialMessagesState());
  stores.setAuthenticated("tok", ME, "S", null);
  setStorageAccount({ host: "h.test", userId: ME.id });
  stores.setChannels([]);
  stores.setActiveChannel(null);
  stores.setDmChannels([]);
  stores.setMembers([]);
  stores.resetVoiceStore();
  ws = fakeSocket();
  rest = fakeApi();
  hooks = {};
  detach = attachDispatcher(ws, rest.api, hooks);
});

afterEach(() => {
  detach();
});

describe("ready", () => {
  it("replaces the direct conversations, an empty list too: none of an earlier one stays", () => {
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
    ws.emit("ready", { channels: [channel(1)], members: [], voice_states: [], dm_channels: [] });
    expect(stores.dmListStore.getState().channels).toEqual([]);
  });

  it("tells each text channel's window where it was read up to, to keep what follows while it is not open", () => {
    ws.emit("ready", {
      channels: [channel(1, { last_read_message_id: 40 }), channel(2, { type: "voice", last_read_message_id: 9 })],
      members: [],
      voice_states: [],
    });
    expect([selectHistory(1).readAt, selectHistory(2).readAt]).toEqual([40, 0]);
  });
});

describe("chat_message and unread counts", () => {
  beforeEach(() => {
    stores.setChannels([channel(1), channel(2)]);
    stores.setActiveChannel(1);
  });
  const unread = (id: number) => stores.channelsStore.getState().channels.get(id)!.unreadCount;

  it("the user's own message in a background channel raises no unread and is remembered", () => {
    ws.emit("chat_message", chat(77, 2, ME.id));
    expect(unread(2)).toBe(0);
    expect(JSON.parse(localStorage.getItem(accountKey("lastSent")!)!)).toEqual({ "2": 77 });
  });

  it("another's message in a background channel raises it; in the open one it does not", () => {
    ws.emit("chat_message", chat(78, 2, 9));
    ws.emit("chat_message", chat(79, 1, 9));
    expect([unread(1), unread(2)]).toEqual([0, 1]);
  });

  it("a replayed message raises nothing, and a DM moves up without unread", () => {
    stores.setDmChannels([
      {
        channelId: 3,
        recipient: { id: 9, username: "x", avatar: null, status: "online" },
        lastMessageId: 1,
        lastMessage: "a",
        lastMessageAt: "t",
        unreadCount: 0,
      },
      {
        channelId: 4,
        recipient: { id: 8, username: "y", avatar: null, status: "online" },
        lastMessageId: 2,
        lastMessage: "b",
        lastMessageAt: "t",
        unreadCount: 0,
      },
    ]);
    ws.replaying = true;
    ws.emit("chat_message", chat(80, 2, 9));
    ws.emit("chat_message", chat(81, 4, 8, "late"));
    expect(unread(2)).toBe(0);
    expect(stores.dmListStore.getState().channels[0]).toMatchObject({
      channelId: 4,
      lastMessage: "late",
      unreadCount: 0,
    });
    expect(localStorage.getItem(accountKey("lastSent")!)).toBeNull();
  });

  it("hands every message to the notifier it was given, and to nothing without one", () => {
    ws.emit("chat_message", chat(82, 2, 9));
    const notify = vi.fn();
    hooks.notifyNewMessage = notify;
    ws.emit("chat_message", chat(83, 2, 9));
    delete hooks.notifyNewMessage;
    ws.emit("chat_message", chat(84, 2, 9));
    expect(notify.mock.calls.map((c) => c[0].id)).toEqual([83]);
  });

  it("chat_send_ok confirms the copy sent under its envelope id", () => {
    addOptimisticMessage("corr", 1, "hi", ME, null);
    ws.emit("chat_send_ok", { message_id: 90, timestamp: "ts" }, "corr");
    expect(selectChannelMessages(1)[0]).toMatchObject({ id: 90, status: "sent" });
  });
});

describe("a burst of frames", () => {
  beforeEach(() => {
    stores.setChannels([channel(1), channel(2)]);
    stores.setActiveChannel(1);
  });
  const unread = (id: number) => stores.channelsStore.getState().channels.get(id)!.unreadCount;

  it("is told once per store by the next animation frame, every subscriber seeing the final state", async () => {
    await flush();
    const seen: string[] = [];
    const state = () => `${selectChannelMessages(2).length} messages, ${unread(2)} unread`;
    const stops = [
      messagesStore.subscribe(() => seen.push(`messages: ${state()}`)),
      stores.channelsStore.subscribe(() => seen.push(`channels: ${state()}`)),
    ];
    for (const id of [90, 91, 92]) {
      ws.emit("chat_message", chat(id, 2, 9));
      await Promise.resolve(); // each frame is a run of script of its own
    }
    expect(seen).toEqual([]);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(seen).toEqual(["messages: 3 messages, 3 unread", "channels: 3 messages, 3 unread"]);
    for (const stop of stops) stop();
  });

  it("leaves what was read during it as it was read", () => {
    ws.emit("chat_message", chat(90, 2, 9));
    const { channels } = stores.channelsStore.getState();
    const window = selectChannelMessages(2);
    ws.emit("chat_message", chat(91, 2, 9));
    expect([channels.get(2)!.unreadCount, window.length]).toEqual([1, 1]);
    expect([unread(2), selectChannelMessages(2).length]).toEqual([2, 2]);
  });
});

describe("read receipts", () => {
  beforeEach(() => {
    stores.setChannels([channel(1, { last_message_id: 11, unread_count: 2 })]);
    addOptimisticMessage("a", 1, "x", ME, null);
    confirmSend("a", 10, "t");
  });
  const ownStatus = () => selectChannelMessages(1)[0].status;

  it("another user's receipt marks own messages read but not the own read position", () => {
    ws.emit("read_receipt", { channel_id: 1, user_id: 9, last_read_message_id: 10 });
    expect(ownStatus()).toBe("read");
    expect(stores.channelsStore.getState().channels.get(1)!.lastReadMessageId).toBe(0);
  });

  it("the user's own receipt from another device moves the read position only", () => {
    ws.emit("read_receipt", { channel_id: 1, user_id: ME.id, last_read_message_id: 11 });
    expect(ownStatus()).toBe("sent");
    expect(stores.channelsStore.getState().channels.get(1)).toMatchObject({ lastReadMessageId: 11, unreadCount: 0 });
  });
});

describe("read marks against unread counts", () => {
  const state = () => stores.channelsStore.getState().channels.get(2)!;
  // The channel list says 3 unread up to 30; then live messages 31..40 come, 35 the user's own.
  const arrive = (from: number, to: number) => {
    for (let id = from; id <= to; id++) ws.emit("chat_message", chat(id, 2, id === 35 ? ME.id : 9));
  };
  type Mark = { by: "receipt" | "list"; upTo: number };
  const cases: { name: string; marks: Mark[]; unread: number }[] = [
    { name: "nothing read", marks: [], unread: 3 + 9 },
    { name: "own receipt before the listed newest", marks: [{ by: "receipt", upTo: 29 }], unread: 3 + 9 },
    { name: "own receipt at the listed newest", marks: [{ by: "receipt", upTo: 30 }], unread: 9 },
    { name: "own receipt at a live message", marks: [{ by: "receipt", upTo: 33 }], unread: 6 },
    { name: "own receipt past the user's own live message", marks: [{ by: "receipt", upTo: 36 }], unread: 4 },
    { name: "the list's read at a live message", marks: [{ by: "list", upTo: 38 }], unread: 2 },
    {
      name: "a later mark, then an earlier one",
      marks: [
        { by: "receipt", upTo: 38 },
        { by: "list", upTo: 32 },
      ],
      unread: 2,
    },
    { name: "read to the live newest", marks: [{ by: "receipt", upTo: 40 }], unread: 0 },
    { name: "read past the live newest", marks: [{ by: "list", upTo: 45 }], unread: 0 },
  ];
  it.each(cases)("$name: $unread unread", ({ marks, unread }) => {
    stores.setChannels([channel(1), channel(2, { last_message_id: 30, last_read_message_id: 27, unread_count: 3 })]);
    stores.setActiveChannel(1);
    arrive(31, 40);
    expect(state()).toMatchObject({ lastMessageId: 40, unreadCount: 12 });
    for (const mark of marks)
      if (mark.by === "receipt")
        ws.emit("read_receipt", { channel_id: 2, user_id: ME.id, last_read_message_id: mark.upTo });
      else stores.markChannelRead(2, mark.upTo);
    expect(state().unreadCount).toBe(unread);
  });

  it("a message in the open channel moves its newest without counting it", () => {
    stores.setChannels([channel(1, { last_message_id: 5 }), channel(2)]);
    stores.setActiveChannel(1);
    ws.emit("chat_message", chat(6, 1, 9));
    expect(stores.channelsStore.getState().channels.get(1)).toMatchObject({ lastMessageId: 6, unreadCount: 0 });
  });
});

describe("reactions and the message cache", () => {
  afterEach(async () => {
    await destroyMessageCache();
    closeMessageCache();
  });

  it("messages of a burst are cached, and a change right after one applies to it", async () => {
    await openMessageCache(ME.id, "a.test");
    setMessages(1, [], false);
    ws.emit("chat_message", chat(41, 1, 9, "first"));
    ws.emit("chat_message", chat(42, 1, 9));
    ws.emit("chat_edited", { channel_id: 1, message_id: 41, content: "edited", edited_at: "later" });
    const cached = await loadChannel(1);
    expect(cached.map((m) => [m.id, m.content])).toEqual([
      [41, "edited"],
      [42, "hi"],
    ]);
  });

  it("a message is cached only after the one it follows in the window: not into a channel not loaded, nor after a gap", async () => {
    await openMessageCache(ME.id, "a.test");
    // Cached 1..3 long ago; the channel is not open: 4..99 are not known here.
    await putMessages(
      1,
      [1, 2, 3].map((id) => ({ ...chat(id, 1, 9), reactions: [], pinned: false, edited_at: null, deleted: false })),
    );
    ws.emit("chat_message", chat(100, 1, 9));
    // Loaded, then the link went down: the next message begins a run of its own, in the cache too.
    setMessages(2, [chat(5, 2, 9)], true);
    endLiveLink();
    ws.emit("chat_message", chat(101, 2, 9));
    ws.emit("chat_message", chat(102, 2, 9));
    expect((await loadChannel(1)).map((m) => m.id)).toEqual([1, 2, 3]);
    expect((await loadChannelRuns(2)).map((run) => run.map((m) => m.id))).toEqual([[101, 102]]);
  });

  it("reaction_update counts on the cached copy too, so a later seed shows the chips", async () => {
    await openMessageCache(ME.id, "a.test");
    await putMessages(1, [{ ...chat(40, 1, 9), reactions: [], pinned: false, edited_at: null, deleted: false }]);
    const update = (user_id: number, emoji: string, action = "add") =>
      ws.emit("reaction_update", { channel_id: 1, message_id: 40, user_id, emoji, action });
    update(9, "👍");
    update(ME.id, "👍");
    update(8, "🎉");
    update(8, "🎉", "remove");
    update(7, "🔥");
    update(7, "😀");
    update(7, "😀", "any other action"); // takes it away as a "remove" does
    const [cached] = await loadChannel(1);
    expect(cached.reactions).toEqual([
      { emoji: "👍", count: 2, me: true },
      { emoji: "🔥", count: 1, me: false },
    ]);
  });
});

describe("channel_delete", () => {
  it("picks the next active channel within the same server", () => {
    stores.setChannels([
      channel(1, { server_id: 1, position: 0 }),
      channel(2, { server_id: 2, position: 5 }),
      channel(3, { server_id: 2, position: 3, type: "voice" }),
      channel(4, { server_id: 2, position: 9 }),
    ]);
    stores.setActiveChannel(2);
    ws.emit("channel_delete", { id: 2 });
    expect(stores.channelsStore.getState().activeChannelId).toBe(4);
    ws.emit("channel_delete", { id: 4 });
    expect(stores.channelsStore.getState().activeChannelId).toBeNull();
  });
});

describe("voice corrections", () => {
  it("contradicting states within 1500 ms give one correction", () => {
    vi.useFakeTimers();
    stores.setLocalMuted(true);
    const state = { channel_id: 6, user_id: ME.id, username: "me", muted: false, deafened: false };
    ws.emit("voice_state", state);
    vi.advanceTimersByTime(VOICE_CORRECTION_INTERVAL_MS - 1);
    ws.emit("voice_state", state);
    expect(ws.sent).toEqual([{ type: "voice_mute", payload: { muted: true } }]);
    vi.advanceTimersByTime(1);
    ws.emit("voice_state", state);
    expect(ws.sent).toHaveLength(2);
    expect(stores.voiceStore.getState().currentChannelId).toBe(6);
  });

  it("ready without the user in the voice channel it is in sends voice_join", () => {
    stores.setCurrentVoiceChannel(6);
    ws.emit("ready", {
      channels: [channel(1)],
      members: [],
      voice_states: [{ channel_id: 6, user_id: 9, muted: false, deafened: false }],
    });
    expect(ws.sent).toEqual([{ type: "voice_join", payload: { channel_id: 6 } }]);
    expect(stores.channelsStore.getState().activeChannelId).toBe(1);
  });

  it.each([
    ["the own leave of the channel the user is in ends the call", ME.id, 6, 6, [6]],
    ["the own leave of the channel a switch leaves neither ends the call nor leaves the new channel", ME.id, 6, 7, []],
    ["the own leave after the user left does not", ME.id, 6, null, []],
    ["another user's leave does not", 9, 6, 6, []],
  ] as const)("%s", (_what, userId, leftChannel, current, ended) => {
    const seen: number[] = [];
    hooks.voiceEndedByService = (id) => seen.push(id);
    stores.setCurrentVoiceChannel(current);
    ws.emit("voice_leave", { channel_id: leftChannel, user_id: userId });
    expect(seen).toEqual(ended);
    // Only the user's own leave of the channel it is in takes it out; a switch stays in the new one.
    expect(stores.voiceStore.getState().currentChannelId).toBe(
      userId === ME.id && leftChannel === current ? null : current,
    );
  });
});

describe("the own leave replayed after a blip of the chat link", () => {
  it.each([
    ["replayed, the call live: kept, and re-joined at the service by ready", true, true, [], 6],
    ["replayed, no live call: ended", true, false, [6], null],
    ["live, the call live: ended (the service took the user out)", false, true, [6], null],
  ] as const)("%s", (_what, replaying, live, ended, after) => {
    const seen: number[] = [];
    hooks.voiceEndedByService = (id) => seen.push(id);
    hooks.voiceCallLive = (id) => live && id === 6;
    stores.setCurrentVoiceChannel(6);
    ws.replaying = replaying;
    ws.emit("voice_leave", { channel_id: 6, user_id: ME.id });
    ws.replaying = false;
    expect(seen).toEqual(ended);
    expect(stores.voiceStore.getState().currentChannelId).toBe(after);
    ws.emit("ready", { channels: [channel(1)], members: [], voice_states: [] });
    expect(ws.sent).toEqual(after === null ? [] : [{ type: "voice_join", payload: { channel_id: 6 } }]);
  });
});

describe("REST loading", () => {
  const servers = (...ids: number[]) =>
    ids.map((id) => ({ id, name: `s${id}`, slug: `s${id}`, owner_user_id: 1, is_public: 0 }));

  it("discards a late roles answer for the previous server", async () => {
    ws.emit("auth_ok", { user: ME, server_name: "S", motd: null });
    rest.methods.listServers.calls[0].resolve(servers(1, 2));
    await flush();
    stores.setActiveServer(2);
    await flush();
    const [first, second] = rest.methods.listServerRoles.calls;
    expect([first.args[0], second.args[0]]).toEqual([1, 2]);
    expect((first.args[1] as AbortSignal).aborted).toBe(true);
    second.resolve([{ id: 20, server_id: 2, name: "mod", permissions: 0, position: 1 }]);
    first.resolve([{ id: 10, server_id: 1, name: "old", permissions: 0, position: 1 }]);
    await flush();
    expect(stores.serverRolesStore.getState()).toMatchObject({ serverId: 2, loading: false, roles: [{ id: 20 }] });
  });

  it("uses ready's members for the first default server and fetches channels for the server set", async () => {
    ws.emit("auth_ok", { user: ME, server_name: "S", motd: null });
    rest.methods.listServers.calls[0].resolve(servers(1, 2));
    await flush();
    expect(rest.methods.listServerMembers.fn).not.toHaveBeenCalled();
    expect(rest.methods.listChannels.fn).toHaveBeenCalledTimes(1);
    stores.setActiveServer(2);
    await flush();
    expect(rest.methods.listServerMembers.calls[0].args[0]).toBe(2);
  });

  it.each<[string, number[], number[], number | null]>([
    ["leaving the only server", [3], [], null],
    ["leaving one of two, the open one", [3, 4], [4], null],
    ["leaving one of two, not the open one", [3, 4], [3], 10],
  ])("%s takes its channels, its open channel and its members, and the rest stays", async (_n, before, after, open) => {
    ws.emit("auth_ok", { user: ME, server_name: "S", motd: null });
    rest.methods.listServers.calls[0].resolve(servers(...before));
    await flush();
    stores.setChannels([channel(10, { server_id: 3 }), channel(20, { server_id: 4 }), channel(30, { type: "dm" })]);
    stores.setActiveChannel(10);
    stores.setMembers([{ id: 7, username: "x", role: "member", status: "online" } as never]);
    for (const id of before) if (!after.includes(id)) stores.removeServer(id);
    await flush();
    const kept = [...stores.channelsStore.getState().channels.keys()].sort();
    expect(kept).toEqual([...(after.includes(3) ? [10] : []), ...(after.includes(4) ? [20] : []), 30]);
    expect(stores.channelsStore.getState().activeChannelId).toBe(open);
    if (after.length === 0) {
      expect(stores.membersStore.getState().members.size).toBe(0);
      expect(stores.serverRolesStore.getState().serverId).toBeNull();
      // Nothing is asked for a set of no servers.
      expect(rest.methods.listChannels.fn).toHaveBeenCalledTimes(1);
    } else expect(rest.methods.listChannels.fn).toHaveBeenCalledTimes(2);
  });

  it("detach aborts what is in flight and stops listening", () => {
    ws.emit("auth_ok", { user: ME, server_name: "S", motd: null });
    const signal = rest.methods.listServers.calls[0].args[0] as AbortSignal;
    detach();
    expect(signal.aborted).toBe(true);
    expect(ws.listenerCount()).toBe(0);
    detach = () => undefined;
  });

  it("a server list answered just before detach is discarded", async () => {
    ws.emit("auth_ok", { user: ME, server_name: "S", motd: null });
    rest.methods.listServers.calls[0].resolve(servers(1, 2));
    detach();
    detach = () => undefined;
    await flush();
    expect(stores.serversStore.getState().servers).toEqual([]);
  });
});

describe("sign-out frames", () => {
  it.each([
    ["force_disconnect", {}, "You were disconnected by an administrator."],
    ["auth_error", { message: "bad token" }, "bad token"],
    ["error", { code: "BANNED", message: "" }, "You have been banned"],
  ])("%s leaves voice, then ends the sign-in with its reason", (type, payload, reason) => {
    stores.setCurrentVoiceChannel(6);
    const channelWhenLeaving: (number | null)[] = [];
    hooks.leaveVoice = () => channelWhenLeaving.push(stores.voiceStore.getState().currentChannelId);
    ws.emit(type, payload);
    expect(channelWhenLeaving).toEqual([6]);
    expect(stores.voiceStore.getState().currentChannelId).toBeNull();
    expect(stores.authStore.getState().isAuthenticated).toBe(false);
    expect(stores.uiStore.getState().transientError).toBe(reason);
  });
});
