// Frames about people: members of the server, their presence, and the direct
// conversations with them.
import { createLogger } from "../../base/logger";
import { WS_TYPES, type WireDmChannel } from "../protocol";
import * as stores from "../stores";
import type { HandlerGroup } from "./context";

const log = createLogger("dispatcher");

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

type MemberFrame =
  | typeof WS_TYPES.DM_CHANNEL_OPEN
  | typeof WS_TYPES.DM_CHANNEL_CLOSE
  | typeof WS_TYPES.PRESENCE
  | typeof WS_TYPES.MEMBER_JOIN
  | typeof WS_TYPES.MEMBER_LEAVE
  | typeof WS_TYPES.MEMBER_BAN
  | typeof WS_TYPES.MEMBER_UNBAN
  | typeof WS_TYPES.MEMBER_UPDATE;

export function memberHandlers(): HandlerGroup<MemberFrame> {
  return {
    [WS_TYPES.DM_CHANNEL_OPEN](p) {
      log.info("DM channel opened", { channelId: p.channel_id });
      stores.upsertDmChannel(toDmChannel(p));
    },

    [WS_TYPES.DM_CHANNEL_CLOSE](p) {
      log.info("DM channel closed", { channelId: p.channel_id });
      stores.removeDmChannel(p.channel_id);
    },

    [WS_TYPES.PRESENCE](p) {
      stores.setMemberStatus(p.user_id, p.status);
      stores.setDmRecipientStatus(p.user_id, p.status);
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
  };
}
