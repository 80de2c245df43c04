// Frames that start and end the signed-in state: authentication, the ready
// payload, being put out, and the service's own errors and restarts.
import { createLogger } from "../../base/logger";
import type { ApiClient } from "../api-client";
import * as cache from "../message-cache";
import { bindAccount, currentSession } from "../session-scope";
import { WS_ERROR_CODES, WS_TYPES, type ReadyPayload } from "../protocol";
import * as stores from "../stores";
import * as messages from "../stores/messages";
import { isAbort, type DispatchContext, type HandlerGroup } from "./context";
import { toDmChannel } from "./members";

const log = createLogger("dispatcher");

type SessionFrame =
  | typeof WS_TYPES.AUTH_OK
  | typeof WS_TYPES.AUTH_ERROR
  | typeof WS_TYPES.FORCE_DISCONNECT
  | typeof WS_TYPES.READY
  | typeof WS_TYPES.SERVER_RESTART
  | typeof WS_TYPES.ERROR;

/** Loads the server list after authentication; `request` ends with the dispatcher. */
function loadServers(api: ApiClient, request: AbortController): void {
  stores.setServersLoading(true);
  api.listServers(request.signal).then(
    (list) => {
      if (!request.signal.aborted) stores.setServers(list.map(stores.mapServer));
    },
    (error: unknown) => {
      if (isAbort(error, request.signal)) return;
      log.warn("listServers failed; serversStore stays empty", { error });
      stores.setServersLoading(false);
    },
  );
}

function applyReady(ws: DispatchContext["ws"], p: ReadyPayload): void {
  const channels = p.channels ?? [];
  const voiceStates = p.voice_states ?? [];
  const dmChannels = p.dm_channels ?? [];
  stores.setChannels(channels);
  stores.setGlobalRoles(p.roles ?? []);
  stores.setMembers(p.members ?? []);
  stores.setVoiceStates(voiceStates);
  for (const c of channels) {
    const lastRead = c.last_read_message_id ?? 0;
    if (c.type !== "text" || lastRead <= 0) continue;
    void cache.setLastRead(c.id, lastRead);
    // The window keeps what follows it while the channel is not open.
    messages.setReadAt(c.id, lastRead);
  }
  if (stores.channelsStore.getState().activeChannelId === null && channels.length > 0) {
    const firstText = channels.find((c) => c.type === "text");
    if (firstText) stores.setActiveChannel(firstText.id);
  }
  // The list as the service has it, an empty one too: nothing of an earlier one stays.
  stores.setDmChannels(dmChannels.map(toDmChannel));
  log.info("Ready payload applied", {
    channels: channels.length,
    channelIds: channels.map((c) => `${c.id}:${c.name}:${c.type}`),
    members: (p.members ?? []).length,
    voiceStates: voiceStates.length,
    dmChannels: dmChannels.length,
  });
  const current = stores.voiceStore.getState().currentChannelId;
  const me = stores.ownUserId();
  if (current !== null && !voiceStates.some((v) => v.channel_id === current && v.user_id === me)) {
    log.info("Reconnect: re-registering voice presence", { channelId: current });
    ws.send({ type: "voice_join", payload: { channel_id: current } });
  }
}

export function sessionHandlers(
  { ws, signOut }: DispatchContext,
  api: ApiClient,
  serversRequest: AbortController,
): HandlerGroup<SessionFrame> {
  return {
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
      if (p.user) bindAccount(p.user.id);
      stores.setAuthenticated(stores.authStore.getState().token ?? "", p.user, p.server_name ?? null, p.motd ?? null);
      // The cache of this host's user: the same id on another host is someone else.
      const host = currentSession()?.host;
      if (p.user && host) void cache.openMessageCache(p.user.id, host);
      loadServers(api, serversRequest);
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
      applyReady(ws, p);
    },

    [WS_TYPES.SERVER_RESTART](p) {
      log.warn("Server restarting", { reason: p.reason, delaySeconds: p.delay_seconds });
      stores.setTransientError(`Server is restarting: ${p.reason || "maintenance"}`);
    },

    [WS_TYPES.ERROR](p) {
      log.error("Server error", { code: p.code, message: p.message });
      switch (p.code) {
        case WS_ERROR_CODES.BANNED:
          stores.setTransientError(p.message || "You have been banned");
          signOut();
          break;
        case WS_ERROR_CODES.RATE_LIMITED:
        case WS_ERROR_CODES.FORBIDDEN:
          stores.setTransientError(p.message || "Server error");
          break;
        case WS_ERROR_CODES.VOICE_ERROR:
          stores.setTransientError(p.message || "Voice error");
          break;
      }
    },
  };
}
