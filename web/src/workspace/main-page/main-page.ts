// The signed-in workspace: server rail, sidebar, chat area and member panel,
// the toast host and the reconnect banner. Service data lives in the stores;
// this page mounts the views and wires them to the stores and the clients.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { createLogger } from "../../base/logger";
import { clearToastHandler, setToastHandler, showToast } from "../../base/toast";
import { safeMount, type View } from "../../base/view";
import { createLanguageSeats } from "../../presentation/i18n-views";
import { createQuickSwitcherController, setAttachmentHost } from "../../chat";
import { getKeybind, type HotkeyHandlers } from "../../controls";
import type { ApiClient } from "../../link/api-client";
import { setMembers } from "../../link/stores/members";
import { DEFAULT_SERVER_ID, hasNoServers, serversStore } from "../../link/stores/servers";
import { loadCollapsedCategories, uiStore } from "../../link/stores/ui";
import type { WsClient } from "../../link/ws-client";
import { createUpdateNotifier, type UpdateNotifier } from "../../updates";
import { createAccountActions } from "../account/account-actions";
import { chooseStatus, isPresenceStatus } from "../account/account-pane-model";
import { listen } from "../../shell/core";
import { createUserBar } from "../account/user-bar";
import { createReconnectBanner } from "../chrome/reconnect-banner";
import { createToastHost } from "../chrome/toasts";
import { createMemberList } from "../members/member-list";
import { openMemberModerationMenu } from "../moderation/moderation";
import { createServerRail } from "../servers/server-rail";
import type { KeyControls } from "../settings/key-controls";
import { createSettingsOverlay } from "../settings/settings-overlay";
import type { VoiceSettings } from "../settings/voice-audio/pane";
import { createChannelFlows } from "../sidebar/channel-flows";
import { createChannelList } from "../sidebar/channel-list";
import { createDirectMessages } from "../sidebar/direct-messages";
import { createSidebarContent } from "../sidebar/sidebar-modes";
import { createChatArea, type ChannelSlot } from "./chat-area";
import { createServerActions } from "./server-actions";
import { handleShortcut, mainPageShortcuts } from "./shortcuts";
import { shortcutsBlocked } from "../../presentation/overlay";
import { createSidebarHeader, type SidebarHeader } from "./sidebar-header";
import { createVideoWiring, type MainPageVideo } from "./video-wiring";

export { channelDisplayName, type ChannelSlot, type ChatSlots } from "./chat-area";

const log = createLogger("main-page");

/** Push-to-talk, the keybinds with the global hotkeys, and what they toggle. */
export interface MainPageKeys {
  controls: KeyControls;
  voice: VoiceSettings;
  toggles: HotkeyHandlers;
}

/** What the page uses of the voice feature; main.ts hands it in. */
export interface MainPageVoice {
  setWsClient(ws: WsClient | null): void;
  setServerHost(host: string | null): void;
  setOnError(callback: ((text: string) => void) | null): void;
  cleanupAll(): void;
  joinHandlers(ws: WsClient): { onVoiceJoin(channelId: number): void; onVoiceLeave(): void };
  /** The voice widget shown over the user bar while in a voice channel. */
  createWidget?(ws: WsClient): View;
  /** The session's debug snapshot, shown in the Logs tab of the settings. */
  debugInfo?(): unknown;
}

export interface MainPageOptions {
  ws: WsClient;
  api: ApiClient;
  /** Leaves this connection keeping its saved credential; with a host, signs in there. */
  switchServer?: (host?: string) => void;
  channelSlot?: ChannelSlot;
  keys?: MainPageKeys;
  voice?: MainPageVoice;
  /** The update banner for the service's HTTPS address; tests hand in their own. */
  createUpdateBanner?: (serverUrl: string) => UpdateNotifier;
  /** The voice session's video tracks and per-user audio; without them no grid is shown. */
  video?: MainPageVideo;
}

/** A scope whose failures are logged under `label`: each step goes on past a throwing one. */
const labelled = (label: string): CleanupScope => new CleanupScope((e) => log.error(label, e));

