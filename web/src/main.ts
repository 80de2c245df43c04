// The page's start-up and composition root: document behaviour, preferences,
// theme and language, the router with the sign-in session, then window geometry
// and the daily log files. The only module that wires features to each other.
import { installKeyboardActivation } from "./base/dom";
import { createSession } from "./accounts/session";
import { createApiClient } from "./link/api-client";
import { authStore, clearAuth } from "./link/stores";
import { createWsClient } from "./link/ws-client";
import { onAccountChange } from "./link/session-scope";
import { forgetUnownedAccountKeys } from "./link/account-keys";
import { writeArriving } from "./link/message-cache";
import { watchAmbientMotion } from "./presentation/ambient-motion";
import { applyAppearancePrefs } from "./presentation/appearance";
import { initLanguage, translate } from "./presentation/i18n";
import { migratePreferences } from "./presentation/prefs";
import { applyActiveTheme } from "./presentation/themes";
import { invoke } from "./shell/core";
import { flushLogs, startLogPersistence } from "./shell/log-persistence";
import { createLogger, installGlobalErrorHandlers, mirrorDebugToConsole } from "./base/logger";
import { opener } from "./shell/plugins";
import { CleanupScope, livesWithPage } from "./base/cleanup";
import { createRouter } from "./base/router";
import { errorText } from "./base/error-text";
import { viewOnceLoaded } from "./base/view";
import { restoreWindowState } from "./shell/window-state";
import { checkClientUpdate } from "./updates/update-calls";
import { createUpdateGate } from "./updates/update-gate";
import { createMessageNotifier } from "./chat/notifications/notifications";
import { createRateLimiters } from "./link/rate-limiter";
import {
  cleanupAll as cleanupVoice,
  endVoiceByService,
  voiceCallLive,
  getLocalCameraStream,
  getLocalScreenshareStream,
  getUserMuted,
  getUserVolume,
  muteScreenshareAudio,
  setOnRemoteVideo,
  setOnRemoteVideoRemoved,
  setUserMuted,
  setUserVolume,
  getSessionDebugInfo,
  handleVoiceToken,
  leaveVoice as leaveVoiceSession,
  reapplyAudioProcessing,
  setAdaptiveSensitivity,
  setInputVolume,
  setMicTestActive,
  setOnError as setVoiceOnError,
  setOutputVolume,
  setPttActive,
  setPttKeySource,
  setPttMode,
  setServerHost as setVoiceServerHost,
  setVoiceSensitivity,
  setWsClient as setVoiceWsClient,
  switchInputDevice,
  switchOutputDevice,
} from "./voice/session";
import { createVoiceControls, createVoiceJoinHandlers, VoiceTimers } from "./voice/voice-actions";
import { createVoiceWidget } from "./voice/widget/voice-widget";
import { createSessionVideoTracks } from "./voice/session/session-video-tracks";
import type { MainPageVoice } from "./workspace/main-page/main-page";
import { createSettingsOverlay } from "./workspace/settings/settings-overlay";
import { createGlobalHotkeys } from "./controls/keybinds";
import { createPushToTalk } from "./controls/ptt";
import { showToast } from "./base/toast";
import { voiceStore } from "./link/stores/voice";
import type { MainPageKeys } from "./workspace/main-page/main-page";

const log = createLogger("main");

function installDocumentListeners(): void {
  document.addEventListener("contextmenu", (e) => e.preventDefault());
  installKeyboardActivation();
  document.addEventListener("keydown", (e) => {
    const devtools = e.key === "F12" || (e.ctrlKey && e.shiftKey && (e.key === "I" || e.key === "i"));
    if (!devtools) return;
    e.preventDefault();
    mirrorDebugToConsole();
    void invoke("open_devtools").catch(() => undefined);
  });
  document.addEventListener("click", (e) => {
    const anchor = (e.target as Element | null)?.closest?.('a[target="_blank"]');
    if (!anchor) return;
    e.preventDefault();
    const href = anchor.getAttribute("href") ?? "";
    if (href.startsWith("http://") || href.startsWith("https://")) void opener.openUrl(href).catch(() => undefined);
  });
}

// The main page's code is loaded once signed in, while the connected overlay
// shows: the connect page does not wait for it.
let workspace: Promise<typeof import("./workspace/workspace")> | null = null;
function loadWorkspace(): Promise<typeof import("./workspace/workspace")> {
  workspace ??= import("./workspace/workspace").catch((error: unknown) => {
    log.error("Main page failed to load", { error: errorText(error, "load failed") });
    workspace = null;
    throw error;
  });
  return workspace;
}

/** What needs nothing of the native side's answers: done while the service host is asked for. */
function prepareDocument(): void {
  installDocumentListeners();
  installGlobalErrorHandlers();
  migratePreferences();
  forgetUnownedAccountKeys();
  applyAppearancePrefs();
  applyActiveTheme();
  void initLanguage();
}

