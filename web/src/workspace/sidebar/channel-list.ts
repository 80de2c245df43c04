// The channel list of the active server: categories, unread counts, voice users,
// the channel menu and drag to reorder for those who may manage channels.
import { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import { createKeyedList } from "../../base/keyed-list";
import { spacedUpdater, TRAFFIC_SPACING_MS, type View } from "../../base/view";
import { authStore, ownUserId } from "../../link/stores/auth";
import { channelsStore } from "../../link/stores/channels";
import { membersStore } from "../../link/stores/members";
import { serverRolesStore } from "../../link/stores/server-roles";
import { hasNoServers, serversStore, shownServerOwner } from "../../link/stores/servers";
import { uiStore } from "../../link/stores/ui";
import { voiceStore } from "../../link/stores/voice";
import { translate } from "../../presentation/i18n";
import { createChannelDrag } from "./channel-drag";
import { channelListEntries, ensureActiveChannel, listEntryKey, type ListEntry } from "./channel-list-model";
import { categoryRow, channelsBox, createRow, emptyRow, skeletonRow, type RowContext } from "./channel-rows";
import type { ChannelListOptions } from "./channel-list-options";

export type { ChannelListOptions, VoiceUserActions } from "./channel-list-options";

export { ensureActiveChannel } from "./channel-list-model";
export { categoryTestId } from "./channel-rows";

export function createChannelList(options: ChannelListOptions): View {
  const scope = new CleanupScope();
  const element = createEl("div", { class: "channel-sidebar", "data-testid": "channel-sidebar" });
  const header = createEl("div", { class: "channel-sidebar-header" });
  const list = createEl("div", { class: "channel-list" });
  element.append(header, list);
  const ctx: RowContext = { options, scope, drag: createChannelDrag(scope, options.onReorderChannel) };

  const entries = createKeyedList<ListEntry>(
    list,
    {
      key: listEntryKey,
      create(e) {
        if (e.kind === "category") return categoryRow(ctx, e);
        if (e.kind === "channels") return channelsBox(ctx, e);
        if (e.kind === "empty") return emptyRow();
        if (e.kind === "create") return createRow(ctx);
        return skeletonRow(e);
      },
      version: (e) => (e.kind === "category" ? String(e.manage) : ""),
    },
    scope,
  );

  const render = (): void =>
    entries.update(channelListEntries(options.onReorderChannel !== undefined, options.onCreateChannel !== undefined));

  const updater = spacedUpdater(
    scope,
    () => {
      ensureActiveChannel();
      render();
    },
    TRAFFIC_SPACING_MS,
  );
  const refresh = updater.now;

  const paintHeader = (): void =>
    setText(header, authStore.getState().serverName || translate("channel_sidebar.server_name_fallback"));

  return {
    mount(container) {
      container.appendChild(element);
      options.voiceUsers?.closePreviewsOnScroll?.(list, scope.signal);
      paintHeader();
      ensureActiveChannel();
      render();
      // Unread counts and channel edits arrive in bursts; the user's own choice of channel shows at once.
      scope.onStoreChange(channelsStore, (s) => s, updater.soon);
      scope.onStoreChange(channelsStore, (s) => s.activeChannelId, refresh);
      // The shown server, and its owner: a transfer changes who may add and reorder.
      scope.onStoreChange(serversStore, (s) => [...shownServerOwner(s), hasNoServers(s)], refresh);
      scope.onStoreChange(uiStore, (s) => s.collapsedCategories, refresh);
      scope.onStoreChange(voiceStore, (s) => s, refresh);
      scope.onStoreChange(authStore, (s) => s.serverName, paintHeader);
      scope.onStoreChange(authStore, (s) => s.user, refresh);
      // Of the members, only the user's own role decides what the list offers.
      scope.onStoreChange(membersStore, (s) => s.members.get(ownUserId())?.role, refresh);
      scope.onStoreChange(serverRolesStore, (s) => s.roles, refresh);
    },
    destroy() {
      scope.destroy();
      element.remove();
    },
  };
}
