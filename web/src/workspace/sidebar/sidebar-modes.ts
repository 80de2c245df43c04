// The body of the unified sidebar in its two modes: the direct-message section
// above the channel list, or the full list of conversations.
import { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import { createLogger } from "../../base/logger";
import { createKeyedList, type ListRow } from "../../base/keyed-list";
import type { View } from "../../base/view";
import { personColour } from "../../link/person-colour";
import { authStore } from "../../link/stores/auth";
import { dmListStore, type DmChannel } from "../../link/stores/dm-list";
import { membersStore, type Member } from "../../link/stores/members";
import { serversStore, DEFAULT_SERVER_ID } from "../../link/stores/servers";
import { uiStore, setSidebarMode } from "../../link/stores/ui";
import { statusColor } from "../../presentation/presence";
import { serverDisplayName } from "../servers/server-rail";
import type { DirectMessages } from "./direct-messages";
import { createDmSidebar, type ConversationRow, type DmSidebar } from "./dm-sidebar";
import { translate } from "../../presentation/i18n";

const log = createLogger("sidebar");
export const DM_SECTION_ROWS = 3;

export function conversationRow(entry: DmChannel, activeUserId: number | null): ConversationRow {
  const status = membersStore.getState().members.get(entry.recipient.id)?.status ?? entry.recipient.status;
  return {
    userId: entry.recipient.id,
    username: entry.recipient.username,
    avatar: entry.recipient.avatar,
    status: status || "offline",
    lastMessage: entry.lastMessage || translate("channel_sidebar.dm.no_messages"),
    timestamp: entry.lastMessageAt,
    unread: entry.unreadCount > 0,
    active: entry.recipient.id === activeUserId,
    avatarColor: personColour(entry.recipient.id),
  };
}

/**
 * The member statuses of the first `count` conversations' recipients: what a
 * members change can alter in the rows, compared entry by entry.
 */
function shownStatuses(members: ReadonlyMap<number, Member>, count: number): (string | undefined)[] {
  const channels = dmListStore.getState().channels;
  const statuses: (string | undefined)[] = [];
  for (let i = 0; i < channels.length && i < count; i++) statuses.push(members.get(channels[i].recipient.id)?.status);
  return statuses;
}

/** The direct-message section of the channels mode: the first conversations and a way to all of them. */
function createDmSection(dm: DirectMessages): View {
  const scope = new CleanupScope();
  const element = createEl("div", { class: "sidebar-dm-section", "data-testid": "sidebar-dm-section" });
  const header = createEl("div", { class: "category" });
  const toggle = createEl("span", { class: "category-toggle", role: "button", "aria-expanded": "true" });
  const arrow = createEl("span", { class: "category-arrow" }, "▼");
  const badge = createEl("span", { class: "dm-header-unread-badge" });
  const add = createEl(
    "button",
    {
      class: "category-add-btn",
      type: "button",
      title: translate("channel_sidebar.dm.new_title"),
      "data-testid": "dm-new",
    },
    "+",
  );
  toggle.append(arrow, createEl("span", { class: "category-name" }, translate("channel_sidebar.dm.heading")), badge);
  header.append(toggle, add);
  const list = createEl("div", { class: "category-channels sidebar-dm-list" });
  const all = createEl("button", { class: "sidebar-dm-view-all", type: "button", "data-testid": "dm-view-all" });
  element.append(header, list, all);
  let collapsed = false;

  add.addEventListener("click", (e) => {
    e.stopPropagation();
    dm.openPicker();
  });
  header.addEventListener("click", () => {
    collapsed = !collapsed;
    paint();
  });
  all.addEventListener("click", () => setSidebarMode("dms"));

  const recipientStatus = (entry: DmChannel): string =>
    membersStore.getState().members.get(entry.recipient.id)?.status ?? entry.recipient.status;

  function entryRow(first: DmChannel): ListRow<DmChannel> {
    // The click opens the conversation as last patched: a kept row outlives its entry.
    let entry = first;
    const row = createEl("div", { class: "channel-item", "data-testid": "dm-entry", role: "button", tabindex: 0 });
    const dot = createEl("span", { class: "dm-entry-status" });
    const name = createEl("span", { class: "ch-name", dir: "auto" });
    const unread = createEl("span", { class: "dm-unread-badge" });
    row.append(dot, name);
    const patch = (next: DmChannel): void => {
      entry = next;
      dot.style.background = statusColor(recipientStatus(next));
      setText(name, next.recipient.username);
      if (next.unreadCount > 0) {
        setText(unread, String(next.unreadCount));
        if (!unread.isConnected) row.appendChild(unread);
      } else unread.remove();
    };
    patch(first);
    row.addEventListener("click", () => dm.open(entry));
    return { element: row, update: patch };
  }
  const rows = createKeyedList<DmChannel>(list, { key: (c) => c.channelId, create: entryRow }, scope);

  function paint(): void {
    const channels = dmListStore.getState().channels;
    const unread = channels.reduce((n, c) => n + Math.max(0, c.unreadCount), 0);
    setText(badge, String(unread));
    badge.style.display = unread > 0 ? "" : "none";
    header.classList.toggle("collapsed", collapsed);
    setText(arrow, collapsed ? "▶" : "▼");
    toggle.setAttribute("aria-expanded", String(!collapsed));
    rows.update(channels.slice(0, DM_SECTION_ROWS));
    list.style.display = collapsed ? "none" : "";
    setText(all, translate("channel_sidebar.dm.view_all", { n: channels.length }));
    all.style.display = !collapsed && channels.length > DM_SECTION_ROWS ? "" : "none";
  }

  return {
    mount(container) {
      container.appendChild(element);
      paint();
      scope.onStoreChange(dmListStore, (s) => s.channels, paint);
      scope.onStoreChange(membersStore, (s) => shownStatuses(s.members, DM_SECTION_ROWS), paint);
    },
    destroy() {
      scope.destroy();
      element.remove();
    },
  };
}

function serverName(): string {
  const { servers, activeServerId } = serversStore.getState();
  const service = authStore.getState().serverName ?? "";
  const active = servers.find((s) => s.id === activeServerId);
  return (!active || active.id === DEFAULT_SERVER_ID ? service : serverDisplayName(active, service)) || "Server";
}

/** Follows the sidebar mode; the content of the other mode and its subscriptions go first. */
export function createSidebarContent(o: { dm: DirectMessages; createChannelList: () => View }): View {
  const scope = new CleanupScope();
  const element = createEl("div", { class: "unified-sidebar-content" });
  // The views of the mode shown, owned by one sub-scope that the next mode replaces.
  const content = scope.slot<CleanupScope>();
  let conversationsView: DmSidebar | null = null;
  let query = "";

  const show = (views: View[]): void => {
    content.clear();
    element.replaceChildren();
    const own = content.set(new CleanupScope((e) => log.error("Sidebar content destroy error", e)));
    for (const view of views) {
      own.addChild(view);
      view.mount(element);
    }
  };
  const rows = (): ConversationRow[] => {
    const { activeDmUserId } = uiStore.getState();
    return dmListStore.getState().channels.map((c) => conversationRow(c, activeDmUserId));
  };
  const conversations = (): DmSidebar =>
    createDmSidebar({
      conversations: rows(),
      onSelectConversation: (userId) => {
        const entry = dmListStore.getState().channels.find((c) => c.recipient.id === userId);
        if (entry) o.dm.open(entry);
      },
      onCloseDm: (userId) => void o.dm.close(userId),
      onNewDm: () => o.dm.openPicker(),
      onBack: () => o.dm.back(),
      serverName: serverName(),
      query,
      onQueryChange: (q) => (query = q),
    });
  const render = (): void => {
    if (uiStore.getState().sidebarMode === "dms") {
      const view = conversations();
      show([view]);
      conversationsView = view;
    } else {
      conversationsView = null;
      show([createDmSection(o.dm), o.createChannelList()]);
    }
  };
  // A change of the conversations patches their rows; the search field keeps its focus and caret.
  const patch = (): void => conversationsView?.update(rows());

  return {
    mount(container) {
      container.appendChild(element);
      render();
      scope.onStoreChange(uiStore, (s) => s.sidebarMode, render);
      scope.onStoreChange(dmListStore, (s) => s.channels, patch);
      scope.onStoreChange(uiStore, (s) => s.activeDmUserId, patch);
      scope.onStoreChange(membersStore, (s) => shownStatuses(s.members, Infinity), patch);
    },
    destroy() {
      conversationsView = null;
      scope.destroy();
      element.remove();
      o.dm.destroy();
    },
  };
}
