// Applies every server frame to the client-side stores and the message cache, and
// loads over REST what the frames leave out: the server list, and the roles,
// members and channels of whatever is active.
import { createLogger } from "../base/logger";
import type { ApiClient } from "./api-client";
import * as cache from "./message-cache";
import * as stores from "./stores";
import * as messages from "./stores/messages";
import { WS_TYPES, type ChatMessagePayload, type ServerFrames, type WireDmChannel } from "./protocol";
import type { WsClient } from "./ws-client";

const log = createLogger("dispatcher");

export const VOICE_CORRECTION_INTERVAL_MS = 1500;

/** What the dispatcher needs of the WebSocket client. */
export type FrameSource = Pick<WsClient, "on" | "send" | "isReplaying">;

/** Calls into the features above the link, handed in by whoever attaches the dispatcher. */
export interface DispatcherHooks {
  notifyNewMessage(message: ChatMessagePayload): void;
  handleVoiceToken(token: string, url: string, channelId: number, directUrl: string | null | undefined): void;
  clearJoinWatchdog(): void;
  /** Leaves a joined voice channel locally, without voice_leave, before the signed-in state goes. */
  leaveVoice(): void;
}

function isAbort(error: unknown, signal: AbortSignal): boolean {
  return signal.aborted || (error as { name?: unknown } | null)?.name === "AbortError";
}

export function toDmChannel(wire: WireDmChannel): stores.DmChannel {
  const { recipient } = wire;
  return {
    channelId: wire.channel_id,
    recipient: {
      id: recipient.id,
      username: recipient.username,
      avatar: recipient.avatar ?? null,
      status: recipient.status ?? "offline",
    },
    lastMessageId: wire.last_message_id ?? null,
    lastMessage: wire.last_message ?? null,
    lastMessageAt: wire.last_message_at ?? null,
    unreadCount: wire.unread_count ?? 0,
  };
}

/** The frames the dispatcher applies: every type of `WS_TYPES`. */
type DispatchedType = (typeof WS_TYPES)[keyof typeof WS_TYPES];
type FrameHandlers = { [K in DispatchedType]: (payload: ServerFrames[K], id?: string) => void };

