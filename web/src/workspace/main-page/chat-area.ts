// The chat area: the chat header over the four slots, and the active channel
// shown in them by the channel view.
import type { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import { createLogger } from "../../base/logger";
import { createChatHeader, type ChatHeaderRefs } from "../../chat";
import { channelsStore, selectActiveChannel, type Channel } from "../../link/stores/channels";
import { dmListStore } from "../../link/stores/dm-list";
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
  openSearch?(from?: HTMLElement | null): void;
}

export function channelDisplayName(channel: Channel): string {
  if (channel.type === "dm" && channel.name === "") {
    const dm = dmListStore.getState().channels.find((d) => d.channelId === channel.id);
    if (dm) return dm.recipient.username;
  }
  return channel.name;
}

/** How far above its message the action bar stands (the style sheet's default). */
const ACTIONS_BAR_RISE = 16;

/**
 * Keeps a hovered message's action bar inside the list's visible box: near the
 * top edge the bar would stand above it and be clipped, so it moves down into
 * the message. Two boxes are read when the pointer enters a message, and once
 * a frame while the list scrolls under a hovered one, each time after the
 * frame's layout (a resize observer's first report of an element comes then,
 * before paint): in a busy channel the messages pass under a still pointer,
 * and a read at once would lay the page out a second time for each.
 */
function keepActionsInView(scope: CleanupScope, messagesSlot: HTMLElement): void {
  let hovered: HTMLElement | null = null;
  const place = (message: HTMLElement): void => {
    const list = message.closest(".messages-container");
    if (!list) return;
    const room = message.getBoundingClientRect().top - list.getBoundingClientRect().top;
    // Short of room: 4 px below the list's top edge, wherever the message begins.
    const top = room >= ACTIONS_BAR_RISE ? "" : `${Math.round(4 - room)}px`;
    if (message.style.getPropertyValue("--msg-actions-top") !== top)
      message.style.setProperty("--msg-actions-top", top);
  };
  const afterLayout =
    typeof ResizeObserver === "undefined"
      ? null
      : new ResizeObserver(() => {
          afterLayout!.disconnect();
          if (hovered?.isConnected) place(hovered);
        });
  scope.addCleanup(() => afterLayout?.disconnect());
  const placeHovered = (): void => {
    if (!hovered) return;
    if (!afterLayout) return place(hovered);
    afterLayout.disconnect();
    afterLayout.observe(hovered);
  };
  scope.onEvent(messagesSlot, "mouseover", (event) => {
    hovered = (event.target as Element | null)?.closest?.<HTMLElement>(".message") ?? null;
    placeHovered();
  });
  scope.onEvent(messagesSlot, "mouseleave", () => (hovered = null));
  scope.onEvent(messagesSlot, "scroll", placeHovered, { capture: true, passive: true });
}

export interface ChatArea {
  element: HTMLElement;
  slots: ChatSlots;
  /** Shows the active channel now and follows it; a text channel switched to leaves the video grid. */
  follow(scope: CleanupScope, showChat: () => void): void;
}

export function createChatArea(channelSlot: ChannelSlot | undefined): ChatArea {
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
  element.append(header.element, slots.messagesSlot, slots.typingSlot, slots.inputSlot, slots.videoGridSlot);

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
      // The chat area outlives the views rebuilt on a change of language; its own texts follow.
      scope.addCleanup(
        onLanguageChange(() => {
          header.relabel();
          exitLabel.textContent = translate("video_grid.back_to_chat");
        }),
      );
      keepActionsInView(scope, slots.messagesSlot);
      show(selectActiveChannel(), null);
      scope.onStoreChange(
        channelsStore,
        (s) => [s.activeChannelId, s.channels.get(s.activeChannelId ?? -1)?.name],
        () => show(selectActiveChannel(), showChat),
      );
    },
  };
}
