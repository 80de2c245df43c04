import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { clearToastHandler, setToastHandler } from "../../base/toast";
import { channelsStore, setActiveChannel, setChannels } from "../../link/stores/channels";
import { dmListStore, setDmChannels, type DmChannel } from "../../link/stores/dm-list";
import { membersStore, setMembers, setMemberStatus } from "../../link/stores/members";
import { setActiveDmUser, setSidebarMode, uiStore } from "../../link/stores/ui";
import type { View } from "../../base/view";
import { createDirectMessages, type DmApi } from "./direct-messages";
import { createSidebarContent } from "./sidebar-modes";

const toasts: string[] = [];
beforeEach(() => {
  toasts.length = 0;
  setToastHandler({ show: (t) => void toasts.push(t) });
});
afterEach(() => clearToastHandler());

const dm = (channelId: number, userId: number, unreadCount = 0): DmChannel => ({
  channelId,
  recipient: { id: userId, username: `user${userId}`, avatar: null, status: "online" },
  lastMessageId: null,
  lastMessage: null,
  lastMessageAt: null,
  unreadCount,
});

function api(refuseClose = false): DmApi & { closed: number[] } {
  const closed: number[] = [];
  return {
    closed,
    createDm: async (userId) => ({
      channel_id: 900 + userId,
      recipient: { id: userId, username: `user${userId}`, status: "idle" },
    }),
    closeDm: async (channelId) => {
      closed.push(channelId);
      if (refuseClose) throw new Error("Not allowed");
    },
  };
}

