// The signed-in workspace: server rail, channel sidebar, chat area and member
// panel, the toast host and the reconnect banner. Service data lives in the
// stores; this page wires the views to them and to the clients.
import { CleanupScope, type Destroyable } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import { createLogger } from "../../base/logger";
import { clearToastHandler, setToastHandler, showToast } from "../../base/toast";
import { safeMount, type View } from "../../base/view";
import type { ApiClient } from "../../link/api-client";
import type { WsClient } from "../../link/ws-client";
import { authStore, ownUserId } from "../../link/stores/auth";
import { channelsStore, selectActiveChannel, type Channel } from "../../link/stores/channels";
import { dmListStore } from "../../link/stores/dm-list";
import { membersStore, setMembers } from "../../link/stores/members";
import {
  DEFAULT_SERVER_ID,
  mapServer,
  removeServer,
  serversStore,
  setActiveServer,
  upsertServer,
  type Server,
} from "../../link/stores/servers";
import { loadCollapsedCategories, setMemberListVisible, toggleMemberList, uiStore } from "../../link/stores/ui";
import { type ChatHeaderRefs, createChatHeader, createQuickSwitcherController, setAttachmentHost } from "../../chat";
import { setCurrentVoiceChannel, voiceStore } from "../../link/stores/voice";
import type { UserAudioControls, VideoKind, VideoTracks } from "../../voice";
import { translate } from "../../presentation/i18n";
import { createUpdateNotifier, type UpdateNotifier } from "../../updates";
import { showConfirmDialog } from "../chrome/confirm";
import { createReconnectBanner } from "../chrome/reconnect-banner";
import { createToastHost } from "../chrome/toasts";
import { createMemberList } from "../members/member-list";
import { showUserPopup } from "../members/user-popup";
import { showUserVolumeMenu } from "../members/volume-menu";
import { attachStreamPreview, closePreviewsOnScroll } from "../sidebar/stream-preview";
import { initModeration, openMemberModerationMenu, resetModeration } from "../moderation/moderation";
import { handleShortcut, mainPageShortcuts } from "./shortcuts";
import { getKeybind, type HotkeyHandlers } from "../../controls";
import type { KeyControls } from "../settings/key-controls";
import type { VoiceSettings } from "../settings/voice-audio";
import { createServerRail, serverDisplayName } from "../servers/server-rail";
import { serverInitials } from "../servers/server-icons";
import { createChannelList } from "../sidebar/channel-list";
import { createChannelFlows } from "../sidebar/channel-flows";
import { createDirectMessages } from "../sidebar/direct-messages";
import { createSidebarContent } from "../sidebar/sidebar-modes";
import { createSettingsOverlay } from "../settings/settings-overlay";
import { createAccountActions } from "../account/account-actions";
import { createUserBar } from "../account/user-bar";
import {
  createCreateServerModal,
  createEditServerModal,
  createJoinServerModal,
  createTransferOwnershipModal,
  type TransferCandidate,
  type ServerModal,
} from "../servers/server-modals";
import { createServerBrowser } from "../servers/server-browser";
import { createServerSettingsOverlay } from "../servers/server-settings";
import { createQuickSwitchOverlay } from "../servers/server-switch";
import { isGlobalAdministrator } from "../moderation/permissions";
import { createProfilesStore, createProfileStorage } from "../../accounts";
import { createVideoGrid } from "../video/grid";
import { createVideoStage, type VideoStage } from "../video/stage";
import { errorText } from "../../base/error-text";

const log = createLogger("main-page");

/** The four slots of the chat area a channel view fills. */
export interface ChatSlots {
  messagesSlot: HTMLElement;
  typingSlot: HTMLElement;
  inputSlot: HTMLElement;
  videoGridSlot: HTMLElement;
}

/** The channel view the chat area shows; the messages feature supplies it. */
export interface ChannelSlot {
  /** Shows the channel; a channel already shown is replaced. */
  mount(channel: { id: number; name: string; type: string }, slots: ChatSlots, header?: ChatHeaderRefs): void;
  unmount(): void;
  /** The shown channel got a new name. */
  rename?(channelId: number, name: string): void;
  togglePins?(): void;
  openSearch?(): void;
}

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
  video?: { tracks: VideoTracks; audio?: UserAudioControls; joinVoice?: (channelId: number) => void };
}