/** The reconnect banner, the members of a non-default server after `ready`, and the update banner. */
function wireConnection(
  o: MainPageOptions,
  scope: CleanupScope,
  root: HTMLElement,
  host: string,
  createUpdateBanner: (serverUrl: string) => UpdateNotifier,
): void {
  const { ws, api } = o;
  const banner = createReconnectBanner();
  root.appendChild(banner.element);
  scope.addCleanup(
    ws.onStateChange((state) => {
      try {
        if (state === "reconnecting") banner.showReconnecting();
        else if (state === "connected") banner.hide();
      } catch (e) {
        log.error("State change handler error", e);
      }
    }),
  );
  scope.addCleanup(
    ws.on("server_restart", (payload) => {
      try {
        banner.showRestart(payload.delay_seconds ?? 0);
      } catch (e) {
        log.error("Server restart handler error", e);
      }
    }),
  );
  // `ready` carries the default server's members: another active server's are fetched again.
  scope.addCleanup(
    ws.on("ready", () => {
      const serverId = serversStore.getState().activeServerId;
      if (serverId === null || serverId === DEFAULT_SERVER_ID) return;
      api.listServerMembers(serverId, scope.signal).then(
        (list) => {
          if (serversStore.getState().activeServerId === serverId) setMembers(list);
        },
        (e: unknown) => {
          if (!scope.isDestroyed) log.warn("listServerMembers after ready failed", { server_id: serverId, error: e });
        },
      );
    }),
  );
  scope.addCleanup(() => banner.destroy());
  if (!host) return;
  // The update banner goes first in the root, above the reconnect banner.
  const updates = createUpdateBanner(`https://${host}`);
  updates.mount(root);
  scope.addChild(updates);
  scope.addCleanup(
    ws.on("client_update_available", () => {
      try {
        updates.recheck();
      } catch (e) {
        log.error("client_update_available handler error", e);
      }
    }),
  );
}

/** The sidebar: header, channel list or conversations, voice widget and user bar. */
function createSidebar(o: MainPageOptions, getRoot: () => HTMLElement | null) {
  const { ws, api, voice } = o;
  const voiceJoin = voice?.joinHandlers(ws);
  const directMessages = createDirectMessages(api);
  const sendDm = (userId: number): void => void directMessages.start(userId);
  let shown: SidebarHeader | null = null;
  // A view of its own, so that a new language builds it again; the user bar opens
  // the quick switch of the header shown.
  const header = (): View => {
    const scope = new CleanupScope();
    const built = createSidebarHeader({ api, scope, getRoot, switchServer: o.switchServer });
    shown = built;
    return {
      mount(container) {
        container.appendChild(built.element);
        built.start();
      },
      destroy() {
        scope.destroy();
        built.element.remove();
      },
    };
  };
  const openQuickSwitch = (): void => shown?.openQuickSwitch();
  const element = createEl("div", { class: "unified-sidebar", "data-testid": "unified-sidebar" });
  const body = createEl("div", { class: "unified-sidebar-body" });
  return { element, body, header, openQuickSwitch, voiceJoin, sendDm, directMessages };
}

/** The member panel beside the chat: hidden by its toggle, in direct messages and outside any server. */
function createMemberPanel(api: MainPageOptions["api"], sendDm: (userId: number) => void, root: HTMLElement) {
  const element = createEl("aside", { class: "right-member-panel", "data-testid": "right-member-panel" });
  const list = (): View =>
    createMemberList({
      onModerate: (member, x, y, signal) => openMemberModerationMenu(api, member, x, y, signal),
      onSendDm: sendDm,
    });
  const paint = (): void => {
    const { memberListVisible, sidebarMode } = uiStore.getState();
    // In no server there are no members to list.
    const serverless = serversStore.getState().activeServerId === null && hasNoServers(serversStore.getState());
    element.style.display = !memberListVisible || sidebarMode === "dms" || serverless ? "none" : "";
    root.classList.toggle("member-list-absent", sidebarMode === "dms");
  };
  const follow = (scope: CleanupScope): void => {
    paint();
    scope.onStoreChange(uiStore, (s) => [s.memberListVisible, s.sidebarMode], paint);
    scope.onStoreChange(serversStore, (s) => [s.activeServerId, hasNoServers(s)], paint);
  };
  return { element, list, follow };
}