export function attachDispatcher(ws: FrameSource, api: ApiClient, hooks: Partial<DispatcherHooks> = {}): () => void {
  const unsubscribes: (() => void)[] = [];
  const serversRequest = new AbortController();
  let rolesRequest: AbortController | null = null;
  let membersRequest: AbortController | null = null;
  let channelsRequest: AbortController | null = null;
  let membersFirstLoadDone = false;
  let lastServerKey = "";
  let nextCorrectionAt = 0;

  const ownId = (): number => stores.ownUserId();
  const signOut = (): void => {
    hooks.leaveVoice?.();
    stores.clearAuth();
  };
  const handlers: FrameHandlers = {
    [WS_TYPES.AUTH_OK](p) {
      const loaded = messages.messagesStore.getState().loadedChannels.size;
      log.info("[reconnect-diag] AUTH_OK received", {
        loadedChannelsCount: loaded,
        isReconnect: loaded > 0,
        userId: p.user?.id,
      });
      if (loaded > 0) {
        log.info("[reconnect-diag] clearing loadedChannels");
        messages.clearLoadedChannels();
      }
      stores.setAuthenticated(stores.authStore.getState().token ?? "", p.user, p.server_name ?? null, p.motd ?? null);
      if (p.user) void cache.openMessageCache(p.user.id);
      stores.setServersLoading(true);
      api.listServers(serversRequest.signal).then(
        (list) => {
          if (!serversRequest.signal.aborted) stores.setServers(list.map(stores.mapServer));
        },
        (error: unknown) => {
          if (isAbort(error, serversRequest.signal)) return;
          log.warn("listServers failed; serversStore stays empty", { error });
          stores.setServersLoading(false);
        },
      );
    },

    [WS_TYPES.AUTH_ERROR](p) {
      log.error("Auth failed", { message: p.message });
      stores.setTransientError(p.message ?? null);
      cache.closeMessageCache();
      signOut();
    },

    [WS_TYPES.FORCE_DISCONNECT](p) {
      const reason: string = p.reason || "You were disconnected by an administrator.";
      log.warn("force_disconnect received", { reason });
      stores.setTransientError(reason);
      cache.closeMessageCache();
      signOut();
    },

    [WS_TYPES.READY](p) {
      const channels = p.channels ?? [];
      const voiceStates = p.voice_states ?? [];
      const dmChannels = p.dm_channels ?? [];
      stores.setChannels(channels);
      stores.setGlobalRoles(p.roles ?? []);
      stores.setMembers(p.members ?? []);
      stores.setVoiceStates(voiceStates);
      for (const c of channels) {
        const lastRead = c.last_read_message_id ?? 0;
        if (c.type === "text" && lastRead > 0) void cache.setLastRead(c.id, lastRead);
      }
      if (stores.channelsStore.getState().activeChannelId === null && channels.length > 0) {
        const firstText = channels.find((c) => c.type === "text");
        if (firstText) stores.setActiveChannel(firstText.id);
      }
      if (dmChannels.length > 0) stores.setDmChannels(dmChannels.map(toDmChannel));
      log.info("Ready payload applied", {
        channels: channels.length,
        channelIds: channels.map((c) => `${c.id}:${c.name}:${c.type}`),
        members: (p.members ?? []).length,
        voiceStates: voiceStates.length,
        dmChannels: dmChannels.length,
      });
      const current = stores.voiceStore.getState().currentChannelId;
      const me = ownId();
      if (current !== null && !voiceStates.some((v) => v.channel_id === current && v.user_id === me)) {
        log.info("Reconnect: re-registering voice presence", { channelId: current });
        ws.send({ type: "voice_join", payload: { channel_id: current } });
      }
    },

    [WS_TYPES.DM_CHANNEL_OPEN](p) {
      log.info("DM channel opened", { channelId: p.channel_id });
      stores.upsertDmChannel(toDmChannel(p));
    },

    [WS_TYPES.DM_CHANNEL_CLOSE](p) {
      log.info("DM channel closed", { channelId: p.channel_id });
      stores.removeDmChannel(p.channel_id);
    },

    [WS_TYPES.CHAT_MESSAGE](p) {
      const channelId: number = p.channel_id;
      log.debug("chat_message received", { id: p.id, channelId, user: p.user?.username });
      messages.addMessage(p);
      void cache.putMessages(channelId, [cache.toCachedMessage(p)]);
      const me = stores.authStore.getState().user?.id;
      const own = me !== undefined && p.user?.id === me;
      const replaying = ws.isReplaying();
      const isDm = stores.dmListStore.getState().channels.some((c) => c.channelId === channelId);
      const isActive = stores.channelsStore.getState().activeChannelId === channelId;
      if (own && !replaying) stores.rememberLastSent(channelId, p.id);
      if (!isActive && !own && !replaying) stores.incrementUnread(channelId);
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
      const me = ownId();
      if (p.user_id === me) {
        // The user's own reading on another device moves the read position only.
        void cache.setLastRead(p.channel_id, p.last_read_message_id);
        stores.markChannelRead(p.channel_id, p.last_read_message_id);
      } else {
        messages.markMessagesRead(p.channel_id, p.last_read_message_id, me);
      }
    },

    [WS_TYPES.REACTION_UPDATE](p) {
      messages.applyReactionUpdate(p, ownId());
      // A later cache seed shows what the service's history would.
      void cache.applyReactionUpdate(p, ownId());
    },

    [WS_TYPES.TYPING](p) {
      stores.addTypingUser(p.channel_id, p.user_id);
    },

    [WS_TYPES.PRESENCE](p) {
      stores.setMemberStatus(p.user_id, p.status);
      stores.setDmRecipientStatus(p.user_id, p.status);
    },

    [WS_TYPES.CHANNEL_CREATE](p) {
      log.info("CHANNEL_CREATE received", { id: p.id, name: p.name, type: p.type });
      stores.addChannel(p);
    },

    [WS_TYPES.CHANNEL_UPDATE](p) {
      stores.patchChannel(p);
    },

    [WS_TYPES.CHANNEL_DELETE](p) {
      const { channels, activeChannelId } = stores.channelsStore.getState();
      const serverId = channels.get(p.id)?.serverId;
      stores.removeChannel(p.id);
      if (p.id !== activeChannelId) return;
      // The next channel comes from the server the user was looking at.
      const next = [...stores.channelsStore.getState().channels.values()]
        .filter((c) => c.type === "text" && c.serverId === serverId)
        .sort((a, b) => a.position - b.position)[0];
      stores.setActiveChannel(next?.id ?? null);
      log.info("Active channel deleted, redirected", { deletedId: p.id });
    },

    [WS_TYPES.MEMBER_JOIN](p) {
      log.info("Member joined", { userId: p.user?.id, username: p.user?.username });
      stores.addMember(p);
    },

    [WS_TYPES.MEMBER_LEAVE](p) {
      log.info("Member left", { userId: p.user_id });
      stores.removeMember(p.user_id);
    },

    [WS_TYPES.MEMBER_BAN](p) {
      log.info("Member banned", { userId: p.user_id });
      stores.setMemberBanned(p.user_id, true);
    },

    [WS_TYPES.MEMBER_UNBAN](p) {
      log.info("Member unbanned", { userId: p.user_id });
      stores.setMemberBanned(p.user_id, false);
    },

    [WS_TYPES.MEMBER_UPDATE](p) {
      log.info("Member role updated", { userId: p.user_id, role: p.role });
      stores.setMemberRole(p.user_id, p.role);
    },

    [WS_TYPES.VOICE_STATE](p) {
      stores.upsertVoiceUser(p);
      if (p.user_id !== ownId()) return;
      stores.setCurrentVoiceChannel(p.channel_id);
      const { localMuted, localDeafened } = stores.voiceStore.getState();
      const muteDiffers = Boolean(p.muted) !== localMuted;
      const deafenDiffers = Boolean(p.deafened) !== localDeafened;
      const now = Date.now();
      if ((!muteDiffers && !deafenDiffers) || now < nextCorrectionAt) return;
      // The local choice wins over the server's record.
      nextCorrectionAt = now + VOICE_CORRECTION_INTERVAL_MS;
      if (muteDiffers) ws.send({ type: "voice_mute", payload: { muted: localMuted } });
      if (deafenDiffers) ws.send({ type: "voice_deafen", payload: { deafened: localDeafened } });
    },

    [WS_TYPES.VOICE_LEAVE](p) {
      stores.removeVoiceUser(p);
      if (p.user_id === ownId()) stores.clearOwnVoiceState();
    },

    [WS_TYPES.VOICE_CONFIG](p) {
      stores.setVoiceConfig(p);
    },

    [WS_TYPES.VOICE_SPEAKERS](p) {
      stores.applyVoiceSpeakers(p);
    },

    [WS_TYPES.VOICE_TOKEN](p) {
      hooks.clearJoinWatchdog?.();
      hooks.handleVoiceToken?.(p.token, p.url, p.channel_id, p.direct_url);
    },

    [WS_TYPES.SERVER_RESTART](p) {
      log.warn("Server restarting", { reason: p.reason, delaySeconds: p.delay_seconds });
      stores.setTransientError(`Server is restarting: ${p.reason || "maintenance"}`);
    },

    [WS_TYPES.ERROR](p) {
      log.error("Server error", { code: p.code, message: p.message });
      switch (p.code) {
        case "BANNED":
          stores.setTransientError(p.message || "You have been banned");
          signOut();
          break;
        case "RATE_LIMITED":
        case "FORBIDDEN":
          stores.setTransientError(p.message || "Server error");
          break;
        case "VOICE_ERROR":
          stores.setTransientError(p.message || "Voice error");
          break;
      }
    },
  };

  const subscribe = <K extends DispatchedType>(type: K): (() => void) => ws.on(type, handlers[type]);
  for (const type of Object.keys(handlers) as DispatchedType[]) unsubscribes.push(subscribe(type));

  // Roles of the active server; a newer request discards the older answer.
  unsubscribes.push(
    stores.serversStore.subscribeSelector(
      (s) => s.activeServerId,
      (serverId) => {
        rolesRequest?.abort();
        rolesRequest = null;
        if (serverId === null) return;
        const request = new AbortController();
        rolesRequest = request;
        stores.beginServerRolesLoad(serverId);
        api.listServerRoles(serverId, request.signal).then(
          (roles) => {
            if (!request.signal.aborted) stores.setServerRoles(serverId, roles.map(stores.mapRole));
          },
          (error: unknown) => {
            if (!isAbort(error, request.signal)) log.warn("listServerRoles failed", { server_id: serverId, error });
          },
        );
      },
    ),
  );

  // Members of the active server; the first default server uses the ready payload's.
  unsubscribes.push(
    stores.serversStore.subscribeSelector(
      (s) => s.activeServerId,
      (serverId) => {
        membersRequest?.abort();
        membersRequest = null;
        if (serverId === null) return;
        const firstLoad = !membersFirstLoadDone;
        membersFirstLoadDone = true;
        if (firstLoad && serverId === stores.DEFAULT_SERVER_ID && !stores.serversStore.getState().loading) return;
        const request = new AbortController();
        membersRequest = request;
        api.listServerMembers(serverId, request.signal).then(
          (list) => {
            if (!request.signal.aborted) stores.setMembers(list);
          },
          (error: unknown) => {
            if (!isAbort(error, request.signal)) log.warn("listServerMembers failed", { server_id: serverId, error });
          },
        );
      },
    ),
  );

  // Channels whenever the set of servers changes.
  unsubscribes.push(
    stores.serversStore.subscribeSelector(
      (s) =>
        s.servers
          .map((x) => x.id)
          .sort((a, b) => a - b)
          .join(","),
      (key) => {
        if (key === lastServerKey) return;
        lastServerKey = key;
        if (key === "") return;
        channelsRequest?.abort();
        const request = new AbortController();
        channelsRequest = request;
        api.listChannels(request.signal).then(
          (list) => {
            if (!request.signal.aborted) stores.setChannels(list);
          },
          (error: unknown) => {
            if (!isAbort(error, request.signal)) log.warn("listChannels failed", { error });
          },
        );
      },
    ),
  );

  return () => {
    serversRequest.abort();
    rolesRequest?.abort();
    membersRequest?.abort();
    channelsRequest?.abort();
    stores.resetServers();
    stores.resetServerRoles();
    for (const unsubscribe of unsubscribes) unsubscribe();
  };
}
