// The active server's header over the sidebar: name, icon and online count,
// the server-settings trigger, the Invite button, and the server quick switch
// that the user bar opens.
import type { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import { PRESENCE_SPACING_MS, spacedUpdater, type View } from "../../base/view";
import { createInvitesController } from "../../chat";
import type { ApiClient } from "../../link/api-client";
import { authStore, ownUserId } from "../../link/stores/auth";
import { membersStore } from "../../link/stores/members";
import { DEFAULT_SERVER_ID, hasNoServers, serversStore, type Server } from "../../link/stores/servers";
import { translate } from "../../presentation/i18n";
import { createProfilesStore, createProfileStorage } from "../../accounts";
import { isGlobalAdministrator } from "../moderation/permissions";
import { serverInitials } from "../servers/server-icons";
import { serverDisplayName } from "../servers/server-rail";
import { createServerSettingsOverlay } from "../servers/server-settings";
import { createQuickSwitchOverlay } from "../servers/server-switch";

export interface SidebarHeaderOptions {
  api: ApiClient;
  scope: CleanupScope;
  /** Where the invites panel opens; null once the page is gone. */
  getRoot: () => HTMLElement | null;
  /** Leaves this connection keeping its credential; with a host, signs in there. */
  switchServer?: (host?: string) => void;
  /** The saved profiles as {name, host}; the native settings store by default. */
  loadProfiles?: () => Promise<{ name: string; host: string }[]>;
}

export interface SidebarHeader {
  element: HTMLElement;
  /** Starts painting from the stores; call once the header is in the page. */
  start(): void;
  /** Opens the server quick switch, when switching is offered. */
  openQuickSwitch(): void;
}

async function loadSavedProfiles(): Promise<{ name: string; host: string }[]> {
  const store = createProfilesStore(createProfileStorage());
  await store.loadProfiles();
  return store.getAll().map((p) => ({ name: p.name, host: p.host }));
}

const activeServer = (): Server | undefined => {
  const { servers, activeServerId } = serversStore.getState();
  return servers.find((s) => s.id === activeServerId);
};

/** The owner of the listed active server, or a global administrator. */
const mayManageActive = (): boolean => {
  const server = activeServer();
  return (server !== undefined && server.ownerUserId === ownUserId()) || isGlobalAdministrator();
};

export function createSidebarHeader(o: SidebarHeaderOptions): SidebarHeader {
  const { api, scope, switchServer } = o;
  const element = createEl("div", { class: "unified-sidebar-header" });
  const trigger = createEl("div", {
    class: "unified-sidebar-server-trigger",
    "data-testid": "server-settings-trigger",
    role: "button",
  });
  const icon = createEl("div", { class: "server-icon-sm" });
  const name = createEl("div", { class: "server-name", dir: "auto" });
  const online = createEl("div", { class: "server-online", "data-testid": "server-online" });
  const titleBox = createEl("div", { class: "server-title" });
  titleBox.append(name, online);
  trigger.append(icon, titleBox);
  const invite = createEl(
    "button",
    {
      class: "sidebar-invite-btn",
      type: "button",
      title: translate("channel_sidebar.invite_title"),
      "data-testid": "invite-btn",
    },
    translate("channel_sidebar.invite"),
  );
  element.append(trigger, invite);

  const serverSettings = scope.slot<View>();
  const quickSwitch = scope.slot<View>();
  const invites = createInvitesController({
    api,
    getRoot: o.getRoot,
    getActiveServerId: () => serversStore.getState().activeServerId,
  });
  scope.addCleanup(invites.cleanup);

  const paintTitle = (): void => {
    const active = activeServer();
    const service = authStore.getState().serverName;
    const text =
      (!active || active.id === DEFAULT_SERVER_ID ? service : serverDisplayName(active, service)) || "Server";
    setText(name, text);
    setText(icon, serverInitials(text));
  };
  const paintOnline = (): void =>
    setText(online, translate("connect.servers.online_count", { n: membersStore.getState().onlineCount }));
  // In no server, nobody is there to count or to invite.
  const paintServerless = (): void => {
    const none = serversStore.getState().activeServerId === null && hasNoServers(serversStore.getState());
    invite.hidden = none;
    online.hidden = none;
  };
  const paintTrigger = (): void => {
    const enabled = mayManageActive();
    trigger.style.cursor = enabled ? "pointer" : "";
    if (enabled) trigger.title = translate("channel_sidebar.server_settings_title");
    else trigger.removeAttribute("title");
    trigger.setAttribute("aria-disabled", String(!enabled));
    // A Tab stop only while it opens something.
    trigger.tabIndex = enabled ? 0 : -1;
  };

  scope.onEvent(trigger, "click", () => {
    const server = activeServer();
    if (serverSettings.value || !server || !mayManageActive()) return;
    const overlay: View = createServerSettingsOverlay({ api, server, onClose: () => serverSettings.clear() });
    serverSettings.set(overlay).mount(document.body);
  });
  scope.onEvent(invite, "click", () => void invites.open());

  let profiles: Promise<{ name: string; host: string }[]> | null = null;
  const openQuickSwitch = (): void => {
    if (!switchServer) return;
    profiles ??= (o.loadProfiles ?? loadSavedProfiles)().catch(() => []);
    void profiles.then((list) => {
      if (quickSwitch.value || scope.isDestroyed || !element.isConnected) return;
      const leave = (host?: string): void => {
        quickSwitch.clear();
        switchServer(host);
      };
      const overlay = createQuickSwitchOverlay({
        profiles: list,
        currentHost: api.getConfig().host,
        onSwitch: (host) => leave(host),
        onAddServer: () => leave(),
        onClose: () => quickSwitch.clear(),
      });
      quickSwitch.set(overlay).mount(document.body);
    });
  };

  return {
    element,
    openQuickSwitch,
    start() {
      paintTitle();
      paintOnline();
      paintTrigger();
      paintServerless();
      scope.onStoreChange(serversStore, (s) => s, paintTitle);
      scope.onStoreChange(serversStore, (s) => s, paintServerless);
      scope.onStoreChange(serversStore, (s) => s, paintTrigger);
      scope.onStoreChange(authStore, (s) => s.user, paintTrigger);
      scope.onStoreChange(authStore, (s) => s.serverName, paintTitle);
      // Presence comes in bursts on a large server: the count follows the member list's pace.
      scope.onStoreChange(
        membersStore,
        (s) => s.onlineCount,
        spacedUpdater(scope, paintOnline, PRESENCE_SPACING_MS).soon,
      );
    },
  };
}
