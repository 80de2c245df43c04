// What the channel list's create, edit, delete and reorder ask of the service:
// one channel modal at a time, the REST call behind it, toasts on failure.
import { createLogger } from "../../base/logger";
import { showToast } from "../../base/toast";
import { channelsStore, type Channel } from "../../link/stores/channels";
import { serversStore } from "../../link/stores/servers";
import type { ChannelListOptions } from "./channel-list";
import {
  createCreateChannelModal,
  createDeleteChannelModal,
  createEditChannelModal,
  type ChannelModal,
} from "./channel-modals";
import type { PositionChange } from "./reorder";
import { errorText } from "../../base/error-text";

const log = createLogger("channel-flows");

export interface ChannelFlowsApi {
  createServerChannel(
    serverId: number,
    values: { name: string; type: string; category?: string | null },
  ): Promise<unknown>;
  updateServerChannel(
    serverId: number,
    channelId: number,
    changes: { name?: string; audio_bitrate?: number; position?: number },
  ): Promise<unknown>;
  deleteServerChannel(serverId: number, channelId: number): Promise<unknown>;
}

export type ChannelFlows = Required<
  Pick<ChannelListOptions, "onCreateChannel" | "onEditChannel" | "onDeleteChannel" | "onReorderChannel">
> & { destroy(): void };

/** The channel's own server, else the active one. */
function serverOf(channelId: number): number | null {
  return channelsStore.getState().channels.get(channelId)?.serverId ?? serversStore.getState().activeServerId;
}

export function createChannelFlows(api: ChannelFlowsApi): ChannelFlows {
  let modal: ChannelModal | null = null;
  const close = (): void => {
    modal?.destroy();
    modal = null;
  };
  const open = (make: () => ChannelModal): void => {
    if (modal) return;
    modal = make();
    modal.mount(document.body);
  };
  // The toast says it; the modal shows it too and lets the user try again.
  const attempt = async (call: () => Promise<unknown>, fallback: string): Promise<void> => {
    try {
      await call();
    } catch (e) {
      showToast(errorText(e, fallback), "error");
      throw e;
    }
    close();
  };
  const resolved = (channel: Channel): number | null => {
    const serverId = serverOf(channel.id);
    if (serverId === null) showToast("Could not resolve channel server", "error");
    return serverId;
  };

  return {
    onCreateChannel(category) {
      const serverId = serversStore.getState().activeServerId;
      if (serverId === null) {
        showToast("Switch to a server first", "error");
        return;
      }
      open(() =>
        createCreateChannelModal({
          category,
          onClose: close,
          onCreate: (values) => attempt(() => api.createServerChannel(serverId, values), "Failed to create channel"),
        }),
      );
    },
    onEditChannel(channel) {
      const serverId = resolved(channel);
      if (serverId === null) return;
      open(() =>
        createEditChannelModal({
          channelId: channel.id,
          channelName: channel.name,
          channelType: channel.type,
          audioBitrate: channel.audio_bitrate ?? 0,
          onClose: close,
          onSave: (changes) =>
            attempt(() => api.updateServerChannel(serverId, channel.id, changes), "Failed to update channel"),
        }),
      );
    },
    onDeleteChannel(channel) {
      const serverId = resolved(channel);
      if (serverId === null) return;
      open(() =>
        createDeleteChannelModal({
          channelId: channel.id,
          channelName: channel.name,
          onClose: close,
          onConfirm: () => attempt(() => api.deleteServerChannel(serverId, channel.id), "Failed to delete channel"),
        }),
      );
    },
    // Every move is answered; a refusal is shown, and the list puts back only the
    // refused moves, since the service keeps the ones it took.
    async onReorderChannel(changes: PositionChange[]) {
      const results = await Promise.allSettled(
        changes.map((change) => {
          const serverId = serverOf(change.channelId);
          return serverId === null
            ? Promise.resolve()
            : api.updateServerChannel(serverId, change.channelId, { position: change.newPosition });
        }),
      );
      const refused = changes.filter((_, i) => results[i].status === "rejected");
      const first = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
      if (first) {
        log.warn("Channel reorder refused", { refused: refused.length, of: changes.length, error: first.reason });
        showToast(errorText(first.reason, "Failed to reorder channels"), "error");
      }
      return refused;
    },
    destroy: close,
  };
}
