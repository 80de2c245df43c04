// The rows of the channel list: text and voice channels, the users in a voice
// channel, category heads and the box of a category's channels.
import { CleanupScope } from "../../base/cleanup";
import { personColour } from "../../link/person-colour";
import { inkOn } from "../../presentation/avatar";
import { createEl, setText } from "../../base/dom";
import { createKeyedList, PANEL_CHUNK_ROWS, type ListRow } from "../../base/keyed-list";
import { ownUserId } from "../../link/stores/auth";
import { channelsStore, clearChannelUnread, setActiveChannel, type Channel } from "../../link/stores/channels";
import { toggleCategoryCollapsed } from "../../link/stores/ui";
import { voiceStore, type VoiceUser } from "../../link/stores/voice";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { menuPoint } from "../../presentation/menu";
import { copyIdItem, showContextMenu, type ContextMenuItem } from "../chrome/context-menu";
import { can, Permission } from "../moderation/permissions";
import type { ChannelDrag } from "./channel-drag";
import { channelEntryKey, type ChannelEntry, type ListEntry } from "./channel-list-model";
import type { ChannelListOptions } from "./channel-list-options";

export function categoryTestId(category: string): string {
  return "create-channel-" + category.toLowerCase().replace(/\s+/g, "-");
}

/** What every row of one list shares. */
export interface RowContext {
  options: ChannelListOptions;
  /** The list's scope: menus close with it. */
  scope: CleanupScope;
  drag: ChannelDrag;
}

function patchTextRow(
  row: HTMLElement,
  parts: { name: HTMLElement; badge: HTMLElement },
  channel: Channel,
  activeId: number | null,
): void {
  const { name, badge } = parts;
  setText(name, channel.name);
  row.classList.toggle("active", channel.id === activeId);
  row.classList.toggle("unread", channel.unreadCount > 0);
  badge.style.display = channel.unreadCount <= 0 ? "none" : "";
  setText(badge, channel.unreadCount > 0 ? String(channel.unreadCount) : "");
}

function channelMenu({ options, scope }: RowContext, e: MouseEvent, channel: Channel): void {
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

function textRow(ctx: RowContext, entry: Extract<ChannelEntry, { kind: "text" }>): ListRow<ChannelEntry> {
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
  const badge = createEl("span", { class: "unread-badge" });
  const name = createEl("span", { class: "ch-name", dir: "auto" }, channel.name);
  row.append(icon, name, badge);
  const open = (): void => {
    setActiveChannel(channel.id);
    clearChannelUnread(channel.id);
    ctx.options.onOpenText?.(channel.id);
  };
  row.addEventListener("click", () => {
    if (ctx.drag.moved) return;
    open();
  });
  row.addEventListener("keydown", (e) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      open();
    }
  });
  row.addEventListener("contextmenu", (e) => channelMenu(ctx, e, current.channel));
  if (mayReorder) {
    row.classList.add("channel-draggable");
    row.setAttribute("data-drag-channel-id", String(channel.id));
    row.addEventListener("mousedown", (e) => ctx.drag.start(e, current.channel, row, current.group));
  }
  // The store keeps an unchanged channel's entry, so a row whose channel and
  // active state are as shown is left alone.
  let shown = { channel, active: channelsStore.getState().activeChannelId };
  patchTextRow(row, { name, badge }, channel, shown.active);
  return {
    element: row,
    update(next) {
      if (next.kind !== "text") return;
      current = next;
      const active = channelsStore.getState().activeChannelId;
      if (next.channel === shown.channel && active === shown.active) return;
      shown = { channel: next.channel, active };
      // A renamed channel keeps its row, and the focus a dialog hands back to it.
      patchTextRow(row, { name, badge }, next.channel, active);
    },
  };
}

const locallyMuted = (ctx: RowContext, userId: number): boolean =>
  ctx.options.voiceUsers?.isLocallyMuted?.(userId) ?? false;

