// The page's start-up: foundations, preferences, theme and language, the router
// with its first page, then window geometry and the daily log files.
import { applyAppearancePrefs } from "./presentation/appearance";
import { initLanguage } from "./presentation/i18n";
import { migratePreferences } from "./presentation/prefs";
import { applyActiveTheme } from "./presentation/themes";
import { invoke } from "./shell/core";
import { clearChildren } from "./base/dom";
import { flushLogs, startLogPersistence } from "./shell/log-persistence";
import { createLogger, installGlobalErrorHandlers } from "./base/logger";
import { createRouter, type PageId } from "./base/router";
import { safeMount, type View } from "./base/view";
import { restoreWindowState } from "./shell/window-state";

const log = createLogger("main");

function installDocumentListeners(): void {
  document.addEventListener("keydown", (e) => {
    const devtools = e.key === "F12" || (e.ctrlKey && e.shiftKey && (e.key === "I" || e.key === "i"));
    if (!devtools) return;
    e.preventDefault();
    void invoke("open_devtools").catch(() => undefined);
  });
}

// The connect and main pages belong to the sign-in and workspace views; until
// they are built, a page is an empty view.
const pageViews: Partial<Record<PageId, () => View>> = {};

function pageBootstrap(): void {
  installDocumentListeners();
  installGlobalErrorHandlers();
  migratePreferences();
  applyAppearancePrefs();
  applyActiveTheme();
  void initLanguage();

  const root = document.getElementById("app");
  const router = createRouter("connect");
  let shown: View | null = null;
  const render = (pageId: PageId) => {
    log.info("Navigating to page", { pageId });
    shown?.destroy();
    shown = null;
    if (!root) return;
    clearChildren(root);
    const make = pageViews[pageId];
    if (!make) return;
    shown = make();
    safeMount(shown, root);
  };
  router.onNavigate(render);
  render(router.getCurrentPage());

  window.addEventListener("beforeunload", () => void flushLogs());
  void restoreWindowState();
  void startLogPersistence();
  log.info("zorvane client initialized");
}

pageBootstrap();
