// The channel list of the active server: categories, unread counts, voice users,
// the channel menu and drag to reorder for those who may manage channels.
import { CleanupScope } from "../../base/cleanup";
import { badgeColour } from "../../presentation/avatar";
import { createEl, setText } from "../../base/dom";
import { createKeyedList, type ListRow } from "../../base/keyed-list";
import { frameUpdater, type View } from "../../base/view";
import { authStore, ownUserId } from "../../link/stores/auth";
import {
  channelsStore,
  clearChannelUnread,
  selectChannelsByCategory,
  setActiveChannel,
  setChannelPosition,
  type Channel,
} from "../../link/stores/channels";
import { membersStore } from "../../link/stores/members";
import { serverRolesStore } from "../../link/stores/server-roles";
import { serversStore } from "../../link/stores/servers";
import { selectCategoryCollapsed, toggleCategoryCollapsed, uiStore } from "../../link/stores/ui";
import { voiceStore, type VoiceUser } from "../../link/stores/voice";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { copyIdItem, showContextMenu, type ContextMenuItem } from "../chrome/context-menu";
import { can, Permission } from "../moderation/permissions";
import { applyReorder, reorderChanges, type PositionChange } from "./reorder";

export interface ChannelListOptions {
  onVoiceJoin?: (channelId: number) => void;
  onCreateChannel?: (category: string) => void;
  onEditChannel?: (channel: Channel) => void;
  onDeleteChannel?: (channel: Channel) => void;
  /** Resolves, once the service answered every move, with the moves it refused; those are rolled back. */
  onReorderChannel?: (changes: PositionChange[]) => Promise<readonly PositionChange[]>;
  /** What the users shown under voice channels offer; each action only when given. */
  voiceUsers?: VoiceUserActions;
}

export interface VoiceUserActions {
  /** Left click on a user with camera or screen share on. */
  watch?: (userId: number, kind: "camera" | "screenshare") => void;
  /** Left click on anyone else. */
  openProfile?: (userId: number, anchor: HTMLElement) => void;
  /** Right click on anybody but oneself. */
  openVolumeMenu?: (userId: number, username: string, x: number, y: number, signal: AbortSignal) => void;
  /** Hover preview of another user's stream; `signal` ends with the row. */
  attachPreview?: (entry: HTMLElement, user: VoiceUser, channelId: number, signal: AbortSignal) => void;
  /** Scrolling the list closes the previews. */
  closePreviewsOnScroll?: (list: HTMLElement, signal: AbortSignal) => void;
  isLocallyMuted?: (userId: number) => boolean;
}

const DRAG_THRESHOLD_PX = 5;
const SKELETON_WIDTHS = ["medium", "long", "short", "long", "medium"];

export function categoryTestId(category: string): string {
  return "create-channel-" + category.toLowerCase().replace(/\s+/g, "-");
}

// An announcement channel is no default: the first channel opened is one to talk in.
function lowestTextChannel(serverId: number): Channel | null {
  let best: Channel | null = null;
  for (const c of channelsStore.getState().channels.values()) {
    if (c.serverId !== serverId || c.type !== "text") continue;
    if (!best || c.position < best.position) best = c;
  }
  return best;
}

/** Keeps an active channel of the active server when it has a text channel. */
export function ensureActiveChannel(): void {
  const serverId = serversStore.getState().activeServerId;
  if (serverId === null) return;
  const { channels, activeChannelId } = channelsStore.getState();
  const active = activeChannelId === null ? undefined : channels.get(activeChannelId);
  if (active && (active.serverId === serverId || active.type === "dm")) return;
  setActiveChannel(lowestTextChannel(serverId)?.id ?? null);
}

type ChannelEntry =
  | { kind: "text"; channel: Channel; group: readonly Channel[]; mayReorder: boolean }
  | { kind: "voice"; channel: Channel }
  | { kind: "voice-users"; channel: Channel };

