// The open channel of the main page: the channel controller with its message
// and reaction controllers, and the pins and search panels that follow it.
import { createLogger } from "../../base/logger";
import { showToast } from "../../base/toast";
import {
  type ChannelController,
  type ChatHeaderRefs,
  createChannelController,
  createMessageController,
  createPendingDeleteManager,
  createPinnedController,
  createReactionController,
  createSearchController,
  type ReactionController,
  type SearchResult,
  type FocusReturn,
} from "../../chat";
import type { ApiClient } from "../../link/api-client";
import type { RateLimiters } from "../../link/rate-limiter";
import { ownUserId } from "../../link/stores/auth";
import type { WsClient } from "../../link/ws-client";
import { invoke } from "../../shell/core";
import type { ChannelSlot, ChatSlots } from "./chat-area";
import { can, Permission } from "../moderation/permissions";
import { openModerationMenu } from "../moderation/moderation";
import { showContextMenu } from "../chrome/context-menu";

const log = createLogger("channel-view");

export interface ChannelView extends ChannelSlot {
  togglePins(): void;
  openSearch(from?: FocusReturn | null): void;
  readonly controller: ChannelController | null;
}

export function createChannelView(deps: { ws: WsClient; api: ApiClient; limiters: RateLimiters }): ChannelView {
  const { ws, api, limiters } = deps;
  const toastError = (text: string): void => showToast(text, "error");
  const msgCtrl = createMessageController({ api, showError: toastError });
  const pendingDeleteManager = createPendingDeleteManager();
  // The drafts of this signed-in page: a new sign-in builds a new view, without them.
  const unsentTexts = new Map<number, string>();
  let ctrl: ChannelController | null = null;
  let reactions: ReactionController | null = null;
  let root: HTMLElement | null = null;
  const getRoot = (): HTMLElement | null => (root?.isConnected ? root : null);
  const currentChannelId = (): number | null => ctrl?.currentChannelId ?? null;

  const jump = (channelId: number, messageId: number): boolean | Promise<boolean> =>
    ctrl ? ctrl.jumpToMessage(channelId, messageId) : false;
  let panels: {
    pins: { toggle(): void; rebuild(): void; cleanup(): void };
    search: { open(from?: FocusReturn | null): void; cleanup(): void };
  } | null = null;

  // Ends with the open channel: the menus and confirmations its rows opened close with it.
  let opened: AbortController | null = null;

  function controllerFor(slots: ChatSlots, header?: ChatHeaderRefs): ChannelController {
    if (ctrl) return ctrl;
    const owner = new AbortController();
    opened = owner;
    root = slots.messagesSlot.closest<HTMLElement>(".main-page") ?? slots.messagesSlot.parentElement;
    panels = {
      pins: createPinnedController({
        api,
        getRoot,
        getCurrentChannelId: currentChannelId,
        onJumpToMessage: (messageId) => ctrl?.messageList?.scrollToMessage(messageId) ?? false,
      }),
      search: createSearchController({
        // The service answers search results in the shape the panel reads.
        api: { search: (q, o, signal) => api.search(q, o, signal) },
        getRoot,
        getCurrentChannelId: currentChannelId,
        onJumpToMessage: jump,
        focusComposer: () => ctrl?.focusComposer(),
      }),
    };
    reactions = createReactionController({
      ws,
      reactionsLimiter: limiters.reactions,
      getChannelId: () => ctrl?.currentChannelId ?? 0,
      showError: toastError,
    });
    ctrl = createChannelController({
      ws,
      api: {
        pinMessage: (c, m) => api.pinMessage(c, m),
        unpinMessage: (c, m) => api.unpinMessage(c, m),
        uploadFile: (f) => api.uploadFile(f),
      },
      msgCtrl,
      pendingDeleteManager,
      reactionCtrl: reactions,
      typingLimiter: limiters.typing,
      showToast,
      getCurrentUserId: ownUserId,
      canManageMessages: () => can(Permission.MANAGE_MESSAGES),
      readClipboard: () => invoke("read_clipboard"),
      slots,
      chatHeaderRefs: header ?? null,
      onAuthorMenu: (user, x, y) => openModerationMenu(api, user, x, y, owner.signal),
      showMenu: (menu) => void showContextMenu({ ...menu, signal: owner.signal }),
      unsentTexts,
    });
    return ctrl;
  }

  return {
    mount(channel, slots, header) {
      controllerFor(slots, header).mountChannel(channel.id, channel.name, channel.type);
    },
    rename(channelId, name) {
      ctrl?.renameChannel(channelId, name);
    },
    rebuild() {
      ctrl?.rebuild();
      panels?.pins.rebuild();
    },
    // The controller goes with its channel; the next channel builds a new one.
    unmount() {
      const current = ctrl;
      const picker = reactions;
      const open = panels;
      opened?.abort();
      opened = null;
      ctrl = null;
      reactions = null;
      panels = null;
      // Each step runs even when an earlier one throws.
      for (const step of [
        () => current?.destroyChannel(),
        () => picker?.destroy(),
        () => open?.pins.cleanup(),
        () => open?.search.cleanup(),
      ]) {
        try {
          step();
        } catch (e) {
          log.error("Channel teardown error", e);
        }
      }
    },
    togglePins: () => panels?.pins.toggle(),
    openSearch: (from) => panels?.search.open(from),
    get controller() {
      return ctrl;
    },
  };
}
