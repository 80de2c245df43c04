// Direct conversations: starting one with a member, opening, closing and
// leaving them, and the member picker of a new conversation.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { createLogger } from "../../base/logger";
import { showToast } from "../../base/toast";
import type { ApiClient } from "../../link/api-client";
import { ownUserId } from "../../link/stores/auth";
import { addChannel, channelsStore, setActiveChannel } from "../../link/stores/channels";
import {
  clearDmUnread,
  dmListStore,
  removeDmChannel,
  setDmChannels,
  upsertDmChannel,
  type DmChannel,
} from "../../link/stores/dm-list";
import { membersStore } from "../../link/stores/members";
import { personColour } from "../../link/person-colour";
import { inkOn } from "../../presentation/avatar";
import { DEFAULT_SERVER_ID } from "../../link/stores/servers";
import { setActiveDmUser, setSidebarMode } from "../../link/stores/ui";
import { openOverlay } from "../../presentation/overlay";
import { translate } from "../../presentation/i18n";
import { statusLabel } from "../../presentation/presence";
import { errorText } from "../../base/error-text";

const log = createLogger("direct-messages");

export interface DmApi {
  createDm(userId: number): ReturnType<ApiClient["createDm"]>;
  closeDm(channelId: number): Promise<unknown>;
}

export interface DirectMessages {
  start(userId: number): Promise<void>;
  open(entry: DmChannel): void;
  close(userId: number): Promise<void>;
  back(): void;
  openPicker(): void;
  destroy(): void;
}

const isDm = (channelId: number | null): boolean =>
  channelId !== null && channelsStore.getState().channels.get(channelId)?.type === "dm";

function firstTextChannel(): number | null {
  for (const c of channelsStore.getState().channels.values()) if (c.type === "text") return c.id;
  return null;
}

export function createDirectMessages(api: DmApi): DirectMessages {
  // The server channel to come back to from the conversations.
  let returnChannel: number | null = null;
  const scope = new CleanupScope();
  const picker = scope.slot<CleanupScope>();

  function open(entry: DmChannel): void {
    const active = channelsStore.getState().activeChannelId;
    if (active !== null && !isDm(active)) returnChannel = active;
    setSidebarMode("dms");
    setActiveDmUser(entry.recipient.id);
    clearDmUnread(entry.channelId);
    const known = channelsStore.getState().channels.get(entry.channelId);
    if (!known || known.name === "")
      addChannel({
        id: entry.channelId,
        name: entry.recipient.username,
        type: "dm",
        category: null,
        position: 0,
        unread_count: entry.unreadCount,
        last_message_id: entry.lastMessageId,
        last_read_message_id: 0,
        server_id: DEFAULT_SERVER_ID,
      });
    setActiveChannel(entry.channelId);
  }

  function leaveToChannels(): void {
    setSidebarMode("channels");
    const target =
      returnChannel !== null && channelsStore.getState().channels.has(returnChannel)
        ? returnChannel
        : firstTextChannel();
    returnChannel = null;
    setActiveChannel(target);
  }

  async function start(userId: number): Promise<void> {
    try {
      const answer = await api.createDm(userId);
      const r = answer.recipient ?? {};
      const member = membersStore.getState().members.get(userId);
      const entry: DmChannel = {
        channelId: answer.channel_id,
        recipient: {
          id: r.id ?? userId,
          username: r.username ?? member?.username ?? "",
          avatar: r.avatar ?? null,
          status: r.status || member?.status || "offline",
        },
        lastMessageId: null,
        lastMessage: null,
        lastMessageAt: null,
        unreadCount: 0,
      };
      upsertDmChannel(entry);
      open(entry);
    } catch (e) {
      log.error("Starting a conversation failed", { userId, error: e });
      showToast(errorText(e, translate("channel_sidebar.dm.create_fail")), "error");
    }
  }

  const closePicker = (): void => picker.clear();

  return {
    start,
    open,
    // The row goes at once; when the service refuses, it comes back where it was.
    async close(userId) {
      const list = dmListStore.getState().channels;
      const index = list.findIndex((d) => d.recipient.id === userId);
      if (index < 0) return;
      const entry = list[index];
      const wasActive = channelsStore.getState().activeChannelId === entry.channelId;
      removeDmChannel(entry.channelId);
      if (wasActive) {
        const next = dmListStore.getState().channels[0];
        if (next) open(next);
        else leaveToChannels();
      }
      try {
        await api.closeDm(entry.channelId);
      } catch (e) {
        log.warn("Closing a conversation refused", { channelId: entry.channelId, error: e });
        const now = dmListStore.getState().channels;
        if (!now.some((d) => d.channelId === entry.channelId)) {
          const restored = [...now];
          restored.splice(Math.min(index, restored.length), 0, entry);
          setDmChannels(restored);
        }
        showToast(errorText(e, translate("channel_sidebar.dm.close_fail")), "error");
      }
    },
    back: leaveToChannels,
    openPicker() {
      if (picker.value || scope.isDestroyed) return;
      const own = picker.set(new CleanupScope());
      const overlay = createEl("div", { class: "modal-overlay visible", "data-testid": "dm-member-picker" });
      const modal = createEl("div", { class: "modal dm-member-picker-modal", role: "dialog", "aria-modal": "true" });
      const header = createEl("div", { class: "modal-header" });
      header.appendChild(createEl("h2", {}, translate("channel_sidebar.dm.picker_title")));
      const body = createEl("div", { class: "modal-body" });
      body.appendChild(createEl("p", { class: "modal-subtitle" }, translate("channel_sidebar.dm.picker_subtitle")));
      const me = ownUserId();
      for (const m of membersStore.getState().members.values()) {
        if (m.id === me) continue;
        const item = createEl("div", {
          class: "dm-member-picker-item channel-item",
          role: "button",
          "data-testid": `dm-pick-${m.id}`,
        });
        const initial = createEl("span", { class: "dm-avatar" }, (m.username[0] ?? "?").toUpperCase());
        const colour = personColour(m.id);
        initial.style.background = colour;
        initial.style.color = inkOn(colour);
        const status = createEl("span", { class: "dm-member-picker-status" }, statusLabel(m.status));
        if (m.status === "online") status.style.color = "var(--green, #23a55a)";
        item.append(initial, createEl("span", { class: "ch-name", dir: "auto" }, m.username), status);
        own.onEvent(item, "click", () => {
          closePicker();
          void start(m.id);
        });
        body.appendChild(item);
      }
      const footer = createEl("div", { class: "modal-footer" });
      const cancel = createEl("button", { class: "btn-modal-cancel", type: "button" }, translate("modal.cancel"));
      own.onEvent(cancel, "click", closePicker);
      footer.appendChild(cancel);
      modal.append(header, body, footer);
      overlay.appendChild(modal);
      openOverlay(own, { backdrop: overlay, box: modal, onClose: closePicker });
    },
    destroy: () => scope.destroy(),
  };
}
