// What the member list is handed: the actions its rows offer.
import type { Member } from "../../link/stores/members";

export interface MemberListOptions {
  onSendDm?: (userId: number) => void;
  /** Opens moderation for a member at the pointer; absent, a right click does nothing. */
  onModerate?: (member: Member, x: number, y: number, signal: AbortSignal) => void;
}
