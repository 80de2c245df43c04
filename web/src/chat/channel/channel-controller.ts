// The one open channel: tears the previous one down, focuses and loads the new
// one, mounts its list, typing indicator and composer, and turns what the user
// does there into frames and REST calls.
import { createLogger } from "../../base/logger";
import type { ToastKind } from "../../base/toast";
import type { OutgoingMessage } from "../../link/protocol";
import type { WsState } from "../../link/ws-client";
import { selectCurrentUser } from "../../link/stores/auth";
import { channelsStore, markChannelRead } from "../../link/stores/channels";
import { dmListStore } from "../../link/stores/dm-list";
import { membersStore } from "../../link/stores/members";
import {
  ACK_TIMEOUT_MS,
  addOptimisticMessage,
  cancelAckTimer,
  clearEditPending,
  clearLoadedChannels,
  markEditPending,
  markSendFailed,
  messagesStore,
  removePendingMessage,
  selectChannelLoaded,
  selectChannelMessages,
  selectHasNewer,
  setMessagePinned,
  startAckTimer,
} from "../../link/stores/messages";
import type { ChatHeaderRefs } from "../composer/chat-header";
import { createComposer, type Composer, type ComposerState, type UploadedFile } from "../composer/composer";
import { createTypingIndicator } from "../composer/typing-indicator";
import { createMessageList, type MessageList } from "../message-list/message-list";
import type { MessageController } from "../messages/message-controller";
import type { PendingDeleteManager } from "../messages/pending-delete";

const log = createLogger("channel-ctrl");

export interface ChannelWs {
  send(message: OutgoingMessage): string;
  getState(): WsState;
  onStateChange(listener: (state: WsState) => void): () => void;
}

export interface ChannelApi {
  pinMessage(channelId: number, messageId: number): Promise<unknown>;
  unpinMessage(channelId: number, messageId: number): Promise<unknown>;
  uploadFile(file: File): Promise<{ id: number | string; url: string; filename: string }>;
}

export interface ChannelControllerOptions {
  ws: ChannelWs;
  api: ChannelApi;
  msgCtrl: MessageController;
  pendingDeleteManager: PendingDeleteManager;
  reactionCtrl?: { handleReaction(messageId: number, emoji: string): void };
  typingLimiter: { tryConsume(key: string): boolean };
  showToast: (text: string, level: ToastKind) => void;
  getCurrentUserId: () => number;
  canManageMessages?: () => boolean;
  readClipboard?: () => Promise<{ html: string | null; text: string | null }>;
  slots: { messagesSlot: HTMLElement; typingSlot: HTMLElement; inputSlot: HTMLElement };
  chatHeaderName?: HTMLElement | null;
  chatHeaderRefs?: ChatHeaderRefs | null;
  /** How long an edit or delete waits for the service's echo. */
  confirmTimeoutMs?: number;
}

export interface ChannelController {
  mountChannel(channelId: number, channelName: string, channelType: string): void;
  /** The shown channel was renamed: header, composer and welcome follow without a remount. */
  renameChannel(channelId: number, channelName: string): void;
  destroyChannel(): void;
  readonly currentChannelId: number | null;
  readonly messageList: MessageList | null;
  /** Scrolls to a message once its channel is open and its history loaded (a search result). */
  jumpToMessage(channelId: number, messageId: number, timeoutMs?: number): Promise<boolean>;
}

