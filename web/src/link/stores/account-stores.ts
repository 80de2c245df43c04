// Everything the stores hold for one account on one host, cleared when the
// session ends: a detach keeps nothing of it for whoever signs in next. Each
// row is one piece of the account's state with its way back to the start; the
// UI store's settings, theme and transient error are the installation's and
// stay (the error is the sign-out's reason, shown by the next connect page).
import { EntryMap } from "./entry-map";
import { channelsStore } from "./channels";
import { dmListStore } from "./dm-list";
import { setGlobalRoles } from "./global-roles";
import { setMembers } from "./members";
import { initialMessagesState, messagesStore } from "./messages";
import { resetServerRoles } from "./server-roles";
import { resetServers } from "./servers";
import { forgetCollapsedCategories, setMemberListVisible, uiStore } from "./ui";
import { resetVoiceStore } from "./voice";

export const ACCOUNT_STATE: readonly { what: string; reset: () => void }[] = [
  { what: "messages", reset: () => messagesStore.setState(() => initialMessagesState()) },
  {
    what: "channels",
    reset: () => channelsStore.setState(() => ({ channels: EntryMap.from(), activeChannelId: null, listed: false })),
  },
  { what: "direct conversations", reset: () => dmListStore.setState(() => ({ channels: [] })) },
  { what: "members and typing", reset: () => setMembers([]) },
  { what: "global roles", reset: () => setGlobalRoles([]) },
  { what: "servers", reset: resetServers },
  { what: "server roles", reset: resetServerRoles },
  { what: "voice", reset: resetVoiceStore },
  { what: "collapsed categories", reset: forgetCollapsedCategories },
  { what: "member list shown or hidden", reset: () => setMemberListVisible(true) },
  {
    what: "sidebar mode and open conversation",
    reset: () =>
      uiStore.setState((s) =>
        s.sidebarMode === "channels" && s.activeDmUserId === null
          ? s
          : { ...s, sidebarMode: "channels", activeDmUserId: null },
      ),
  },
];

export function resetAccountStores(): void {
  for (const row of ACCOUNT_STATE) row.reset();
}
