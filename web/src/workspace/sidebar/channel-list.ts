// The channel list of the active server: categories, unread counts, voice users,
// the channel menu and drag to reorder for those who may manage channels.
import { CleanupScope } from "../../base/cleanup";
import { badgeColour } from "../../presentation/avatar";
import { createEl, setText } from "../../base/dom";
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
import { can, Permission } from "../permissions";
import { applyReorder, reorderChanges, type PositionChange } from "./reorder";

export interface ChannelListOptions {
  onVoiceJoin?: (channelId: number) => void;
  onCreateChannel?: (category: string) => void;
  onEditChannel?: (channel: Channel) => void;
  onDeleteChannel?: (channel: Channel) => void;
  /** Resolves once the service took the new order; a rejection rolls it back. */
  onReorderChannel?: (changes: PositionChange[]) => Promise<void>;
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

const isTextLike = (c: Channel): boolean => c.type === "text" || c.type === "announcement";

function lowestTextChannel(serverId: number): Channel | null {
  let best: Channel | null = null;
  for (const c of channelsStore.getState().channels.values()) {
    if (c.serverId !== serverId || !isTextLike(c)) continue;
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

function structureSignature(groups: Map<string | null, Channel[]>): string {
  const parts: string[] = [];
  for (const [category, list] of groups) {
    parts.push(`[${category ?? ""}]`);
    for (const c of list) parts.push(`${c.id}|${c.name}|${c.position}|${c.type}`);
  }
  return parts.join("\n");
}

// What a render depends on beyond unread counts, active rows and voice users.
function currentSignature(groups: Map<string | null, Channel[]>): string {
  const collapsed = [...uiStore.getState().collapsedCategories].join("|");
  return `${structureSignature(groups)}#${collapsed}#${can(Permission.MANAGE_CHANNELS)}`;
}

export function createChannelList(options: ChannelListOptions): View {
  const scope = new CleanupScope();
  const element = createEl("div", { class: "channel-sidebar", "data-testid": "channel-sidebar" });
  const header = createEl("div", { class: "channel-sidebar-header" });
  const list = createEl("div", { class: "channel-list" });
  element.append(header, list);

  let signature: string | null = null;
  let scrollTop = 0;
  const textRows = new Map<number, HTMLElement>();
  const voiceRows = new Map<
    number,
    { row: HTMLElement; users: HTMLElement; signature: string; rows: AbortController | null }
  >();
  const dropVoiceRows = (): void => {
    for (const entry of voiceRows.values()) entry.rows?.abort();
    voiceRows.clear();
  };
  scope.addCleanup(dropVoiceRows);

  list.addEventListener("scroll", () => (scrollTop = list.scrollTop));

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

  function textRow(channel: Channel, mayReorder: boolean, group: readonly Channel[]): HTMLElement {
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
    row.addEventListener("contextmenu", (e) => channelMenu(e, channel));
    if (mayReorder) {
      row.classList.add("channel-draggable");
      row.setAttribute("data-drag-channel-id", String(channel.id));
      row.addEventListener("mousedown", (e) => startPress(e, channel, row, group));
    }
    patchTextRow(row, channel, channelsStore.getState().activeChannelId);
    textRows.set(channel.id, row);
    return row;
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

  function fillVoiceUsers(channelId: number): void {
    const entry = voiceRows.get(channelId);
    if (!entry) return;
    const users = [...(voiceStore.getState().voiceUsers.get(channelId)?.values() ?? [])];
    const next = usersSignature(users);
    if (next !== entry.signature) {
      entry.signature = next;
      entry.rows?.abort();
      const rows = new AbortController();
      entry.rows = rows;
      entry.users.replaceChildren(
        ...users.map((u) => {
          const row = voiceUserRow(u);
          wireVoiceUser(row, u, channelId, rows.signal);
          return row;
        }),
      );
    } else {
      for (const u of users)
        entry.users.querySelector(`[data-voice-uid="${u.userId}"]`)?.classList.toggle("speaking", u.speaking);
    }
    entry.row.classList.toggle("active", voiceStore.getState().currentChannelId === channelId);
  }

  function voiceRow(channel: Channel): HTMLElement[] {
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
    row.addEventListener("contextmenu", (e) => channelMenu(e, channel));
    const users = createEl("div", { class: "voice-users-list" });
    voiceRows.set(channel.id, { row, users, signature: "\u0000", rows: null });
    fillVoiceUsers(channel.id);
    return [row, users];
  }

  function render(): void {
    const serverId = serversStore.getState().activeServerId;
    const groups = serverId === null ? new Map<string | null, Channel[]>() : selectChannelsByCategory(serverId);
    signature = currentSignature(groups);
    textRows.clear();
    dropVoiceRows();
    const children: HTMLElement[] = [];
    if (groups.size === 0) {
      for (const width of SKELETON_WIDTHS) {
        const row = createEl("div", { class: "skeleton-channel-item" });
        row.append(
          createEl("span", { class: "skeleton-icon" }),
          createEl("span", { class: `skeleton-line skeleton-line--${width}` }),
        );
        children.push(row);
      }
    }
    const manage = can(Permission.MANAGE_CHANNELS);
    const mayReorder = manage && options.onReorderChannel !== undefined;
    for (const [category, channels] of groups) {
      const box = createEl("div", { class: "category-channels-container" });
      if (category !== null) {
        const collapsed = selectCategoryCollapsed(category);
        const head = createEl("div", {
          class: collapsed ? "category collapsed" : "category",
          "data-category": category,
          role: "button",
        });
        const arrow = createEl("span", { class: "category-arrow" });
        arrow.appendChild(createIcon(collapsed ? "chevron-right" : "chevron-down", 12));
        head.append(arrow, createEl("span", { class: "category-name" }, category));
        if (manage && options.onCreateChannel) {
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
        children.push(head);
        if (collapsed) continue;
      }
      for (const channel of channels) {
        if (channel.type === "voice") box.append(...voiceRow(channel));
        else box.appendChild(textRow(channel, mayReorder, channels));
      }
      children.push(box);
    }
    list.replaceChildren(...children);
    restoreScroll();
  }

  function restoreScroll(): void {
    const wanted = scrollTop;
    list.scrollTop = wanted;
    if (list.scrollTop !== wanted) requestAnimationFrame(() => (list.scrollTop = wanted));
  }

  const refresh = frameUpdater(scope, () => {
    ensureActiveChannel();
    const serverId = serversStore.getState().activeServerId;
    const groups = serverId === null ? new Map<string | null, Channel[]>() : selectChannelsByCategory(serverId);
    const next = currentSignature(groups);
    if (next !== signature) {
      render();
      return;
    }
    const { channels, activeChannelId } = channelsStore.getState();
    for (const [id, row] of textRows) {
      const channel = channels.get(id);
      if (channel) patchTextRow(row, channel, activeChannelId);
    }
    for (const id of voiceRows.keys()) fillVoiceUsers(id);
  });

  // Drag to reorder: one press becomes a drag after 5 px; the drop asks the
  // service and rolls the local order back when it refuses.
  let dragMoved = false;
  function startPress(down: MouseEvent, channel: Channel, row: HTMLElement, group: readonly Channel[]): void {
    if (down.button !== 0) return;
    const drag = new AbortController();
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
    document.addEventListener(
      "mousemove",
      (e) => {
        if (!dragging) {
          if (Math.abs(e.clientX - down.clientX) + Math.abs(e.clientY - down.clientY) < DRAG_THRESHOLD_PX) return;
          dragging = true;
          dragMoved = true;
          row.classList.add("dragging");
          document.body.classList.add("channel-reordering");
        }
        const over = rowAt(e.clientY);
        for (const r of rows()) r.classList.toggle("channel-drop-indicator", r === over && r !== row);
      },
      { signal: drag.signal },
    );
    document.addEventListener(
      "mouseup",
      (e) => {
        drag.abort();
        row.classList.remove("dragging");
        document.body.classList.remove("channel-reordering");
        for (const r of rows()) r.classList.remove("channel-drop-indicator");
        // the click that ends a drag must not open the channel
        setTimeout(() => (dragMoved = false), 0);
        if (!dragging) return;
        const target = rowAt(e.clientY);
        if (!target || target === row) return;
        const box = target.getBoundingClientRect();
        const targetId = Number(target.getAttribute("data-drag-channel-id"));
        const changes = reorderChanges(group, channel.id, targetId, e.clientY < box.top + box.height / 2);
        const send = options.onReorderChannel;
        if (send)
          void applyReorder(changes, new Map(group.map((c) => [c.id, c.position])), setChannelPosition, send).catch(
            () => undefined,
          );
      },
      { signal: drag.signal },
    );
    scope.signal.addEventListener("abort", () => drag.abort(), { signal: drag.signal });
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