export function createChannelController(o: ChannelControllerOptions): ChannelController {
  const confirmMs = o.confirmTimeoutMs ?? ACK_TIMEOUT_MS;
  let channelId: number | null = null;
  let channelName = "";
  let channelType = "text";
  let abort: AbortController | null = null;
  let list: MessageList | null = null;
  let typing: { destroy(): void } | null = null;
  let composer: Composer | null = null;
  // Files sent with each pending copy, so a retry resends them.
  const sentAttachments = new Map<string, UploadedFile[]>();
  const watchers = new Set<() => void>();

  function teardown(): void {
    o.pendingDeleteManager.cleanup();
    abort?.abort();
    abort = null;
    list?.destroy();
    typing?.destroy();
    composer?.destroy();
    list = typing = composer = null;
    for (const stop of watchers) stop();
    watchers.clear();
    o.slots.messagesSlot.replaceChildren();
    o.slots.typingSlot.replaceChildren();
    o.slots.inputSlot.replaceChildren();
    channelId = null;
  }

  const findMessage = (id: number) =>
    channelId === null ? undefined : selectChannelMessages(channelId).find((m) => m.id === id);

  /** Waits for the service's echo of a change; says so either way. */
  function confirmByEcho(
    id: number,
    done: () => boolean,
    okText: string,
    failText: string,
    onTimeout?: () => void,
  ): void {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const stop = (): void => {
      unsubscribe();
      if (timer !== null) clearTimeout(timer);
      watchers.delete(stop);
    };
    const unsubscribe = messagesStore.subscribe(() => {
      if (!done()) return;
      stop();
      o.showToast(okText, "success");
    });
    timer = setTimeout(() => {
      stop();
      onTimeout?.();
      log.warn("No confirmation from the service", { id });
      o.showToast(failText, "error");
    }, confirmMs);
    watchers.add(stop);
  }

  function sendMessage(target: number, content: string, replyTo: number | null, attachments: UploadedFile[]): void {
    const correlationId = o.ws.send({
      type: "chat_send",
      payload: {
        channel_id: target,
        content,
        reply_to: replyTo,
        attachments: attachments.map((a) => ({ id: a.id, url: a.url, filename: a.filename })),
      },
    });
    const me = selectCurrentUser();
    const user = me
      ? { id: me.id, username: me.username, avatar: me.avatar ?? null }
      : { id: o.getCurrentUserId(), username: "", avatar: null };
    addOptimisticMessage(correlationId, target, content, user, replyTo);
    if (attachments.length > 0) sentAttachments.set(correlationId, attachments);
    startAckTimer(correlationId, ACK_TIMEOUT_MS, () => markSendFailed(correlationId));
  }

  function setHeader(id: number, name: string, type: string): void {
    const refs = o.chatHeaderRefs;
    if (refs && type === "dm") {
      const entry = dmListStore.getState().channels.find((d) => d.channelId === id);
      const recipient = entry?.recipient;
      const status =
        (recipient && membersStore.getState().members.get(recipient.id)?.status) || recipient?.status || "Offline";
      refs.hashEl.textContent = "@";
      refs.nameEl.textContent = name;
      refs.topicEl.textContent = status.charAt(0).toUpperCase() + status.slice(1);
      return;
    }
    if (refs) {
      refs.hashEl.textContent = "#";
      refs.topicEl.textContent = "";
      refs.nameEl.textContent = name;
    }
    if (o.chatHeaderName) o.chatHeaderName.textContent = name;
  }

  function mount(id: number, name: string, type: string, carried?: ComposerState): void {
    channelId = id;
    channelName = name;
    channelType = type;
    log.info("Switching channel", { channelId: id, channelName: name });
    o.ws.send({ type: "channel_focus", payload: { channel_id: id } });
    abort = new AbortController();
    const signal = abort.signal;
    const me = o.getCurrentUserId();
    const lastRead = channelsStore.getState().channels.get(id)?.lastReadMessageId ?? 0;
    void o.msgCtrl.loadMessages(id, signal);

    list = createMessageList({
      channelId: id,
      channelName: name,
      channelType: type,
      currentUserId: me,
      initialUnreadAfterId: lastRead,
      canManageMessages: o.canManageMessages,
      onMarkRead(upTo) {
        o.ws.send({ type: "mark_read", payload: { channel_id: id, up_to_message_id: upTo } });
        markChannelRead(id, upTo);
      },
      onScrollTop: () => void o.msgCtrl.loadOlderMessages(id, signal),
      onScrollBottom: () => void o.msgCtrl.loadNewerMessages(id, signal),
      onJumpToLatest: () => void o.msgCtrl.loadLatestMessages(id, signal),
      onRetry(correlationId, content, replyTo) {
        if (o.ws.getState() !== "connected") {
          o.showToast("Not connected — cannot retry", "error");
          return;
        }
        const attachments = sentAttachments.get(correlationId) ?? [];
        sentAttachments.delete(correlationId);
        cancelAckTimer(correlationId);
        removePendingMessage(correlationId);
        sendMessage(id, content, replyTo, attachments);
      },
      onDeleteClick(messageId) {
        if (o.pendingDeleteManager.tryDelete(messageId) === "pending") {
          o.showToast("Click delete again to confirm", "info");
          return;
        }
        o.ws.send({ type: "chat_delete", payload: { message_id: messageId } });
        confirmByEcho(
          messageId,
          () => findMessage(messageId)?.deleted !== false,
          "Message deleted",
          "Message not deleted: no answer from the server",
        );
      },
      onPinClick(messageId, target, pinned) {
        (pinned ? o.api.unpinMessage(target, messageId) : o.api.pinMessage(target, messageId)).then(
          () => {
            setMessagePinned(target, messageId, !pinned);
            o.showToast(pinned ? "Message unpinned" : "Message pinned", "success");
          },
          (error) => {
            log.error("Pin/unpin failed", { error });
            o.showToast("Failed to pin/unpin message", "error");
          },
        );
      },
      onReplyClick: (messageId) => composer?.setReplyTo(messageId, findMessage(messageId)?.user.username ?? ""),
      onEditClick(messageId) {
        const m = findMessage(messageId);
        if (m) composer?.startEdit(messageId, m.content);
      },
      onReactionClick: (messageId, emoji) => o.reactionCtrl?.handleReaction(messageId, emoji),
    });
    list.mount(o.slots.messagesSlot);

    const indicator = createTypingIndicator({ channelId: id, currentUserId: me });
    indicator.mount(o.slots.typingSlot);
    typing = indicator;

    composer = createComposer({
      channelId: id,
      channelName: name,
      direct: type === "dm",
      readClipboard: o.readClipboard,
      onSend(content, replyTo, attachments) {
        if (o.ws.getState() !== "connected") {
          log.warn("Cannot send message: not connected");
          o.showToast("Not connected — message not sent", "error");
          return false;
        }
        // The window holds an older page: the latest comes back so the send is seen.
        if (selectHasNewer(id)) void o.msgCtrl.loadLatestMessages(id, signal);
        sendMessage(id, content, replyTo, attachments);
        return true;
      },
      onEditMessage(messageId, text) {
        const trimmed = text.trim();
        if (trimmed === "") {
          o.showToast("Message cannot be empty", "error");
          return;
        }
        const m = findMessage(messageId);
        if (m && m.content === trimmed) return;
        o.ws.send({ type: "chat_edit", payload: { message_id: messageId, content: trimmed } });
        markEditPending(id, messageId);
        const key = `edit:${messageId}`;
        startAckTimer(key, ACK_TIMEOUT_MS, () => clearEditPending(id, messageId));
        confirmByEcho(
          messageId,
          () => {
            const now = findMessage(messageId);
            return now !== undefined && now.content === trimmed && now.editedAt !== null && now.status !== "sending";
          },
          "Message edited",
          "Message not edited: no answer from the server",
        );
      },
      onTyping() {
        if (o.typingLimiter.tryConsume(String(id))) o.ws.send({ type: "typing_start", payload: { channel_id: id } });
      },
      onUploadFile: async (file) => {
        try {
          const r = await o.api.uploadFile(file);
          return { id: r.id, url: r.url, filename: r.filename };
        } catch (error) {
          log.error("File upload failed", { error });
          o.showToast("File upload failed", "error");
          throw error;
        }
      },
    });
    composer.mount(o.slots.inputSlot);
    if (carried) composer.restore(carried);

    o.slots.inputSlot.addEventListener(
      "edit-last-message",
      () => {
        const own = [...selectChannelMessages(id)].reverse().find((m) => m.user.id === me && !m.deleted && m.id > 0);
        if (own) composer?.startEdit(own.id, own.content);
      },
      { signal },
    );
    setHeader(id, name, type);
  }

  const unsubscribeState = o.ws.onStateChange((state) => {
    if (state !== "connected" || channelId === null) return;
    const id = channelId;
    log.info("WS reconnected, force-remounting channel", { channelId: id });
    const carried = composer?.snapshot();
    clearLoadedChannels();
    teardown();
    mount(id, channelName, channelType, carried);
  });

  return {
    mountChannel(id, name, type) {
      if (id === channelId) return;
      teardown();
      mount(id, name, type);
    },
    renameChannel(id, name) {
      if (id !== channelId || name === channelName) return;
      channelName = name;
      composer?.setChannelName(name);
      list?.setChannelName(name);
      setHeader(id, name, channelType);
    },
    destroyChannel() {
      unsubscribeState();
      teardown();
    },
    get currentChannelId() {
      return channelId;
    },
    get messageList() {
      return list;
    },
    jumpToMessage(target, messageId, timeoutMs = 10_000) {
      const ready = (): boolean => channelId === target && selectChannelLoaded(target) && list !== null;
      return new Promise<boolean>((resolve) => {
        const finish = (): void => {
          unsubscribe();
          clearTimeout(timer);
          watchers.delete(finish);
          // The list renders the loaded page in the same notification; scroll after it.
          requestAnimationFrame(() => resolve(list?.scrollToMessage(messageId) ?? false));
        };
        const unsubscribe = messagesStore.subscribe(() => ready() && finish());
        const timer = setTimeout(finish, timeoutMs);
        watchers.add(finish);
        if (ready()) finish();
      });
    },
  };
}