function usersSignature(ctx: RowContext, users: readonly VoiceUser[]): string {
  return users
    .map((u) => `${u.userId}:${+u.muted}${+u.deafened}${+u.camera}${+u.screenshare}${+locallyMuted(ctx, u.userId)}`)
    .join(",");
}

function wireVoiceUser(ctx: RowContext, row: HTMLElement, user: VoiceUser, channelId: number, scope: CleanupScope) {
  const actions = ctx.options.voiceUsers;
  if (!actions) return;
  const own = user.userId === ownUserId();
  const streaming = user.camera || user.screenshare;
  const kind = user.screenshare ? "screenshare" : "camera";
  // A stop of its own: Enter opens the card (or watches the stream), the menu key the volume menu.
  row.setAttribute("role", "button");
  row.tabIndex = 0;
  scope.onEvent(row, "click", () => {
    if (streaming && actions.watch) actions.watch(user.userId, kind);
    else actions.openProfile?.(user.userId, row);
  });
  if (!own && actions.openVolumeMenu)
    scope.onEvent(row, "contextmenu", (ev) => {
      const e = ev as MouseEvent;
      e.preventDefault();
      e.stopPropagation();
      const at = menuPoint(e);
      actions.openVolumeMenu?.(user.userId, user.username, at.x, at.y, scope.signal);
    });
  if (!own && streaming) actions.attachPreview?.(row, user, channelId, scope.signal);
}

function voiceUserRow(ctx: RowContext, user: VoiceUser): HTMLElement {
  const row = createEl("div", { class: "voice-user-item", "data-voice-uid": user.userId });
  row.classList.toggle("speaking", user.speaking);
  const avatar = createEl("span", { class: "vu-avatar" }, (user.username[0] ?? "?").toUpperCase());
  const colour = personColour(user.userId);
  avatar.style.background = colour;
  avatar.style.color = inkOn(colour);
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
  else if (locallyMuted(ctx, user.userId)) {
    mark.classList.add("vu-muted-local");
    mark.title = translate("channel_sidebar.muted_locally_title");
    mark.append(createIcon("mic-off", 14));
  }
  if (mark.childNodes.length > 0) row.appendChild(mark);
  return row;
}

// The users under a voice channel are drawn again whenever one of them changed
// (speaking alone is patched): their hover previews sit between the rows.
function voiceUsersRow(ctx: RowContext, channelId: number): ListRow<ChannelEntry> {
  const users = createEl("div", { class: "voice-users-list" });
  let signature = "\u0000";
  // The row's own scope; each drawing of the users holds the one slot.
  const own = new CleanupScope();
  const drawn = own.slot<CleanupScope>();
  const fill = (): void => {
    const list = [...(voiceStore.getState().voiceUsers.get(channelId)?.values() ?? [])];
    const next = usersSignature(ctx, list);
    if (next !== signature) {
      signature = next;
      const scope = drawn.set(own.child());
      users.replaceChildren(
        ...list.map((u) => {
          const row = voiceUserRow(ctx, u);
          wireVoiceUser(ctx, row, u, channelId, scope);
          return row;
        }),
      );
    } else {
      for (const u of list)
        users.querySelector(`[data-voice-uid="${u.userId}"]`)?.classList.toggle("speaking", u.speaking);
    }
  };
  fill();
  return { element: users, update: fill, destroy: () => own.destroy() };
}