const ids = () => dmListStore.getState().channels.map((c) => c.channelId);
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("direct messages", () => {
  beforeEach(() => {
    setChannels([{ id: 5, name: "general", type: "text", category: "Text", position: 0, server_id: 1 } as never]);
    setActiveChannel(5);
  });

  it("starts a conversation, opens it, and closing the last one returns to the channel before", async () => {
    const flows = createDirectMessages(api());
    await flows.start(7);
    expect(ids()).toEqual([907]);
    expect(channelsStore.getState().activeChannelId).toBe(907);
    expect(channelsStore.getState().channels.get(907)).toMatchObject({ name: "user7", type: "dm" });
    expect([uiStore.getState().sidebarMode, uiStore.getState().activeDmUserId]).toEqual(["dms", 7]);
    expect(dmListStore.getState().channels[0].recipient.status).toBe("idle");
    await flows.close(7);
    expect(ids()).toEqual([]);
    expect(uiStore.getState().sidebarMode).toBe("channels");
    expect(channelsStore.getState().activeChannelId).toBe(5);
    flows.destroy();
  });

  it("closing the open conversation opens the next; a refusal puts the row back where it was", async () => {
    setDmChannels([dm(1, 11), dm(2, 12), dm(3, 13)]);
    const refusing = api(true);
    const flows = createDirectMessages(refusing);
    flows.open(dmListStore.getState().channels[1]);
    const closing = flows.close(12);
    expect(ids()).toEqual([1, 3]);
    expect(channelsStore.getState().activeChannelId).toBe(1);
    await closing;
    expect(refusing.closed).toEqual([2]);
    expect(ids()).toEqual([1, 2, 3]);
    expect(toasts).toEqual(["Not allowed"]);
    flows.destroy();
  });

  it("a failed start says so and changes nothing", async () => {
    const failing = api();
    failing.createDm = async () => {
      throw new Error("");
    };
    const flows = createDirectMessages(failing);
    await flows.start(7);
    expect([ids(), toasts, channelsStore.getState().activeChannelId]).toEqual([[], ["Failed to create DM"], 5]);
    flows.destroy();
  });

  it("lists three conversations in the section, offers all of them, and keeps that across a collapse", async () => {
    setDmChannels([dm(1, 11), dm(2, 12, 2), dm(3, 13), dm(4, 14, 1)]);
    const flows = createDirectMessages(api());
    const empty: View = { mount: () => undefined, destroy: () => undefined };
    const content = createSidebarContent({ dm: flows, createChannelList: () => empty });
    content.mount(document.body);
    const all = document.querySelector<HTMLElement>('[data-testid="dm-view-all"]')!;
    expect(document.querySelectorAll('[data-testid="dm-entry"]')).toHaveLength(3);
    expect(document.querySelector(".dm-header-unread-badge")!.textContent).toBe("3");
    expect([all.textContent, all.style.display]).toEqual(["View all messages (4)", ""]);
    const header = document.querySelector<HTMLElement>(".sidebar-dm-section .category")!;
    header.click();
    expect(all.style.display).toBe("none");
    header.click();
    expect(all.style.display).toBe("");

    all.click();
    uiStore.flush();
    const rows = [...document.querySelectorAll<HTMLElement>(".dm-item")];
    // unread conversations first
    expect(rows.map((r) => r.dataset.userId)).toEqual(["12", "14", "11", "13"]);
    rows[2].click();
    channelsStore.flush();
    expect(channelsStore.getState().activeChannelId).toBe(1);
    document.querySelector<HTMLElement>('[data-testid="dm-back-header"]')!.click();
    uiStore.flush();
    expect(channelsStore.getState().activeChannelId).toBe(5);
    expect(document.querySelector('[data-testid="sidebar-dm-section"]')).not.toBeNull();
    content.destroy();
    expect(document.body.children).toHaveLength(0);
  });

  it.each([
    ["a presence change", () => setMemberStatus(12, "idle")],
    ["a new conversation", () => setDmChannels([dm(1, 11), dm(2, 12), dm(5, 15, 1)])],
    ["another open conversation", () => setActiveDmUser(12)],
  ])("%s patches the rows and leaves the search field, its focus and caret alone", (_, change) => {
    setMembers([{ id: 12, username: "user12", status: "online" } as never]);
    setDmChannels([dm(1, 11), dm(2, 12)]);
    setSidebarMode("dms");
    const empty: View = { mount: () => undefined, destroy: () => undefined };
    const content = createSidebarContent({ dm: createDirectMessages(api()), createChannelList: () => empty });
    content.mount(document.body);
    const search = document.querySelector<HTMLInputElement>('[data-testid="dm-search"]')!;
    const row = document.querySelector('.dm-item[data-user-id="12"]');
    search.focus();
    search.value = "user1";
    search.dispatchEvent(new Event("input"));
    search.setSelectionRange(2, 2);
    change();
    for (const store of [membersStore, dmListStore, uiStore]) store.flush();
    expect(document.querySelector('[data-testid="dm-search"]')).toBe(search);
    expect([document.activeElement === search, search.value, search.selectionStart]).toEqual([true, "user1", 2]);
    expect(document.querySelector('.dm-item[data-user-id="12"]')).toBe(row);
    const shown = [...document.querySelectorAll<HTMLElement>(".dm-item")].filter((r) => r.style.display !== "none");
    expect(shown.every((r) => r.querySelector(".dm-name")!.textContent!.startsWith("user1"))).toBe(true);
    content.destroy();
  });

  it("a presence change repaints the status dot of the conversation", () => {
    setMembers([{ id: 12, username: "user12", status: "online" } as never]);
    setDmChannels([dm(2, 12)]);
    setSidebarMode("dms");
    const empty: View = { mount: () => undefined, destroy: () => undefined };
    const content = createSidebarContent({ dm: createDirectMessages(api()), createChannelList: () => empty });
    content.mount(document.body);
    const dot = (): string => document.querySelector<HTMLElement>('.dm-item[data-user-id="12"] .dm-status')!.title;
    expect(dot()).toBe("online");
    setMemberStatus(12, "dnd");
    membersStore.flush();
    expect(dot()).toBe("dnd");
    content.destroy();
  });
});
