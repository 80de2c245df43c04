import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as s from ".";

const server = (id: number): s.Server => ({
  id,
  name: `s${id}`,
  slug: `s${id}`,
  ownerUserId: 1,
  icon: null,
  description: null,
  isPublic: false,
  createdAt: "t",
});
const channel = (id: number, extra: Record<string, unknown> = {}) => ({
  id,
  name: `c${id}`,
  type: "text",
  category: null,
  position: id,
  ...extra,
});
const ME = { id: 5, username: "me", avatar: null, role: "member", permissions: 0, totp_enabled: false };

beforeEach(() => {
  s.clearAuth();
  s.resetServers();
  s.setChannels([]);
  s.setActiveChannel(null);
  s.setMembers([]);
  s.resetVoiceStore();
  s.setAuthenticated("t", ME, null, null);
});

describe("servers", () => {
  it.each([
    ["keeps the active server when still listed", 3, [1, 2, 3], 3],
    ["falls back to server 1", 3, [2, 1], 1],
    ["falls back to the first without server 1", 3, [4, 2], 2],
    ["none for an empty list", 3, [], null],
  ])("%s", (_name, active, ids, expected) => {
    s.setServers([server(active)]);
    s.setServers(ids.map(server));
    expect(s.serversStore.getState().activeServerId).toBe(expected);
  });

  it("mapServer reads is_public 1 as public", () => {
    expect(
      s.mapServer({
        id: 2,
        name: "n",
        slug: "n",
        owner_user_id: 4,
        icon: null,
        description: null,
        is_public: 1,
        created_at: "c",
      }),
    ).toMatchObject({ ownerUserId: 4, isPublic: true });
  });
});

describe("channels", () => {
  it("an unread count whose newest message is the user's own is 0", () => {
    s.rememberLastSent(1, 99);
    s.setChannels([
      channel(1, { unread_count: 3, last_message_id: 99 }),
      channel(2, { unread_count: 3, last_message_id: 100 }),
    ]);
    const { channels } = s.channelsStore.getState();
    expect([channels.get(1)!.unreadCount, channels.get(2)!.unreadCount]).toEqual([0, 3]);
  });

  it("a reconnect's channel list keeps the open direct conversation", () => {
    s.setChannels([channel(1)]);
    s.addChannel(channel(50, { type: "dm", name: "ann" }) as never);
    s.setActiveChannel(50);
    s.setChannels([channel(1), channel(2)]);
    const { channels, activeChannelId } = s.channelsStore.getState();
    expect([...channels.keys()].sort((a, b) => a - b)).toEqual([1, 2, 50]);
    expect(activeChannelId).toBe(50);
  });

  it("markChannelRead only moves forward", () => {
    s.setChannels([channel(1, { unread_count: 2, last_message_id: 10, last_read_message_id: 8 })]);
    const before = s.channelsStore.getState();
    s.markChannelRead(1, 8);
    expect(s.channelsStore.getState()).toBe(before);
    s.markChannelRead(1, 9);
    expect(s.channelsStore.getState().channels.get(1)).toMatchObject({ lastReadMessageId: 9, unreadCount: 2 });
    s.markChannelRead(1, 10);
    expect(s.channelsStore.getState().channels.get(1)).toMatchObject({ lastReadMessageId: 10, unreadCount: 0 });
  });

  it("groups by category, sorted by position, without DMs", () => {
    s.setChannels([
      channel(1, { category: "A", position: 2 }),
      channel(2, { category: "A", position: 1 }),
      channel(3, { type: "dm" }),
      channel(4, { server_id: 2 }),
    ]);
    const groups = s.selectChannelsByCategory(1);
    expect([...groups.keys()]).toEqual(["A"]);
    expect(groups.get("A")!.map((c) => c.id)).toEqual([2, 1]);
  });
});

describe("typing", () => {
  it("stays listed while frames keep coming and goes 5 s after the last", () => {
    vi.useFakeTimers();
    s.setMembers([{ id: 7, username: "t", avatar: null, role: "member", status: "online" }]);
    s.addTypingUser(1, 7);
    vi.advanceTimersByTime(4000);
    s.addTypingUser(1, 7);
    vi.advanceTimersByTime(4999);
    expect(s.selectTypingMembers(1).map((m) => m.id)).toEqual([7]);
    vi.advanceTimersByTime(1);
    expect(s.membersStore.getState().typingUsers.has(1)).toBe(false);
  });
});

describe("voice", () => {
  it("a reconnection that no longer lists the user keeps the current channel", () => {
    s.setVoiceStates([{ channel_id: 6, user_id: ME.id, muted: false, deafened: false }]);
    expect(s.voiceStore.getState().currentChannelId).toBe(6);
    s.setVoiceStates([{ channel_id: 6, user_id: 9, muted: false, deafened: false }]);
    expect(s.voiceStore.getState().currentChannelId).toBe(6);
  });

  it("applyVoiceSpeakers never changes the user's own flag", () => {
    s.setVoiceStates([
      { channel_id: 6, user_id: ME.id, muted: false, deafened: false },
      { channel_id: 6, user_id: 9, muted: false, deafened: false },
    ]);
    s.applyVoiceSpeakers({ channel_id: 6, speakers: [ME.id, 9] });
    expect(s.selectVoiceUsers(6).map((u) => [u.userId, u.speaking])).toEqual([
      [ME.id, false],
      [9, true],
    ]);
  });

  it("clearAuth resets voice and auth", () => {
    s.setCurrentVoiceChannel(6);
    s.clearAuth();
    expect(s.voiceStore.getState().currentChannelId).toBeNull();
    expect(s.authStore.getState()).toMatchObject({ isAuthenticated: false, user: null });
  });

  it("clearAuth closes the settings it was reached from, so the connect page is not covered", () => {
    s.openSettings();
    s.clearAuth();
    expect(s.uiStore.getState().settingsOpen).toBe(false);
  });
});

describe("collapsed categories", () => {
  it("a corrupt stored value yields nothing collapsed and is overwritten by the next toggle", () => {
    localStorage.setItem("zorvane:collapsed:Home", "{not json");
    s.loadCollapsedCategories("Home");
    expect(s.uiStore.getState().collapsedCategories.size).toBe(0);
    s.toggleCategoryCollapsed("General");
    expect(JSON.parse(localStorage.getItem("zorvane:collapsed:Home")!)).toEqual(["General"]);
    expect(s.selectCategoryCollapsed("General")).toBe(true);
  });
});
