// Applies every server frame to the client-side stores and the message cache, and
// loads over REST what the frames leave out: the server list, and the roles,
// members and channels of whatever is active. The handlers live by concern in
// dispatch/.
import { holdNotificationsForBurst } from "../base/store";
import type { ApiClient } from "./api-client";
import * as stores from "./stores";
import { channelHandlers } from "./dispatch/channels";
import type { DispatchContext, DispatchedType, DispatcherHooks, FrameHandlers, FrameSource } from "./dispatch/context";
import { memberHandlers } from "./dispatch/members";
import { messageHandlers } from "./dispatch/messages";
import { attachServerLoads } from "./dispatch/server-loads";
import { sessionHandlers } from "./dispatch/session";
import { voiceHandlers } from "./dispatch/voice";

export type { DispatcherHooks, FrameSource } from "./dispatch/context";
export { toDmChannel } from "./dispatch/members";
export { VOICE_CORRECTION_INTERVAL_MS } from "./dispatch/voice";

export function attachDispatcher(ws: FrameSource, api: ApiClient, hooks: Partial<DispatcherHooks> = {}): () => void {
  const serversRequest = new AbortController();
  const context: DispatchContext = {
    ws,
    hooks,
    signOut() {
      hooks.leaveVoice?.();
      stores.clearAuth();
    },
  };
  const handlers: FrameHandlers = {
    ...sessionHandlers(context, api, serversRequest),
    ...messageHandlers(context),
    ...memberHandlers(),
    ...channelHandlers(),
    ...voiceHandlers(context),
  };

  // Frames come one task after another: the stores tell their subscribers once per burst.
  const subscribe = <K extends DispatchedType>(type: K): (() => void) => {
    const handler = handlers[type];
    return ws.on(type, (payload, id) => {
      holdNotificationsForBurst();
      handler(payload, id);
    });
  };
  const unsubscribes = (Object.keys(handlers) as DispatchedType[]).map(subscribe);
  const stopLoads = attachServerLoads(api);

  return () => {
    serversRequest.abort();
    stopLoads();
    stores.resetServers();
    stores.resetServerRoles();
    for (const unsubscribe of unsubscribes) unsubscribe();
  };
}
