// Everything the stores hold for one account on one host, cleared when the
// session ends: a detach keeps nothing of it for whoever signs in next.
import { EntryMap } from "./entry-map";
import { channelsStore } from "./channels";
import { dmListStore } from "./dm-list";
import { setGlobalRoles } from "./global-roles";
import { setMembers } from "./members";
import { initialMessagesState, messagesStore } from "./messages";
import { resetServerRoles } from "./server-roles";
import { resetServers } from "./servers";
import { forgetCollapsedCategories, uiStore } from "./ui";
import { resetVoiceStore } from "./voice";

export function resetAccountStores(): void {
  messagesStore.setState(() => initialMessagesState());
  channelsStore.setState(() => ({ channels: EntryMap.from(), activeChannelId: null, listed: false }));
  dmListStore.setState(() => ({ channels: [] }));
  setMembers([]);
  setGlobalRoles([]);
  resetServers();
  resetServerRoles();
  resetVoiceStore();
  forgetCollapsedCategories();
  uiStore.setState((s) =>
    s.sidebarMode === "channels" && s.activeDmUserId === null
      ? s
      : { ...s, sidebarMode: "channels", activeDmUserId: null },
  );
}
