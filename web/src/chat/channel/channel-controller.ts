// The one open channel: tears the previous one down, focuses and loads the new
// one, mounts its list, typing indicator and composer, and turns what the user
// does there into frames and REST calls.
import { CleanupScope } from "../../base/cleanup";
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
  confirmSend,
  liveChangeMark,
  markEditPending,
  markSendFailed,
  messagesStore,
  removePendingMessage,
  selectChannelLoaded,
  selectChannelMessages,
  endLiveLink,
  selectAtNewest,
  setReadAt,
  setMessagePinned,
  startAckTimer,
  latestLive,
  type LiveChange,
} from "../../link/stores/messages";
import type { ChatHeaderRefs } from "./chat-header";
import {
  createComposer,
  type Composer,
  type ComposerState,
  type UnsentTexts,
  type UploadedFile,
} from "../composer/composer";
import { createTypingIndicator } from "../composer/typing-indicator";
import { createMessageList, type ListSnapshot, type MessageList, type ShowMenu } from "../message-list/message-list";
import type { MessageCallbacks } from "../message-list/message-item";
import type { MessageController } from "../messages/message-controller";
import type { PendingDeleteManager } from "../messages/pending-delete";
import { translate } from "../../presentation/i18n";
import { statusLabel } from "../../presentation/presence";

const log = createLogger("channel-ctrl");

/** How far the service's clock may lie behind ours when a retry looks for the first attempt. */
const SEND_CLOCK_SKEW_MS = 60_000;

export interface ChannelWs {
  send(message: OutgoingMessage, onRefused?: () => void): string;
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
  /** The moderation menu for a message's author (right-click on avatar or name). */
  onAuthorMenu?: MessageCallbacks["onAuthorMenu"];
  /** The page's context menu, for the list's "Copy" of a selection. */
  showMenu?: ShowMenu;
  /** Each channel's unsent text, kept across the controllers of one signed-in page. */
  unsentTexts: UnsentTexts;
}

export interface ChannelController {
  mountChannel(channelId: number, channelName: string, channelType: string): void;
  /** The shown channel was renamed: header, composer and welcome follow without a remount. */
  renameChannel(channelId: number, channelName: string): void;
  /** Builds the open channel's list and composer again (a new language), the composer's state carried over. */
  rebuild(): void;
  /** The open channel's composer takes the focus. */
  focusComposer(): void;
  destroyChannel(): void;
  readonly currentChannelId: number | null;
  readonly messageList: MessageList | null;
  /** Scrolls to a message once its channel is open and its history loaded (a search result). */
  jumpToMessage(channelId: number, messageId: number, timeoutMs?: number): Promise<boolean>;
}

export function createChannelController(o: ChannelControllerOptions): ChannelController {
  return new ChannelControllerImpl(o);
}

/** What one open channel holds; all of it goes with its scope. */
interface Open {
  id: number;
  name: string;
  type: string;
  scope: CleanupScope;
  list: MessageList;
  composer: Composer;
}

class ChannelControllerImpl implements ChannelController {
  private readonly confirmMs: number;
  private readonly scope = new CleanupScope();
  private open: Open | null = null;
  private openScope: CleanupScope | null = null;
  // Files sent with each pending copy, so a retry resends them.
  private readonly sentAttachments = new Map<string, UploadedFile[]>();
  /** Copies whose frame the relay refused: the service never saw them. */
  private readonly refused = new Set<string>();
  /** Retries waiting for the latest page to tell whether the first attempt landed. */
  private readonly retrying = new Set<string>();

  constructor(private readonly o: ChannelControllerOptions) {
    this.confirmMs = o.confirmTimeoutMs ?? ACK_TIMEOUT_MS;
    this.scope.addCleanup(o.ws.onStateChange((state) => this.onWsState(state)));
  }

  get currentChannelId(): number | null {
    return this.open?.id ?? null;
  }

  /** The open channel's composer takes the focus. */
  focusComposer(): void {
    this.open?.composer.focus();
  }

  get messageList(): MessageList | null {
    return this.open?.list ?? null;
  }

  private onWsState(state: WsState): void {
    const open = this.open;
    // Messages posted while the link is down are not heard: nothing joins across.
    if (state !== "connected") endLiveLink();
    if (state !== "connected" || open === null) return;
    log.info("WS reconnected, force-remounting channel", { channelId: open.id });
    const carried = open.composer.snapshot();
    // The user reading older history stays there: the history loads again around it.
    const shown = open.list.snapshot();
    clearLoadedChannels();
    this.teardown();
    this.mount(open.id, open.name, open.type, carried, shown);
  }