function voiceRow(ctx: RowContext, channel: Channel): ListRow<ChannelEntry> {
  let current = channel;
  const row = createEl("div", {
    class: "channel-item voice",
    "data-testid": `channel-${channel.id}`,
    "data-channel-id": channel.id,
  });
  const icon = createEl("span", { class: "ch-icon" });
  icon.appendChild(createIcon("volume-2", 18));
  row.append(icon, createEl("span", { class: "ch-name", dir: "auto" }, channel.name));
  if (ctx.options.onVoiceJoin) {
    // A stop like a text channel's row: Enter joins, the menu key opens its menu.
    row.setAttribute("role", "button");
    row.tabIndex = 0;
    row.addEventListener("click", () => {
      if (voiceStore.getState().currentChannelId !== channel.id) ctx.options.onVoiceJoin?.(channel.id);
    });
  }
  row.addEventListener("contextmenu", (e) => channelMenu(ctx, e, current));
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

function channelRow(ctx: RowContext, entry: ChannelEntry): ListRow<ChannelEntry> {
  if (entry.kind === "text") return textRow(ctx, entry);
  if (entry.kind === "voice") return voiceRow(ctx, entry.channel);
  return voiceUsersRow(ctx, entry.channel.id);
}

export function categoryRow(ctx: RowContext, entry: Extract<ListEntry, { kind: "category" }>): ListRow<ListEntry> {
  const { category } = entry;
  const head = createEl("div", { class: "category", "data-category": category });
  // The toggle and the "+" are two stops side by side, not one inside the other.
  const toggle = createEl("span", { class: "category-toggle", role: "button" });
  const arrow = createEl("span", { class: "category-arrow" });
  toggle.append(arrow, createEl("span", { class: "category-name" }, category));
  // Folding patches the row in place: the toggle keeps the focus, so Enter unfolds it again.
  // The list updates every row at each change of the sidebar (an unread count elsewhere):
  // an arrow drawn anew would be a frame for nothing.
  let shown: boolean | null = null;
  const paint = (collapsed: boolean): void => {
    if (collapsed === shown) return;
    shown = collapsed;
    head.classList.toggle("collapsed", collapsed);
    toggle.setAttribute("aria-expanded", String(!collapsed));
    arrow.replaceChildren(createIcon(collapsed ? "chevron-right" : "chevron-down", 12));
  };
  paint(entry.collapsed);
  head.append(toggle);
  if (entry.manage && ctx.options.onCreateChannel) {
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
      ctx.options.onCreateChannel?.(category);
    });
    head.appendChild(plus);
  }
  head.addEventListener("click", () => toggleCategoryCollapsed(category));
  return {
    element: head,
    update(next) {
      if (next.kind === "category") paint(next.collapsed);
    },
  };
}

export function channelsBox(ctx: RowContext, entry: Extract<ListEntry, { kind: "channels" }>): ListRow<ListEntry> {
  const box = createEl("div", { class: "category-channels-container" });
  const rows = createKeyedList<ChannelEntry>(box, {
    key: channelEntryKey,
    create: (e) => channelRow(ctx, e),
    version: (e) => (e.kind === "text" ? String(e.mayReorder) : e.kind === "voice" ? e.channel.name : ""),
    chunks: { size: PANEL_CHUNK_ROWS, className: "list-chunk channel-chunk" },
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

/** A server whose channels came and are none: said plainly, not drawn as loading. */
export function emptyRow(): ListRow<ListEntry> {
  return { element: createEl("div", { class: "channel-list-empty" }, translate("channel_sidebar.no_channels")) };
}

/** Creates a channel without a category: the only way in where no category header offers one. */
export function createRow(ctx: RowContext): ListRow<ListEntry> {
  const button = createEl("button", {
    class: "channel-list-create",
    type: "button",
    "data-testid": "create-channel",
  });
  button.append(
    createEl("span", { class: "ch-icon", "aria-hidden": "true" }, "+"),
    createEl("span", { class: "channel-list-create-label" }, translate("channel_sidebar.create_channel_title")),
  );
  button.addEventListener("click", () => ctx.options.onCreateChannel?.(null));
  return { element: button };
}

export function skeletonRow(e: Extract<ListEntry, { kind: "skeleton" }>): ListRow<ListEntry> {
  const row = createEl("div", { class: "skeleton-channel-item" });
  row.append(
    createEl("span", { class: "skeleton-icon" }),
    createEl("span", { class: `skeleton-line skeleton-line--${e.width}` }),
  );
  return { element: row };
}
