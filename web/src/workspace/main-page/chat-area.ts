// The chat area: the chat header over the four slots, and the active channel
// shown in them by the channel view.
import type { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import { createLogger } from "../../base/logger";
import { createChatHeader, type ChatHeaderRefs, type FocusReturn } from "../../chat";
import { channelsStore, selectActiveChannel, type Channel } from "../../link/stores/channels";
import { dmListStore } from "../../link/stores/dm-list";
import { hasNoServers, serversStore } from "../../link/stores/servers";
import { toggleMemberList } from "../../link/stores/ui";
import { onLanguageChange, translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";

const log = createLogger("main-page");

/** The four slots of the chat area a channel view fills. */
export interface ChatSlots {
  messagesSlot: HTMLElement;
  typingSlot: HTMLElement;
  inputSlot: HTMLElement;
  videoGridSlot: HTMLElement;
}

/** The channel view the chat area shows; the messages feature supplies it. */
export interface ChannelSlot {
  /** Shows the channel; a channel already shown is replaced. */
  mount(channel: { id: number; name: string; type: string }, slots: ChatSlots, header?: ChatHeaderRefs): void;
  unmount(): void;
  /** The shown channel got a new name. */
  rename?(channelId: number, name: string): void;
  /** The interface language changed: the shown channel is built again in it. */
  rebuild?(): void;
  togglePins?(): void;
  openSearch?(from?: FocusReturn | null): void;
}

export function channelDisplayName(channel: Channel): string {
  if (channel.type === "dm" && channel.name === "") {
    const dm = dmListStore.getState().channels.find((d) => d.channelId === channel.id);
    if (dm) return dm.recipient.username;
  }
  return channel.name;
}

export interface ChatArea {
  element: HTMLElement;
  slots: ChatSlots;
  /** Shows the active channel now and follows it; a text channel switched to leaves the video grid. */
  follow(scope: CleanupScope, showChat: () => void): void;
}

/** The ways into a server from a workspace that has none: the rail's own create and join. */
export interface ServerWays {
  onCreateServer(): void;
  onJoinServer(): void;
}

/** What the chat area shows in no server at all: that it is so, and the ways in. */
function createNoServers(ways: ServerWays | undefined) {
  const element = createEl("div", { class: "workspace-empty", "data-testid": "workspace-empty" });
  const title = createEl("h2", { class: "workspace-empty-title" });
  const text = createEl("p", { class: "workspace-empty-text" });
  const create = createEl("button", { type: "button", class: "btn-primary", "data-testid": "workspace-empty-create" });
  const join = createEl("button", { type: "button", class: "btn-ghost", "data-testid": "workspace-empty-join" });
  const actions = createEl("div", { class: "workspace-empty-actions" });
  actions.append(create, join);
  element.append(title, text, ...(ways ? [actions] : []));
  element.hidden = true;
  const relabel = (): void => {
    setText(title, translate("main.no_servers.title"));
    setText(text, translate("main.no_servers.text"));
    setText(create, translate("rail.add.create"));
    setText(join, translate("rail.add.join"));
  };
  relabel();
  return { element, create, join, relabel };
}

export function createChatArea(channelSlot: ChannelSlot | undefined, ways?: ServerWays): ChatArea {
  const element = createEl("main", { class: "chat-area", "data-testid": "chat-area" });
  const header = createChatHeader({
    onTogglePins: () => channelSlot?.togglePins?.(),
    onToggleMembers: toggleMemberList,
    onSearchFocus: (from) => channelSlot?.openSearch?.(from),
  });
  const nameEl = header.refs.nameEl;
  const slot = (name: string): HTMLElement => createEl("div", { class: name, "data-testid": name });
  const slots: ChatSlots = {
    messagesSlot: slot("messages-slot"),
    typingSlot: slot("typing-slot"),
    inputSlot: slot("input-slot"),
    videoGridSlot: slot("video-grid-slot"),
  };
  slots.videoGridSlot.style.display = "none";
  // The grid's own way back to the open channel's chat, above the tiles.
  const exit = createEl("button", { type: "button", class: "video-stage-exit", "data-testid": "video-stage-exit" });
  const exitLabel = createEl("span", {}, translate("video_grid.back_to_chat"));
  exit.append(createIcon("hash", 16), exitLabel);
  const exitBar = createEl("div", { class: "video-stage-bar" });
  exitBar.append(exit);
  slots.videoGridSlot.append(exitBar);
  const noServers = createNoServers(ways);
  element.append(
    header.element,
    noServers.element,
    slots.messagesSlot,
    slots.typingSlot,
    slots.inputSlot,
    slots.videoGridSlot,
  );

  const guarded = (run: () => void): void => {
    try {
      run();
    } catch (e) {
      log.error("Channel mount failed", e);
    }
  };

  let shownId: number | null = null;
  const show = (channel: Channel | null | undefined, showChat: (() => void) | null): void => {
    if ((channel?.id ?? null) === shownId) {
      if (!channel) return;
      setText(nameEl, channelDisplayName(channel));
      guarded(() => channelSlot?.rename?.(channel.id, channelDisplayName(channel)));
      return;
    }
    shownId = channel?.id ?? null;
    setText(nameEl, channel ? channelDisplayName(channel) : "");
    // No channel open: no header naming one, nor tools to search or pin in it.
    header.element.hidden = !channel;
    // Any channel but a voice one shows its chat: the video grid gives way.
    if (channel && channel.type !== "voice") showChat?.();
    guarded(() => {
      if (channel)
        channelSlot?.mount(
          { id: channel.id, name: channelDisplayName(channel), type: channel.type },
          slots,
          header.refs,
        );
      else channelSlot?.unmount();
    });
  };

  return {
    element,
    slots,
    follow(scope, showChat) {
      scope.onEvent(exit, "click", showChat);
      if (ways) {
        scope.onEvent(noServers.create, "click", () => ways.onCreateServer());
        scope.onEvent(noServers.join, "click", () => ways.onJoinServer());
      }
      const paintServerless = (): void => {
        const s = serversStore.getState();
        noServers.element.hidden = !(s.activeServerId === null && hasNoServers(s));
      };
      paintServerless();
      scope.onStoreChange(serversStore, (s) => [s.activeServerId, hasNoServers(s)], paintServerless);
      // The chat area outlives the views rebuilt on a change of language; its own texts follow.
      scope.addCleanup(
        onLanguageChange(() => {
          header.relabel();
          noServers.relabel();
          exitLabel.textContent = translate("video_grid.back_to_chat");
        }),
      );
      header.element.hidden = !selectActiveChannel();
      show(selectActiveChannel(), null);
      scope.onStoreChange(
        channelsStore,
        (s) => [s.activeChannelId, s.channels.get(s.activeChannelId ?? -1)?.name],
        () => show(selectActiveChannel(), showChat),
      );
    },
  };
}