function pageBootstrap(fixedHost: string): void {
  const container = document.getElementById("app");
  if (!container) {
    log.error("Missing #app element");
    return;
  }
  // For the page's life: nothing ends it.
  watchAmbientMotion(livesWithPage(new CleanupScope()), container);
  const router = createRouter("connect");
  // Local only: whoever calls it tells the service, or the service already knows.
  const leaveVoice = (): void => leaveVoiceSession(false);
  const api = createApiClient({ host: "" }, () => {
    log.warn("Session expired (401), clearing auth");
    leaveVoice();
    clearAuth();
  });
  const ws = createWsClient();
  // One set of limiters for the page: the voice keys and the widget share them.
  const limiters = createRateLimiters();
  // The join debounce, its watchdog and the state re-send are the signed-in account's.
  const voiceTimers = new VoiceTimers();
  onAccountChange(() => voiceTimers.cancel());
  const voiceControls = createVoiceControls(ws, limiters, voiceTimers);
  const mainPageVoice: MainPageVoice = {
    setWsClient: setVoiceWsClient,
    setServerHost: setVoiceServerHost,
    setOnError: setVoiceOnError,
    cleanupAll: cleanupVoice,
    joinHandlers: (client) => createVoiceJoinHandlers(client, voiceTimers),
    createWidget: () => createVoiceWidget(voiceControls),
    debugInfo: getSessionDebugInfo,
  };
  const keys: MainPageKeys = {
    controls: {
      ptt: createPushToTalk({
        voice: { setPttMode, setPttActive },
        inVoiceChannel: () => voiceStore.getState().currentChannelId !== null,
        onUnavailable: (text) => showToast(text, "error"),
      }),
      hotkeys: createGlobalHotkeys(),
    },
    voice: {
      setInputVolume,
      setOutputVolume,
      setVoiceSensitivity,
      setAdaptiveSensitivity,
      switchInputDevice,
      switchOutputDevice,
      reapplyAudioProcessing,
      setMicTestActive,
    },
    toggles: {
      mute: voiceControls.onMuteToggle,
      deafen: voiceControls.onDeafenToggle,
      camera: voiceControls.onCameraToggle,
    },
  };
  // A call's new graph (a join, the page's reconnect) starts from the key as it is.
  const ptt = keys.controls.ptt;
  setPttKeySource(() => ptt.keyHeld);

  const session = createSession({
    container,
    router,
    api,
    ws,
    fixedHost,
    createMainPage: (clients) =>
      viewOnceLoaded(
        async () => {
          const w = await loadWorkspace();
          return w.createMainPage({
            ...clients,
            channelSlot: w.createChannelView({ ...clients, limiters }),
            keys,
            voice: mainPageVoice,
            // One per page: the session's teardown with the page gives its video callbacks back.
            video: {
              tracks: createSessionVideoTracks({
                setOnRemoteVideo,
                setOnRemoteVideoRemoved,
                getLocalCameraStream,
                getLocalScreenshareStream,
              }),
              audio: { getUserVolume, setUserVolume, getUserMuted, setUserMuted, muteScreenshareAudio },
            },
          });
        },
        // A main page whose code cannot load still offers a retry and the way out.
        {
          retryLabel: translate("main.load_failed.retry"),
          actions: [{ label: translate("settings.logout"), run: () => clearAuth() }],
        },
      ),
    createSettings: (callbacks) =>
      createSettingsOverlay({
        ...callbacks,
        isAuthenticated: false,
        voice: { controls: keys.controls, settings: keys.voice },
      }),
    checkClientUpdate,
    createUpdateGate,
    leaveVoice,
    dispatcherHooks: {
      notifyNewMessage: createMessageNotifier(),
      clearJoinWatchdog: () => voiceTimers.clearWatchdog(),
      handleVoiceToken: (token, url, channelId, directUrl) => void handleVoiceToken(token, url, channelId, directUrl),
      voiceEndedByService: endVoiceByService,
      voiceCallLive,
    },
  });
  // A token means a sign-in is under way: the main page's code loads beside it.
  authStore.subscribeSelector(
    (s) => s.token !== null,
    (signingIn) => {
      if (signingIn) loadWorkspace().catch(() => undefined);
    },
  );
  ws.onCertMismatch((info) => session.onCertMismatch(info));
  api.onCertMismatch((info) => session.onCertMismatch(info));
  router.onNavigate((page) => session.render(page));
  window.addEventListener("beforeunload", () => {
    session.beforeUnload();
    writeArriving();
    void flushLogs();
  });
  session.render(router.getCurrentPage());

  void restoreWindowState();
  void startLogPersistence();
  log.info("zorvane client initialized");
}

// The service host comes from the native side (a build setting); the document
// is prepared while the bridge answers.
const serviceHost = invoke("get_service_host");
prepareDocument();
void serviceHost.then(
  (host) => pageBootstrap(typeof host === "string" ? host : ""),
  () => pageBootstrap(""),
);
