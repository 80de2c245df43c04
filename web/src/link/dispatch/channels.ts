// Channel frames: channels created, changed and deleted, with the way out of a
// deleted channel the user was looking at.
import { createLogger } from "../../base/logger";
import { WS_TYPES } from "../protocol";
import * as stores from "../stores";
import type { HandlerGroup } from "./context";

const log = createLogger("dispatcher");

type ChannelFrame = typeof WS_TYPES.CHANNEL_CREATE | typeof WS_TYPES.CHANNEL_UPDATE | typeof WS_TYPES.CHANNEL_DELETE;

export function channelHandlers(): HandlerGroup<ChannelFrame> {
  return {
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
  };
}