/** The saved server profiles, as {name, host}. */
async function loadSavedProfiles(): Promise<{ name: string; host: string }[]> {
  const store = createProfilesStore(createProfileStorage());
  await store.loadProfiles();
  return store.getAll().map((p) => ({ name: p.name, host: p.host }));
}

export function channelDisplayName(channel: Channel): string {
  if (channel.type === "dm" && channel.name === "") {
    const dm = dmListStore.getState().channels.find((d) => d.channelId === channel.id);
    if (dm) return dm.recipient.username;
  }
  return channel.name;
}

export function createMainPage({
  ws,
  api,
  channelSlot,
  switchServer,
  keys,
  voice,
  video,
  createUpdateBanner = (serverUrl) => createUpdateNotifier({ serverUrl }),
}: MainPageOptions): View {
  const host = api.getConfig().host;
  if (host) setAttachmentHost(host);

  const scope = new CleanupScope((e) => log.error("Unsubscribe error", e));
  const root = createEl("div", { class: "main-page", "data-testid": "main-page" });
  Object.assign(root.style, { display: "flex", flexDirection: "column", height: "100vh", width: "100%" });
  const banner = createReconnectBanner();
  const toasts = createToastHost();
  let modal: ServerModal | null = null;
  const children: Destroyable[] = [];

  function openModal(make: (close: () => void) => ServerModal): void {
    if (modal) return;
    const close = (): void => {
      modal?.destroy();
      modal = null;
    };
    modal = make(close);
    modal.mount(document.body);
  }
  scope.addCleanup(() => {
    modal?.destroy();
    modal = null;
  });

  const rail = createServerRail({
    onCreateServer: () =>
      openModal((close) =>
        createCreateServerModal({
          onClose: close,
          async onCreate(values) {
            const server = mapServer(await api.createServer(values));
            upsertServer(server);
            setActiveServer(server.id);
            close();
            showToast(`Created server “${server.name}”`, "success");
          },
        }),
      ),
    onJoinServer: () =>
      openModal((close) =>
        createJoinServerModal({
          onClose: close,
          async onConfirm(code) {
            const answer = (await api.redeemInvite(code)) as Record<string, unknown>;
            if (answer.server && typeof answer.server === "object") {
              const server = mapServer(answer.server as Record<string, unknown>);
              upsertServer(server);
              setActiveServer(server.id);
              showToast(`Joined “${server.name}”`, "success");
            } else {
              setActiveServer(Number(answer.server_id));
              showToast("Joined server", "success");
            }
            close();
          },
        }),
      ),
    onBrowseServers: () =>
      openModal((close) =>
        createServerBrowser({ api, onClose: close, onToast: (text, level) => showToast(text, level) }),
      ),
    onEditServer: (server) =>
      openModal((close) =>
        createEditServerModal({
          server,
          onClose: close,
          async onSave(changes) {
            upsertServer(mapServer(await api.updateServer(server.id, changes)));
            close();
            showToast("Server updated", "success");
          },
        }),
      ),
    onTransferOwnership: (server) => {
      // The members store holds the active server's members only.
      const members =
        serversStore.getState().activeServerId === server.id
          ? Promise.resolve(undefined)
          : api.listServerMembers(server.id, scope.signal);
      members.then(
        (list) => openTransfer(server, list),
        (e: unknown) => {
          if (!scope.isDestroyed) showToast(errorText(e, "Failed to load members"), "error");
        },
      );
    },
    onDeleteServer: (server) =>
      confirmServerAction(server, {
        title: `Delete “${server.name}”?`,
        message: "This permanently removes the server, its channels, and all messages. This action cannot be undone.",
        confirmLabel: "Delete server",
        call: () => api.deleteServer(server.id),
        done: `Deleted “${server.name}”`,
        fallback: "Failed to delete server",
      }),
    onLeaveServer: (server) =>
      confirmServerAction(server, {
        title: `Leave “${server.name}”?`,
        message: "You'll need a new invite to rejoin. Channel history stays in the server but you won't see it.",
        confirmLabel: "Leave server",
        call: () => api.leaveServer(server.id),
        done: `Left “${server.name}”`,
        fallback: "Failed to leave server",
      }),
  });

  function openTransfer(server: Server, members: Iterable<TransferCandidate> | undefined): void {
    if (scope.isDestroyed) return;
    openModal((close) =>
      createTransferOwnershipModal({
        serverName: server.name,
        members,
        onClose: close,
        async onConfirm(userId) {
          upsertServer(mapServer(await api.transferServerOwnership(server.id, userId)));
          close();
          showToast("Ownership transferred", "success");
        },
      }),
    );
  }

  function confirmServerAction(
    server: Server,
    o: {
      title: string;
      message: string;
      confirmLabel: string;
      call: () => Promise<unknown>;
      done: string;
      fallback: string;
    },
  ): void {
    const close = showConfirmDialog({
      title: o.title,
      message: o.message,
      confirmLabel: o.confirmLabel,
      danger: true,
      async onConfirm() {
        try {
          await o.call();
          removeServer(server.id);
          showToast(o.done, "success");
        } catch (e) {
          showToast(errorText(e, o.fallback), "error");
        }
      },
    });
    scope.addCleanup(close);
  }

  // Sidebar: the active server's header over the channel list.
  const sidebar = createEl("div", { class: "unified-sidebar", "data-testid": "unified-sidebar" });
  const sidebarHeader = createEl("div", { class: "unified-sidebar-header" });
  const trigger = createEl("div", {
    class: "unified-sidebar-server-trigger",
    "data-testid": "server-settings-trigger",
  });
  const serverIcon = createEl("div", { class: "server-icon-sm" });
  const serverName = createEl("div", { class: "server-name" });
  const serverOnline = createEl("div", { class: "server-online", "data-testid": "server-online" });
  const titleBox = createEl("div", { class: "server-title" });
  titleBox.append(serverName, serverOnline);
  trigger.append(serverIcon, titleBox);
  sidebarHeader.appendChild(trigger);
  const sidebarBody = createEl("div", { class: "unified-sidebar-body" });
  sidebar.append(sidebarHeader, sidebarBody);
  const audio = video?.audio;
  const voiceJoin = voice?.joinHandlers(ws);
  const channelFlows = createChannelFlows(api);
  scope.addCleanup(channelFlows.destroy);
  const directMessages = createDirectMessages(api);
  const sidebarContent = createSidebarContent({
    dm: directMessages,
    createChannelList: () =>
      createChannelList({
        ...(voiceJoin ? { onVoiceJoin: voiceJoin.onVoiceJoin } : {}),
        onCreateChannel: channelFlows.onCreateChannel,
        onEditChannel: channelFlows.onEditChannel,
        onDeleteChannel: channelFlows.onDeleteChannel,
        onReorderChannel: channelFlows.onReorderChannel,
        voiceUsers: {
          watch: video ? (userId, kind) => watchStream(userId, kind) : undefined,
          openProfile(userId, anchor) {
            const member = membersStore.getState().members.get(userId);
            if (member) showUserPopup(member, anchor);
          },
          openVolumeMenu: audio
            ? (userId, username, x, y, signal) => showUserVolumeMenu(audio, userId, username, x, y, signal)
            : undefined,
          attachPreview: video
            ? (entry, user, channelId, signal) => {
                const here = voiceStore.getState().currentChannelId === channelId;
                const join = video.joinVoice ?? voiceJoin?.onVoiceJoin;
                if (!here && !join) return;
                const kind: VideoKind = user.screenshare ? "screenshare" : "camera";
                attachStreamPreview(entry, {
                  tracks: video.tracks,
                  userId: user.userId,
                  username: user.username,
                  isScreenshare: user.screenshare,
                  hasCamera: user.camera,
                  signal,
                  onJoinAndWatch() {
                    if (voiceStore.getState().currentChannelId !== channelId) join?.(channelId);
                    watchStream(user.userId, kind);
                  },
                  onOpen: () => watchStream(user.userId, kind),
                });
              }
            : undefined,
          closePreviewsOnScroll: video ? closePreviewsOnScroll : undefined,
          isLocallyMuted: audio ? (userId) => audio.getUserMuted(userId) : undefined,
        },
      }),
  });

  const paintSidebarHeader = (): void => {
    const { servers, activeServerId } = serversStore.getState();
    const active = servers.find((s) => s.id === activeServerId);
    const service = authStore.getState().serverName;
    const name =
      (!active || active.id === DEFAULT_SERVER_ID ? service : serverDisplayName(active, service)) || "Server";
    setText(serverName, name);
    setText(serverIcon, serverInitials(name));
  };
  const paintOnline = (): void => {
    let online = 0;
    for (const m of membersStore.getState().members.values()) if (m.status !== "offline") online++;
    setText(serverOnline, translate("connect.servers.online_count", { n: online }));
  };

  // Chat area: the header and the four slots.
  const chatArea = createEl("main", { class: "chat-area", "data-testid": "chat-area" });
  const header = createChatHeader({
    onTogglePins: () => channelSlot?.togglePins?.(),
    onToggleMembers: toggleMemberList,
    onSearchFocus: () => channelSlot?.openSearch?.(),
  });
  const chatHeader = header.element;
  const chatHeaderName = header.refs.nameEl;
  const slots: ChatSlots = {
    messagesSlot: createEl("div", { class: "messages-slot", "data-testid": "messages-slot" }),
    typingSlot: createEl("div", { class: "typing-slot", "data-testid": "typing-slot" }),
    inputSlot: createEl("div", { class: "input-slot", "data-testid": "input-slot" }),
    videoGridSlot: createEl("div", { class: "video-grid-slot", "data-testid": "video-grid-slot" }),
  };
  slots.videoGridSlot.style.display = "none";
  chatArea.append(chatHeader, slots.messagesSlot, slots.typingSlot, slots.inputSlot, slots.videoGridSlot);

  // Server settings and the server quick switch, opened from the sidebar.
  let serverSettings: View | null = null;
  let quickSwitch: View | null = null;
  const closeServerSettings = (): void => {
    serverSettings?.destroy();
    serverSettings = null;
  };
  const closeQuickSwitch = (): void => {
    quickSwitch?.destroy();
    quickSwitch = null;
  };
  scope.addCleanup(closeServerSettings);
  scope.addCleanup(closeQuickSwitch);
  const activeServer = (): Server | undefined => {
    const { servers, activeServerId } = serversStore.getState();
    return servers.find((s) => s.id === activeServerId);
  };
  const mayManageActive = (): boolean => {
    const server = activeServer();
    return (server !== undefined && server.ownerUserId === ownUserId()) || isGlobalAdministrator();
  };
  const paintTrigger = (): void => {
    const enabled = mayManageActive();
    trigger.style.cursor = enabled ? "pointer" : "";
    if (enabled) trigger.title = "Server settings";
    else trigger.removeAttribute("title");
    trigger.setAttribute("aria-disabled", String(!enabled));
  };
  trigger.addEventListener("click", () => {
    const server = activeServer();
    if (serverSettings || !server || !mayManageActive()) return;
    serverSettings = createServerSettingsOverlay({ api, server, onClose: closeServerSettings });
    serverSettings.mount(document.body);
  });
  let profiles: Promise<{ name: string; host: string }[]> | null = null;
  const openQuickSwitch = (): void => {
    if (!switchServer) return;
    profiles ??= loadSavedProfiles().catch(() => []);
    void profiles.then((list) => {
      if (quickSwitch || scope.isDestroyed || !sidebar.isConnected) return;
      const leave = (host?: string): void => {
        closeQuickSwitch();
        switchServer(host);
      };
      quickSwitch = createQuickSwitchOverlay({
        profiles: list,
        currentHost: api.getConfig().host,
        onSwitch: (host) => leave(host),
        onAddServer: () => leave(),
        onClose: closeQuickSwitch,
      });
      quickSwitch.mount(document.body);
    });
  };

  const voiceWidget = voice?.createWidget?.(ws) ?? null;
  // The video grid hides the member list while shown and gives it back after,
  // unless the user changed it in between.
  const videoGrid = video ? createVideoGrid({ audio: video.audio }) : null;
  let hiddenByVideo = false;
  let ignoreNextChange = false;
  let stage: VideoStage | null = null;
  if (video && videoGrid) {
    stage = createVideoStage({
      slots,
      grid: videoGrid,
      tracks: video.tracks,
      onModeChange(mode) {
        if (mode === "video") {
          if (uiStore.getState().memberListVisible) {
            hiddenByVideo = true;
            ignoreNextChange = true;
            setMemberListVisible(false);
          }
          videoGrid.invalidateLayout();
        } else if (hiddenByVideo) {
          hiddenByVideo = false;
          ignoreNextChange = true;
          setMemberListVisible(true);
        }
      },
    });
  }
  const onMemberListChange = (): void => {
    if (ignoreNextChange) ignoreNextChange = false;
    else if (hiddenByVideo) hiddenByVideo = false;
    if (stage?.isVideoMode()) videoGrid?.invalidateLayout();
  };
  /** Shows the grid focused on the stream of (user, kind). */
  const watchStream = (userId: number, kind: VideoKind): void => {
    if (!stage) return;
    stage.showVideoGrid();
    stage.setFocus(userId, kind);
  };

  const userBar = createUserBar(switchServer ? { onDisconnect: openQuickSwitch } : {});
  const settings = createSettingsOverlay({
    ...createAccountActions(api, ws, scope.signal),
    ...(voice?.debugInfo ? { voiceDiagnostics: voice.debugInfo } : {}),
    ...(keys ? { voice: { controls: keys.controls, settings: keys.voice } } : {}),
  });

  const memberPanel = createEl("aside", { class: "right-member-panel", "data-testid": "right-member-panel" });
  const memberList = createMemberList({
    onModerate: openMemberModerationMenu,
    onSendDm: (userId) => void directMessages.start(userId),
  });
  const paintMemberPanel = (): void => {
    const { memberListVisible, sidebarMode } = uiStore.getState();
    memberPanel.style.display = !memberListVisible || sidebarMode === "dms" ? "none" : "";
  };

  let shownChannelId: number | null = null;
  let mountedOnce = false;
  const showActiveChannel = (): void => {
    const channel = selectActiveChannel();
    if ((channel?.id ?? null) === shownChannelId) {
      if (channel) {
        setText(chatHeaderName, channelDisplayName(channel));
        try {
          channelSlot?.rename?.(channel.id, channelDisplayName(channel));
        } catch (e) {
          log.error("Channel mount failed", e);
        }
      }
      return;
    }
    shownChannelId = channel?.id ?? null;
    setText(chatHeaderName, channel ? channelDisplayName(channel) : "");
    if (channel?.type === "text" && mountedOnce) stage?.showChat();
    try {
      if (channel)
        channelSlot?.mount(
          { id: channel.id, name: channelDisplayName(channel), type: channel.type },
          slots,
          header.refs,
        );
      else channelSlot?.unmount();
    } catch (e) {
      log.error("Channel mount failed", e);
    }
  };

  // A voice channel chosen here is joined as the channel list joins one.
  const quickSwitcher = createQuickSwitcherController(
    () => (root.isConnected ? root : null),
    (channelId) => {
      if (voiceJoin) return voiceJoin.onVoiceJoin(channelId);
      setCurrentVoiceChannel(channelId);
      ws.send({ type: "voice_join", payload: { channel_id: channelId } });
    },
  );
  // The voice keys stay with the native hotkeys while they watch them.
  const shortcuts = mainPageShortcuts(
    { getKeybind, coversAction: (action) => keys?.controls.hotkeys.coversAction(action) ?? false },
    {
      toggleQuickSwitcher: quickSwitcher.toggle,
      openSearch: () => channelSlot?.openSearch?.(),
      voice: keys?.toggles,
    },
  );

  return {
    mount(container) {
      log.info("MainPage mounting");
      if (voice) {
        voice.setWsClient(ws);
        voice.setServerHost(host || null);
        voice.setOnError((text) => showToast(text, "error"));
      }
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
        ws.on("server_restart", (payload: { delay_seconds?: number }) => {
          try {
            banner.showRestart(Number(payload?.delay_seconds ?? 0));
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
              if (!scope.isDestroyed)
                log.warn("listServerMembers after ready failed", { server_id: serverId, error: e });
            },
          );
        }),
      );

      const layout = createEl("div", { class: "app", "data-testid": "app-layout" });
      rail.mount(layout);
      children.push(rail);
      layout.append(sidebar, chatArea, memberPanel);
      safeMount(sidebarContent, sidebarBody);
      children.push(sidebarContent);
      if (voiceWidget) {
        safeMount(voiceWidget, sidebar);
        children.push(voiceWidget);
      }
      safeMount(userBar, sidebar);
      children.push(userBar);
      safeMount(memberList, memberPanel);
      children.push(memberList);
      root.appendChild(layout);
      safeMount(settings, root);
      children.push(settings);

      loadCollapsedCategories(authStore.getState().serverName || "Server");
      paintSidebarHeader();
      paintOnline();
      paintMemberPanel();
      scope.onStoreChange(serversStore, (s) => s, paintSidebarHeader);
      paintTrigger();
      scope.onStoreChange(serversStore, (s) => s, paintTrigger);
      scope.onStoreChange(authStore, (s) => s.user, paintTrigger);
      scope.onStoreChange(authStore, (s) => s.serverName, paintSidebarHeader);
      scope.onStoreChange(membersStore, (s) => s.members, paintOnline);
      scope.onStoreChange(uiStore, (s) => [s.memberListVisible, s.sidebarMode], paintMemberPanel);
      scope.onStoreChange(uiStore, (s) => s.memberListVisible, onMemberListChange);
      if (videoGrid && stage) {
        videoGrid.mount(slots.videoGridSlot);
        stage.checkVideoMode();
      }

      // The update banner goes first in the root, above the reconnect banner.
      if (host) {
        const updates = createUpdateBanner(`https://${host}`);
        updates.mount(root);
        children.push(updates);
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

      toasts.mount(root);
      setToastHandler(toasts);
      initModeration({ api });
      scope.onEvent(document, "keydown", (e) => handleShortcut(e as KeyboardEvent, shortcuts));
      if (keys) {
        // After the toast host, so that a push-to-talk that cannot start is seen.
        void keys.controls.ptt.init();
        void keys.controls.hotkeys.start(keys.toggles);
        scope.addCleanup(() => void keys.controls.hotkeys.stop());
      }
      scope.addCleanup(quickSwitcher.attach());

      container.appendChild(root);
      showActiveChannel();
      mountedOnce = true;
      scope.onStoreChange(
        channelsStore,
        (s) => [s.activeChannelId, s.channels.get(s.activeChannelId ?? -1)?.name],
        showActiveChannel,
      );
    },
    destroy() {
      log.info("MainPage destroying");
      // Each step on its own: one that throws is logged and the rest, and the
      // root's removal, still happen.
      const step = (label: string, run: () => void): void => {
        try {
          run();
        } catch (e) {
          log.error(label, e);
        }
      };
      step("Teardown error", clearToastHandler);
      step("Teardown error", resetModeration);
      if (voice) step("Teardown error", () => voice.cleanupAll());
      step("Child destroy error", () => channelSlot?.unmount());
      step("Child destroy error", () => stage?.destroy());
      step("Child destroy error", () => videoGrid?.destroy());
      while (children.length > 0) {
        const child = children.pop()!;
        step("Child destroy error", () => child.destroy());
      }
      scope.destroy();
      step("Child destroy error", () => banner.destroy());
      step("Child destroy error", () => toasts.destroy());
      root.remove();
    },
  };
}
