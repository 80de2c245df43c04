// Chat frames: messages, their edits, deletions, reactions and read receipts, the
// acknowledgement of a send, and who is typing.
import { createLogger } from "../../base/logger";
import * as cache from "../message-cache";
import { WS_TYPES } from "../protocol";
import * as stores from "../stores";
import * as messages from "../stores/messages";
import type { DispatchContext, HandlerGroup } from "./context";

const log = createLogger("dispatcher");

type MessageFrame =
  | typeof WS_TYPES.CHAT_MESSAGE
  | typeof WS_TYPES.CHAT_EDITED
  | typeof WS_TYPES.CHAT_DELETED
  | typeof WS_TYPES.CHAT_SEND_OK
  | typeof WS_TYPES.READ_RECEIPT
  | typeof WS_TYPES.REACTION_UPDATE
  | typeof WS_TYPES.TYPING;

export function messageHandlers({ ws, hooks }: DispatchContext): HandlerGroup<MessageFrame> {
  return {
    [WS_TYPES.CHAT_MESSAGE](p) {
      const channelId: number = p.channel_id;
      log.debug("chat_message received", { id: p.id, channelId, user: p.user?.username });
      const placed = messages.addMessage(p);
      const me = stores.authStore.getState().user?.id;
      const own = me !== undefined && p.user?.id === me;
      // The cache follows the window's run: a message joins a cached run only after the one it follows there.
      // The user's own fills its place in a run the cache may hold already, loaded or not.
      if (placed && (own || messages.selectChannelLoaded(channelId))) cache.cacheArriving(p, placed.follows);
      const replaying = ws.isReplaying();
      const isDm = stores.dmListStore.getState().channels.some((c) => c.channelId === channelId);
      const isActive = stores.activeChannelId() === channelId;
      if (own && !replaying) stores.rememberLastSent(channelId, p.id);
      stores.channelMessageArrived(channelId, p.id, !isActive && !own && !replaying);
      if (isDm) {
        if (own || isActive || replaying) stores.touchDmChannel(channelId, p.id, p.content, p.timestamp);
        else stores.bumpDmChannel(channelId, p.id, p.content, p.timestamp);
      }
      hooks.notifyNewMessage?.(p);
    },

    [WS_TYPES.CHAT_EDITED](p) {
      messages.cancelAckTimer(`edit:${p.message_id}`);
      messages.applyMessageEdit(p);
      void cache.updateMessage(p.channel_id, p.message_id, { content: p.content, edited_at: p.edited_at });
    },

    [WS_TYPES.CHAT_DELETED](p) {
      messages.markMessageDeleted(p);
      void cache.removeMessage(p.channel_id, p.message_id);
    },

    [WS_TYPES.CHAT_SEND_OK](p, id) {
      if (!id) return;
      messages.cancelAckTimer(id);
      messages.confirmSend(id, p.message_id, p.timestamp);
    },

    [WS_TYPES.READ_RECEIPT](p) {
      const me = stores.ownUserId();
      if (p.user_id === me) {
        // The user's own reading on another device moves the read position only.
        void cache.setLastRead(p.channel_id, p.last_read_message_id);
        stores.markChannelRead(p.channel_id, p.last_read_message_id);
        messages.setReadAt(p.channel_id, p.last_read_message_id);
      } else {
        messages.markMessagesRead(p.channel_id, p.last_read_message_id, me);
      }
    },

    [WS_TYPES.REACTION_UPDATE](p) {
      messages.applyReactionUpdate(p, stores.ownUserId());
      // A later cache seed shows what the service's history would.
      void cache.applyReactionUpdate(p, stores.ownUserId());
    },

    [WS_TYPES.TYPING](p) {
      stores.addTypingUser(p.channel_id, p.user_id);
    },
  };
}
