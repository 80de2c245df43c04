// The page's start-up and composition root: document behaviour, preferences,
// theme and language, the router with the sign-in session, then window geometry
// and the daily log files. The only module that wires features to each other.
import { createSession } from "./accounts/session";
import { createApiClient } from "./link/api-client";
import { clearAuth } from "./link/stores";
import { createWsClient } from "./link/ws-client";
import { applyAppearancePrefs } from "./presentation/appearance";
import { initLanguage } from "./presentation/i18n";
import { migratePreferences } from "./presentation/prefs";
import { applyActiveTheme } from "./presentation/themes";
import { invoke } from "./shell/core";
import { flushLogs, startLogPersistence } from "./shell/log-persistence";
import { createLogger, installGlobalErrorHandlers } from "./base/logger";
import { opener } from "./shell/plugins";
import { createRouter } from "./base/router";
import { restoreWindowState } from "./shell/window-state";
import { checkClientUpdate } from "./updates/update-calls";
import { notifyNewMessage } from "./chat/content/notifications";
import { createRateLimiters } from "./link/rate-limiter";
import { createChannelView } from "./workspace/channel-view";
import { createMainPage } from "./workspace/main-page";
import { createSettingsOverlay } from "./workspace/settings-overlay";
import { createGlobalHotkeys } from "./controls/keybinds";
import { createPushToTalk } from "./controls/ptt";
import { showToast } from "./base/toast";
import { setLocalCamera, setLocalDeafened, setLocalMuted, voiceStore } from "./link/stores/voice";
import type { MainPageKeys } from "./workspace/main-page";

const log = createLogger("main");

function installDocumentListeners(): void {
  document.addEventListener("contextmenu", (e) => e.preventDefault());
  document.addEventListener("keydown", (e) => {
    const devtools = e.key === "F12" || (e.ctrlKey && e.shiftKey && (e.key === "I" || e.key === "i"));
    if (!devtools) return;
    e.preventDefault();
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

function pageBootstrap(fixedHost: string): void {
  installDocumentListeners();
  installGlobalErrorHandlers();
  migratePreferences();
  applyAppearancePrefs();
  applyActiveTheme();
  void initLanguage();

  const container = document.getElementById("app");
  if (!container) {
    log.error("Missing #app element");
    return;
  }
  const router = createRouter("connect");
  // Voice is not built yet: there is never a channel to leave.
  const leaveVoice = (): void => undefined;
  const api = createApiClient({ host: "" }, () => {
    log.warn("Session expired (401), clearing auth");
    leaveVoice();
    clearAuth();
  });
  const ws = createWsClient();
  // No voice session yet: the gate and the session's settings have nothing to
  // act on, the preferences carry the choices, and the toggles flip the voice
  // store's own flags.
  const noSession = (): void => undefined;
  const keys: MainPageKeys = {
    controls: {
      ptt: createPushToTalk({
        voice: { setPttMode: noSession, setPttActive: noSession },
        inVoiceChannel: () => voiceStore.getState().currentChannelId !== null,
        onUnavailable: (text) => showToast(text, "error"),
      }),
      hotkeys: createGlobalHotkeys(),
    },
    voice: {
      setInputVolume: noSession,
      setOutputVolume: noSession,
      setVoiceSensitivity: noSession,
      setAdaptiveSensitivity: noSession,
      switchInputDevice: noSession,
      switchOutputDevice: noSession,
      reapplyAudioProcessing: noSession,
      setMicTestActive: noSession,
    },
    toggles: {
      mute: () => setLocalMuted(!voiceStore.getState().localMuted),
      deafen: () => setLocalDeafened(!voiceStore.getState().localDeafened),
      camera: () => setLocalCamera(!voiceStore.getState().localCamera),
    },
  };
  const session = createSession({
    container,
    router,
    api,
    ws,
    fixedHost,
    createMainPage: (clients) =>
      createMainPage({
        ...clients,
        channelSlot: createChannelView({ ...clients, limiters: createRateLimiters() }),
        keys,
      }),
    createSettings: (callbacks) =>
      createSettingsOverlay({
        ...callbacks,
        isAuthenticated: false,
        voice: { controls: keys.controls, settings: keys.voice },
      }),
    checkClientUpdate,
    createUpdateGate: () => {
      throw new Error("client updates are not available in this version");
    },
    leaveVoice,
    dispatcherHooks: { notifyNewMessage: (message) => notifyNewMessage(message) },
  });
  ws.onCertMismatch((info) => session.onCertMismatch(info));
  api.onCertMismatch((info) => session.onCertMismatch(info));
  router.onNavigate((page) => session.render(page));
  window.addEventListener("beforeunload", () => {
    session.beforeUnload();
    void flushLogs();
  });
  session.render(router.getCurrentPage());

  void restoreWindowState();
  void startLogPersistence();
  log.info("zorvane client initialized");
}

// The service host comes from the native side (a build setting).
void invoke("get_service_host").then(
  (host) => pageBootstrap(typeof host === "string" ? host : ""),
  () => pageBootstrap(""),
);