export function createMainPage(options: MainPageOptions): View {
  const { ws, api, channelSlot, keys, voice } = options;
  const host = api.getConfig().host;
  if (host) setAttachmentHost(host);

  // Destroyed in this order: the teardown steps, the views (newest first), then
  // the subscriptions; each failure is logged and the rest go on.
  const scope = labelled("Unsubscribe error");
  const views = scope.addChild(labelled("Child destroy error"));
  const root = createEl("div", { class: "main-page", "data-testid": "main-page" });
  Object.assign(root.style, { display: "flex", flexDirection: "column", height: "100vh", width: "100%" });
  const getRoot = (): HTMLElement | null => (root.isConnected ? root : null);

  const serverActions = createServerActions(api, views);
  const sidebar = createSidebar(options, getRoot);
  const chat = createChatArea(channelSlot, serverActions);
  const video = createVideoWiring({
    scope: views,
    slots: chat.slots,
    video: options.video,
    joinVoice: sidebar.voiceJoin?.onVoiceJoin,
    sendDm: sidebar.sendDm,
    moderation: api,
  });
  const channelFlows = createChannelFlows(api);
  views.addChild(channelFlows);
  const sidebarContent = (): View =>
    createSidebarContent({
      dm: sidebar.directMessages,
      createChannelList: () =>
        createChannelList({
          ...(sidebar.voiceJoin ? { onVoiceJoin: sidebar.voiceJoin.onVoiceJoin } : {}),
          onOpenText: () => video.showChat(),
          onCreateChannel: channelFlows.onCreateChannel,
          onEditChannel: channelFlows.onEditChannel,
          onDeleteChannel: channelFlows.onDeleteChannel,
          onReorderChannel: channelFlows.onReorderChannel,
          voiceUsers: video.voiceUsers,
        }),
    });
  const createWidget = voice?.createWidget;
  const userBarOptions = options.switchServer ? { onDisconnect: sidebar.openQuickSwitch } : {};
  const account = createAccountActions(api, ws, scope.signal);
  const settings = createSettingsOverlay({
    ...account,
    ...(voice?.debugInfo ? { voiceDiagnostics: voice.debugInfo } : {}),
    ...(keys ? { voice: { controls: keys.controls, settings: keys.voice } } : {}),
  });
  const members = createMemberPanel(api, sidebar.sendDm, root);

  // A voice channel chosen here is joined as the channel list joins one, through
  // the one join with its debounce and watchdog; without voice, neither joins.
  const quickSwitcher = createQuickSwitcherController(getRoot, (channelId) =>
    sidebar.voiceJoin?.onVoiceJoin(channelId),
  );
  // The voice keys stay with the native hotkeys while they watch them.
  const shortcuts = mainPageShortcuts(
    { getKeybind, coversAction: (action) => keys?.controls.hotkeys.coversAction(action) ?? false },
    { toggleQuickSwitcher: quickSwitcher.toggle, openSearch: () => channelSlot?.openSearch?.(), voice: keys?.toggles },
  );
  const mountView = (view: View, into: HTMLElement): void => {
    safeMount(view, into);
    views.addChild(view);
  };

  return {
    mount(container) {
      log.info("MainPage mounting");
      if (voice) {
        voice.setWsClient(ws);
        voice.setServerHost(host || null);
        voice.setOnError((text) => showToast(text, "error"));
      }
      wireConnection(
        options,
        scope,
        root,
        host,
        options.createUpdateBanner ?? ((url) => createUpdateNotifier({ serverUrl: url })),
      );

      // The views shown in the interface language are built again on its change;
      // the settings overlay follows the language itself.
      const seats = createLanguageSeats(views.addChild(new CleanupScope()));
      const layout = createEl("div", { class: "app", "data-testid": "app-layout" });
      seats.mount(() => createServerRail(serverActions), layout);
      layout.append(sidebar.element, chat.element, members.element);
      loadCollapsedCategories();
      seats.mount(sidebar.header, sidebar.element);
      sidebar.element.appendChild(sidebar.body);
      seats.mount(sidebarContent, sidebar.body);
      if (createWidget) seats.mount(() => createWidget(ws), sidebar.element);
      seats.mount(() => createUserBar(userBarOptions), sidebar.element);
      seats.mount(members.list, members.element);
      seats.afterRebuild(() => channelSlot?.rebuild?.());
      root.appendChild(layout);
      mountView(settings, root);

      members.follow(scope);
      video.start();

      const toasts = createToastHost();
      toasts.mount(root);
      setToastHandler(toasts);
      scope.addCleanup(() => toasts.destroy());
      scope.onEvent(document, "keydown", (e) => handleShortcut(e as KeyboardEvent, shortcuts, shortcutsBlocked));
      if (keys) {
        // After the toast host, so that a push-to-talk that cannot start is seen.
        void keys.controls.ptt.init();
        void keys.controls.hotkeys.start(keys.toggles);
        scope.addCleanup(() => void keys.controls.hotkeys.stop());
      }
      scope.addCleanup(quickSwitcher.attach());
      // The tray's Status menu is a choice in the account pane's status picker.
      scope.onListen(
        listen("status-change", (e) => {
          if (isPresenceStatus(e.payload)) chooseStatus(account, e.payload);
        }),
      );

      container.appendChild(root);
      chat.follow(scope, video.showChat);
      // The open channel goes first of the views; the teardown steps before all of them.
      views.addChild({ destroy: () => channelSlot?.unmount() });
      const teardown = scope.addChild(labelled("Teardown error"));
      teardown.addCleanup(clearToastHandler);
      if (voice) teardown.addCleanup(() => voice.cleanupAll());
      // Popups, menus and confirmations are not closed from here: each ends with the
      // view that opened it (the image box with the session).
    },
    destroy() {
      log.info("MainPage destroying");
      scope.destroy();
      root.remove();
    },
  };
}