type ListEntry =
  | { kind: "skeleton"; width: string; index: number }
  | { kind: "category"; category: string; collapsed: boolean; manage: boolean }
  | { kind: "channels"; category: string | null; channels: ChannelEntry[] };

const categoryKey = (category: string | null): string => (category === null ? "\u0000" : category);

export function createChannelList(options: ChannelListOptions): View {
  const scope = new CleanupScope();
  const element = createEl("div", { class: "channel-sidebar", "data-testid": "channel-sidebar" });
  const header = createEl("div", { class: "channel-sidebar-header" });
  const list = createEl("div", { class: "channel-list" });
  element.append(header, list);

  function patchTextRow(row: HTMLElement, channel: Channel, activeId: number | null): void {
    row.classList.toggle("active", channel.id === activeId);
    row.classList.toggle("unread", channel.unreadCount > 0);
    const badge = row.querySelector<HTMLElement>(".unread-badge")!;
    badge.style.display = channel.unreadCount <= 0 ? "none" : "";
    setText(badge, channel.unreadCount > 0 ? String(channel.unreadCount) : "");
  }

  function channelMenu(e: MouseEvent, channel: Channel): void {
    const manage = can(Permission.MANAGE_CHANNELS);
    const items: ContextMenuItem[] = [];
    if (manage && options.onEditChannel)
      items.push({
        label: translate("channel_sidebar.ctx.edit_channel"),
        testId: "ctx-edit-channel",
        onClick: () => options.onEditChannel?.(channel),
      });
    if (manage && options.onDeleteChannel)
      items.push({
        label: translate("channel_sidebar.ctx.delete_channel"),
        testId: "ctx-delete-channel",
        danger: true,
        onClick: () => options.onDeleteChannel?.(channel),
      });
    const copyId = copyIdItem(channel.id, "ctx-copy-channel-id");
    if (copyId) items.push(copyId);
    if (items.length === 0) return;
    e.preventDefault();
    showContextMenu({ x: e.clientX, y: e.clientY, items, signal: scope.signal, className: "channel-ctx-menu" });
    document.querySelector(".channel-ctx-menu")?.setAttribute("data-testid", "channel-context-menu");
  }

  function textRow(entry: Extract<ChannelEntry, { kind: "text" }>): ListRow<ChannelEntry> {
    const { channel, mayReorder } = entry;
    // The handlers read the latest channel and its group: a kept row outlives both.
    let current = entry;
    const row = createEl("div", {
      class: "channel-item",
      "data-testid": `channel-${channel.id}`,
      "data-channel-id": channel.id,
      role: "button",
      tabindex: 0,
    });
    const icon = createEl("span", { class: "ch-icon" });
    icon.appendChild(createIcon("hash", 18));
    row.append(icon, createEl("span", { class: "ch-name" }, channel.name), createEl("span", { class: "unread-badge" }));
    const open = (): void => {
      setActiveChannel(channel.id);
      clearChannelUnread(channel.id);
    };
    row.addEventListener("click", () => {
      if (dragMoved) return;
      open();
    });
    row.addEventListener("keydown", (e) => {
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        open();
      }
    });
    row.addEventListener("contextmenu", (e) => channelMenu(e, current.channel));
    if (mayReorder) {
      row.classList.add("channel-draggable");
      row.setAttribute("data-drag-channel-id", String(channel.id));
      row.addEventListener("mousedown", (e) => startPress(e, current.channel, row, current.group));
    }
    patchTextRow(row, channel, channelsStore.getState().activeChannelId);
    return {
      element: row,
      update(next) {
        if (next.kind !== "text") return;
        current = next;
        patchTextRow(row, next.channel, channelsStore.getState().activeChannelId);
      },
    };
  }

  const locallyMuted = (userId: number): boolean => options.voiceUsers?.isLocallyMuted?.(userId) ?? false;

  function usersSignature(users: readonly VoiceUser[]): string {
    return users
      .map((u) => `${u.userId}:${+u.muted}${+u.deafened}${+u.camera}${+u.screenshare}${+locallyMuted(u.userId)}`)
      .join(",");
  }

  function wireVoiceUser(row: HTMLElement, user: VoiceUser, channelId: number, signal: AbortSignal): void {
    const actions = options.voiceUsers;
    if (!actions) return;
    const own = user.userId === ownUserId();
    const streaming = user.camera || user.screenshare;
    const kind = user.screenshare ? "screenshare" : "camera";
    row.addEventListener(
      "click",
      () => {
        if (streaming && actions.watch) actions.watch(user.userId, kind);
        else actions.openProfile?.(user.userId, row);
      },
      { signal },
    );
    if (!own && actions.openVolumeMenu)
      row.addEventListener(
        "contextmenu",
        (e) => {
          e.preventDefault();
          e.stopPropagation();
          actions.openVolumeMenu?.(user.userId, user.username, e.clientX, e.clientY, signal);
        },
        { signal },
      );
    if (!own && streaming) actions.attachPreview?.(row, user, channelId, signal);
  }

  function voiceUserRow(user: VoiceUser): HTMLElement {
    const row = createEl("div", { class: "voice-user-item", "data-voice-uid": user.userId });
    row.classList.toggle("speaking", user.speaking);
    const avatar = createEl("span", { class: "vu-avatar" }, (user.username[0] ?? "?").toUpperCase());
    avatar.style.background = badgeColour(user.username);
    row.append(
      avatar,
      createEl("span", { class: "vu-name" }, user.username || translate("channel_sidebar.user_unknown")),
    );
    if (user.camera) row.appendChild(createIcon("camera", 14));
    if (user.screenshare) {
      row.appendChild(createIcon("monitor", 14));
      row.appendChild(createEl("span", { class: "vu-live-badge" }, translate("channel_sidebar.live_badge")));
    }
    const mark = createEl("span", { class: "vu-muted" });
    if (user.deafened) mark.append(createIcon("mic-off", 14), createIcon("headphones-off", 14));
    else if (user.muted) mark.append(createIcon("mic-off", 14));
    else if (locallyMuted(user.userId)) {
      mark.classList.add("vu-muted-local");
      mark.title = translate("channel_sidebar.muted_locally_title");
      mark.append(createIcon("mic-off", 14));
    }
    if (mark.childNodes.length > 0) row.appendChild(mark);
    return row;
  }

  // The users under a voice channel are drawn again whenever one of them changed
  // (speaking alone is patched): their hover previews sit between the rows.
  function voiceUsersRow(channelId: number): ListRow<ChannelEntry> {
    const users = createEl("div", { class: "voice-users-list" });
    let signature = "\u0000";
    let rows: AbortController | null = null;
    const fill = (): void => {
      const list = [...(voiceStore.getState().voiceUsers.get(channelId)?.values() ?? [])];
      const next = usersSignature(list);
      if (next !== signature) {
        signature = next;
        rows?.abort();
        const signal = (rows = new AbortController()).signal;
        users.replaceChildren(
          ...list.map((u) => {
            const row = voiceUserRow(u);
            wireVoiceUser(row, u, channelId, signal);
            return row;
          }),
        );
      } else {
        for (const u of list)
          users.querySelector(`[data-voice-uid="${u.userId}"]`)?.classList.toggle("speaking", u.speaking);
      }
    };
    fill();
    return { element: users, update: fill, destroy: () => rows?.abort() };
  }

  function voiceRow(channel: Channel): ListRow<ChannelEntry> {
    let current = channel;
    const row = createEl("div", {
      class: "channel-item voice",
      "data-testid": `channel-${channel.id}`,
      "data-channel-id": channel.id,
    });
    const icon = createEl("span", { class: "ch-icon" });
    icon.appendChild(createIcon("volume-2", 18));
    row.append(icon, createEl("span", { class: "ch-name" }, channel.name));
    if (options.onVoiceJoin) {
      row.setAttribute("role", "button");
      row.addEventListener("click", () => {
        if (voiceStore.getState().currentChannelId !== channel.id) options.onVoiceJoin?.(channel.id);
      });
    }
    row.addEventListener("contextmenu", (e) => channelMenu(e, current));
    const paint = (): void => {
      row.classList.toggle("active", voiceStore.getState().currentChannelId === channel.id);
    };
    paint();
    return {
      element: row,
      update(next) {
        current = next.channel;
        paint();
      },
    };
  }

  function channelRow(entry: ChannelEntry): ListRow<ChannelEntry> {
    if (entry.kind === "text") return textRow(entry);
    if (entry.kind === "voice") return voiceRow(entry.channel);
    return voiceUsersRow(entry.channel.id);
  }

  function categoryRow(entry: Extract<ListEntry, { kind: "category" }>): ListRow<ListEntry> {
    const { category, collapsed } = entry;
    const head = createEl("div", {
      class: collapsed ? "category collapsed" : "category",
      "data-category": category,
      role: "button",
    });
    const arrow = createEl("span", { class: "category-arrow" });
    arrow.appendChild(createIcon(collapsed ? "chevron-right" : "chevron-down", 12));
    head.append(arrow, createEl("span", { class: "category-name" }, category));
    if (entry.manage && options.onCreateChannel) {
      const plus = createEl(
        "button",
        {
          class: "category-add-btn",
          type: "button",
          title: translate("channel_sidebar.create_channel_title"),
          "aria-label": translate("channel_sidebar.create_channel_title"),
          "data-testid": categoryTestId(category),
        },
        "+",
      );
      plus.addEventListener("click", (e) => {
        e.stopPropagation();
        options.onCreateChannel?.(category);
      });
      head.appendChild(plus);
    }
    head.addEventListener("click", () => toggleCategoryCollapsed(category));
    return { element: head };
  }

  function channelsBox(entry: Extract<ListEntry, { kind: "channels" }>): ListRow<ListEntry> {
    const box = createEl("div", { class: "category-channels-container" });
    const rows = createKeyedList<ChannelEntry>(box, {
      key: (e) => `${e.kind}:${e.channel.id}`,
      create: channelRow,
      version: (e) =>
        e.kind === "text" ? `${e.channel.name}\n${e.mayReorder}` : e.kind === "voice" ? e.channel.name : "",
    });
    rows.update(entry.channels);
    return {
      element: box,
      update(next) {
        if (next.kind === "channels") rows.update(next.channels);
      },
      destroy: () => rows.destroy(),
    };
  }

  const entries = createKeyedList<ListEntry>(
    list,
    {
      key: (e) => (e.kind === "skeleton" ? `skeleton:${e.index}` : `${e.kind}:${categoryKey(e.category)}`),
      create(e) {
        if (e.kind === "category") return categoryRow(e);
        if (e.kind === "channels") return channelsBox(e);
        const row = createEl("div", { class: "skeleton-channel-item" });
        row.append(
          createEl("span", { class: "skeleton-icon" }),
          createEl("span", { class: `skeleton-line skeleton-line--${e.width}` }),
        );
        return { element: row };
      },
      version: (e) => (e.kind === "category" ? `${e.collapsed}\n${e.manage}` : ""),
    },
    scope,
  );

  function render(): void {
    const serverId = serversStore.getState().activeServerId;
    const groups = serverId === null ? new Map<string | null, Channel[]>() : selectChannelsByCategory(serverId);
    const next: ListEntry[] = [];
    if (groups.size === 0) SKELETON_WIDTHS.forEach((width, index) => next.push({ kind: "skeleton", width, index }));
    const manage = can(Permission.MANAGE_CHANNELS);
    const mayReorder = manage && options.onReorderChannel !== undefined;
    for (const [category, channels] of groups) {
      if (category !== null) {
        const collapsed = selectCategoryCollapsed(category);
        next.push({ kind: "category", category, collapsed, manage });
        if (collapsed) continue;
      }
      const rows: ChannelEntry[] = [];
      for (const channel of channels) {
        if (channel.type !== "voice") rows.push({ kind: "text", channel, group: channels, mayReorder });
        else rows.push({ kind: "voice", channel }, { kind: "voice-users", channel });
      }
      next.push({ kind: "channels", category, channels: rows });
    }
    entries.update(next);
  }

  const refresh = frameUpdater(scope, () => {
    ensureActiveChannel();
    render();
  });

  // Drag to reorder: one press becomes a drag after 5 px; the drop asks the
  // service and puts back the moves it refuses.
  let dragMoved = false;
  function startPress(down: MouseEvent, channel: Channel, row: HTMLElement, group: readonly Channel[]): void {
    if (down.button !== 0) return;
    // The press's listeners, gone with the press or with the list.
    const drag = scope.child();
    let dragging = false;
    dragMoved = false;
    const rows = (): HTMLElement[] => [
      ...(row.parentElement?.querySelectorAll<HTMLElement>(".channel-draggable") ?? []),
    ];
    const rowAt = (y: number): HTMLElement | undefined =>
      rows().find((r) => {
        const box = r.getBoundingClientRect();
        return y >= box.top && y < box.bottom;
      });
    drag.onEvent(document, "mousemove", (ev) => {
      const e = ev as MouseEvent;
      if (!dragging) {
        if (Math.abs(e.clientX - down.clientX) + Math.abs(e.clientY - down.clientY) < DRAG_THRESHOLD_PX) return;
        dragging = true;
        dragMoved = true;
        row.classList.add("dragging");
        document.body.classList.add("channel-reordering");
      }
      const over = rowAt(e.clientY);
      for (const r of rows()) r.classList.toggle("channel-drop-indicator", r === over && r !== row);
    });
    drag.onEvent(document, "mouseup", (ev) => {
      const e = ev as MouseEvent;
      drag.destroy();
      row.classList.remove("dragging");
      document.body.classList.remove("channel-reordering");
      for (const r of rows()) r.classList.remove("channel-drop-indicator");
      // the click that ends a drag must not open the channel
      scope.onTimeout(() => (dragMoved = false), 0);
      if (!dragging) return;
      const target = rowAt(e.clientY);
      if (!target || target === row) return;
      const box = target.getBoundingClientRect();
      const targetId = Number(target.getAttribute("data-drag-channel-id"));
      const changes = reorderChanges(group, channel.id, targetId, e.clientY < box.top + box.height / 2);
      const send = options.onReorderChannel;
      if (send) void applyReorder(changes, new Map(group.map((c) => [c.id, c.position])), setChannelPosition, send);
    });
  }

  const paintHeader = (): void =>
    setText(header, authStore.getState().serverName || translate("channel_sidebar.server_name_fallback"));

  return {
    mount(container) {
      container.appendChild(element);
      options.voiceUsers?.closePreviewsOnScroll?.(list, scope.signal);
      paintHeader();
      ensureActiveChannel();
      render();
      scope.onStoreChange(channelsStore, (s) => s, refresh);
      scope.onStoreChange(serversStore, (s) => s.activeServerId, refresh);
      scope.onStoreChange(uiStore, (s) => s.collapsedCategories, refresh);
      scope.onStoreChange(voiceStore, (s) => s, refresh);
      scope.onStoreChange(authStore, (s) => s.serverName, paintHeader);
      scope.onStoreChange(authStore, (s) => s.user, refresh);
      scope.onStoreChange(membersStore, (s) => s.members, refresh);
      scope.onStoreChange(serverRolesStore, (s) => s.roles, refresh);
    },
    destroy() {
      scope.destroy();
      element.remove();
    },
  };
}