  private teardown(): void {
    this.o.pendingDeleteManager.cleanup();
    this.openScope?.destroy();
    this.openScope = null;
    this.open = null;
    this.o.slots.messagesSlot.replaceChildren();
    this.o.slots.typingSlot.replaceChildren();
    this.o.slots.inputSlot.replaceChildren();
  }

  private findMessage(id: number) {
    const open = this.open;
    return open === null ? undefined : selectChannelMessages(open.id).find((m) => m.id === id);
  }

  /**
   * Waits for the service's echo of a change, which the store records whether the
   * message is in the window or not; says so either way. Ends with the channel.
   */
  private confirmByEcho(
    id: number,
    echoed: (c: LiveChange, mark: number) => boolean,
    okText: string,
    failText: string,
  ): void {
    const watch = this.openScope?.child();
    if (!watch) return;
    const mark = liveChangeMark();
    watch.onStoreChange(
      messagesStore,
      (s) => s.liveChanges.get(id),
      (change) => {
        if (!change || change.seq <= mark || !echoed(change, mark)) return;
        watch.destroy();
        this.o.showToast(okText, "success");
      },
    );
    watch.onTimeout(() => {
      watch.destroy();
      log.warn("No confirmation from the service", { id });
      this.o.showToast(failText, "error");
    }, this.confirmMs);
  }

  private sendMessage(target: number, content: string, replyTo: number | null, attachments: UploadedFile[]): void {
    const frame = {
      type: "chat_send",
      payload: {
        channel_id: target,
        content,
        reply_to: replyTo,
        attachments: attachments.map((a) => ({ id: a.id, url: a.url, filename: a.filename })),
      },
    } as const;
    // A frame the relay refused never reaches the service: its copy fails at once, for a Retry.
    const correlationId = this.o.ws.send(frame, () => {
      this.refused.add(correlationId);
      cancelAckTimer(correlationId);
      markSendFailed(correlationId);
    });
    const me = selectCurrentUser();
    const user = me
      ? { id: me.id, username: me.username, avatar: me.avatar ?? null }
      : { id: this.o.getCurrentUserId(), username: "", avatar: null };
    addOptimisticMessage(correlationId, target, content, user, replyTo);
    if (attachments.length > 0) this.sentAttachments.set(correlationId, attachments);
    startAckTimer(correlationId, ACK_TIMEOUT_MS, () => markSendFailed(correlationId));
  }

  private setHeader(id: number, name: string, type: string): void {
    const refs = this.o.chatHeaderRefs;
    if (refs && type === "dm") {
      const entry = dmListStore.getState().channels.find((d) => d.channelId === id);
      const recipient = entry?.recipient;
      const status = (recipient && membersStore.getState().members.get(recipient.id)?.status) || recipient?.status;
      refs.hashEl.textContent = "@";
      refs.nameEl.textContent = name;
      refs.topicEl.textContent = statusLabel(status || "offline");
      return;
    }
    if (refs) {
      refs.hashEl.textContent = "#";
      refs.topicEl.textContent = "";
      refs.nameEl.textContent = name;
    }
    // A name cut short in the header is read in full on hover.
    if (refs) refs.nameEl.title = name;
    if (this.o.chatHeaderName) this.o.chatHeaderName.textContent = name;
  }

  private retry(id: number, correlationId: string, content: string, replyTo: number | null): void {
    if (this.o.ws.getState() !== "connected") {
      this.o.showToast("Not connected — cannot retry", "error");
      return;
    }
    if (this.refused.delete(correlationId)) return this.resend(id, correlationId, content, replyTo);
    const open = this.open;
    if (!open || open.id !== id || this.retrying.has(correlationId)) return;
    // A copy that timed out may have reached a slow service: the protocol carries no
    // id of ours that the service keeps with the message, so the latest page tells.
    // When the first attempt is there it takes the failed line's place, and nothing
    // goes out again.
    const sentAt = selectChannelMessages(id).find((m) => m.correlationId === correlationId)?.timestamp;
    this.retrying.add(correlationId);
    void this.o.msgCtrl.loadLatestMessages(id, open.scope.signal).then(() => {
      this.retrying.delete(correlationId);
      if (open.scope.signal.aborted) return;
      const landed = this.firstAttempt(id, content, sentAt);
      if (landed) confirmSend(correlationId, landed.id, landed.timestamp);
      else this.resend(id, correlationId, content, replyTo);
    });
  }

  /** The service's copy of a send made at `sentAt`: the user's own line with that text, not matched yet. */
  private firstAttempt(id: number, content: string, sentAt: string | undefined) {
    const me = this.o.getCurrentUserId();
    const from = sentAt ? Date.parse(sentAt) - SEND_CLOCK_SKEW_MS : -Infinity;
    return selectChannelMessages(id).find(
      (m) =>
        m.id > 0 &&
        m.user.id === me &&
        m.content === content &&
        m.correlationId === null &&
        !(Date.parse(m.timestamp) < from),
    );
  }

  private resend(id: number, correlationId: string, content: string, replyTo: number | null): void {
    const attachments = this.sentAttachments.get(correlationId) ?? [];
    this.sentAttachments.delete(correlationId);
    cancelAckTimer(correlationId);
    removePendingMessage(correlationId);
    this.sendMessage(id, content, replyTo, attachments);
  }

  private deleteMessage(messageId: number): void {
    if (this.o.pendingDeleteManager.tryDelete(messageId) === "pending") {
      this.o.showToast(translate("msg.delete_again"), "info");
      return;
    }
    this.o.ws.send({ type: "chat_delete", payload: { message_id: messageId } });
    this.confirmByEcho(
      messageId,
      (c, mark) => (latestLive(c, "delete")?.seq ?? 0) > mark,
      "Message deleted",
      "Message not deleted: no answer from the server",
    );
  }

  private pin(messageId: number, target: number, pinned: boolean): void {
    const o = this.o;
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
  }

  private createList(
    id: number,
    name: string,
    type: string,
    signal: AbortSignal,
    shown: ListSnapshot | undefined,
  ): MessageList {
    const o = this.o;
    return createMessageList({
      channelId: id,
      channelName: name,
      channelType: type,
      currentUserId: o.getCurrentUserId(),
      // Where the user reads on, the divider stays where it was shown.
      initialUnreadAfterId: shown?.at
        ? shown.unreadAfterId
        : (channelsStore.getState().channels.get(id)?.lastReadMessageId ?? 0),
      startAt: shown?.at ?? undefined,
      canManageMessages: o.canManageMessages,
      onAuthorMenu: o.onAuthorMenu,
      showMenu: o.showMenu,
      onMarkRead(upTo) {
        o.ws.send({ type: "mark_read", payload: { channel_id: id, up_to_message_id: upTo } });
        markChannelRead(id, upTo);
        setReadAt(id, upTo);
      },
      onScrollTop: () => void o.msgCtrl.loadOlderMessages(id, signal),
      onLoadGap: (at) =>
        "after" in at
          ? o.msgCtrl.loadNewerMessages(id, signal, at.after)
          : o.msgCtrl.loadOlderMessages(id, signal, at.before),
      onJumpToLatest: () => void o.msgCtrl.loadLatestMessages(id, signal),
      onRetry: (correlationId, content, replyTo) => this.retry(id, correlationId, content, replyTo),
      onDeleteClick: (messageId) => this.deleteMessage(messageId),
      onPinClick: (messageId, target, pinned) => this.pin(messageId, target, pinned),
      onReplyClick: (messageId) =>
        this.open?.composer.setReplyTo(messageId, this.findMessage(messageId)?.user.username ?? ""),
      onEditClick: (messageId) => {
        const m = this.findMessage(messageId);
        if (m) this.open?.composer.startEdit(messageId, m.content);
      },
      onReactionClick: (messageId, emoji) => o.reactionCtrl?.handleReaction(messageId, emoji),
    });
  }

  private editMessage(id: number, messageId: number, text: string): void {
    const trimmed = text.trim();
    if (trimmed === "") {
      this.o.showToast("Message cannot be empty", "error");
      return;
    }
    const m = this.findMessage(messageId);
    if (m && m.content === trimmed) return;
    this.o.ws.send({ type: "chat_edit", payload: { message_id: messageId, content: trimmed } });
    markEditPending(id, messageId);
    startAckTimer(`edit:${messageId}`, ACK_TIMEOUT_MS, () => clearEditPending(id, messageId));
    this.confirmByEcho(
      messageId,
      (c, mark) => {
        const edit = latestLive(c, "edit");
        return edit !== undefined && edit.seq > mark && edit.content === trimmed;
      },
      "Message edited",
      "Message not edited: no answer from the server",
    );
  }

  private createComposer(id: number, name: string, type: string, signal: AbortSignal): Composer {
    const o = this.o;
    return createComposer({
      channelId: id,
      channelName: name,
      direct: type === "dm",
      readClipboard: o.readClipboard,
      unsentTexts: o.unsentTexts,
      onSend: (content, replyTo, attachments) => {
        if (o.ws.getState() !== "connected") {
          log.warn("Cannot send message: not connected");
          o.showToast("Not connected — message not sent", "error");
          return false;
        }
        // The window's bottom is not the newest: the latest comes back so the send is seen.
        if (!selectAtNewest(id)) void o.msgCtrl.loadLatestMessages(id, signal);
        this.sendMessage(id, content, replyTo, attachments);
        return true;
      },
      onEditMessage: (messageId, text) => this.editMessage(id, messageId, text),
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
  }

  /** `shown`: the list this one replaces, whose reading place and divider it keeps. */
  private mount(id: number, name: string, type: string, carried?: ComposerState, shown?: ListSnapshot): void {
    const o = this.o;
    log.info("Switching channel", { channelId: id, channelName: name });
    o.ws.send({ type: "channel_focus", payload: { channel_id: id } });
    const scope = this.scope.child();
    this.openScope = scope;
    const signal = scope.signal;
    const me = o.getCurrentUserId();
    void o.msgCtrl.loadMessages(id, signal, shown?.at?.id);

    const list = scope.addChild(this.createList(id, name, type, signal, shown));
    list.mount(o.slots.messagesSlot);
    scope.addChild(createTypingIndicator({ channelId: id, currentUserId: me })).mount(o.slots.typingSlot);
    const composer = scope.addChild(this.createComposer(id, name, type, signal));
    this.open = { id, name, type, scope, list, composer };
    composer.mount(o.slots.inputSlot);
    if (carried) composer.restore(carried);

    scope.onEvent(o.slots.inputSlot, "edit-last-message", () => {
      const own = [...selectChannelMessages(id)].reverse().find((m) => m.user.id === me && !m.deleted && m.id > 0);
      if (own) composer.startEdit(own.id, own.content);
    });
    this.setHeader(id, name, type);
  }

  mountChannel(id: number, name: string, type: string): void {
    if (id === this.open?.id) return;
    this.teardown();
    this.mount(id, name, type);
  }

  rebuild(): void {
    const open = this.open;
    if (!open) return;
    const carried = open.composer.snapshot();
    const shown = open.list.snapshot();
    this.teardown();
    this.mount(open.id, open.name, open.type, carried, shown);
  }

  renameChannel(id: number, name: string): void {
    const open = this.open;
    if (!open || id !== open.id || name === open.name) return;
    open.name = name;
    open.composer.setChannelName(name);
    open.list.setChannelName(name);
    this.setHeader(id, name, open.type);
  }

  destroyChannel(): void {
    this.teardown();
    this.scope.destroy();
  }

  jumpToMessage(target: number, messageId: number, timeoutMs = 10_000): Promise<boolean> {
    const inWindow = (): boolean => selectChannelMessages(target).some((m) => m.id === messageId);
    let around = false;
    // Loaded, and the message in the window: one beyond it is loaded around.
    const ready = (): boolean => {
      const open = this.open;
      if (open?.id !== target || !selectChannelLoaded(target)) return false;
      if (inWindow()) return true;
      if (!around) {
        around = true;
        void this.o.msgCtrl.loadAround(target, messageId, open.scope.signal);
      }
      return false;
    };
    const wait = this.scope.child();
    return new Promise<boolean>((resolve) => {
      let done = false;
      const finish = (): void => {
        if (done) return;
        done = true;
        wait.destroy();
        // The list renders the loaded page in the same notification; scroll after it,
        // unless the controller ends first.
        const scroll = this.scope.child();
        scroll.addCleanup(() => resolve(false));
        scroll.onFrame(() => {
          resolve(this.open?.list.scrollToMessage(messageId) ?? false);
          scroll.destroy();
        });
      };
      wait.onStoreChange(
        messagesStore,
        (s) => s,
        () => ready() && finish(),
      );
      wait.onTimeout(finish, timeoutMs);
      // The controller's destroy ends the wait too, with an answer.
      wait.addCleanup(finish);
      if (ready()) finish();
    });
  }
}
