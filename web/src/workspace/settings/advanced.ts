// The Advanced pane: developer mode, developer tools, and clearing what the
// client keeps on this device.
import type { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { createLogger, mirrorDebugToConsole } from "../../base/logger";
import { destroyMessageCache, getStorageEstimate, openMessageCache } from "../../link/message-cache";
import { currentSession } from "../../link/session-scope";
import { ownUserId } from "../../link/stores/auth";
import { formatByteSize } from "../../presentation/byte-size";
import { translate, type TranslationKey } from "../../presentation/i18n";
import { createPane, createSwitchRow, settingDesc } from "../../presentation/setting-rows";
import { invoke } from "../../shell/core";
import { clearPendingLogs } from "../../shell/log-persistence";
import { fs, path, processService } from "../../shell/plugins";
import { errorText } from "../../base/error-text";

const log = createLogger("AdvancedTab");

export const FEEDBACK_MS = 2000;
export const CONFIRM_WINDOW_MS = 3000;
const BLOCKED_GIVE_UP_MS = 1000;
/** Where the shell looks for the hardware-acceleration choice at start. */
export const HARDWARE_ACCELERATION_KEY = "zorvane:hardwareAcceleration";
const KEPT_PREFIXES = ["zorvane:profiles", "zorvane:credential:", "zorvane:theme:active", "zorvane:theme:custom:"];

export function isKeptKey(key: string): boolean {
  return KEPT_PREFIXES.some((prefix) => key.startsWith(prefix));
}

const MISSING = /not found|no such file|cannot find the path|os error 2|enoent/i;

export function isMissingPathError(error: unknown): boolean {
  return MISSING.test(errorText(error));
}

export async function clearImageCache(indexedDb: IDBFactory = indexedDB): Promise<void> {
  // The chat feature comes with the main page; the connect page's settings load it only here.
  const { clearAttachmentCaches, clearEmbedCaches, clearMediaCaches, IMAGE_DB_NAME } = await import("../../chat");
  return new Promise((resolve, reject) => {
    let settled = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const settle = (error?: Error): void => {
      if (settled) return;
      settled = true;
      if (timer !== null) clearTimeout(timer);
      if (error) reject(error);
      else resolve();
    };
    const request = indexedDb.deleteDatabase(IMAGE_DB_NAME);
    request.onsuccess = () => {
      clearAttachmentCaches();
      clearEmbedCaches();
      clearMediaCaches();
      settle();
    };
    request.onerror = () => settle(request.error ?? new Error("Image cache deletion failed"));
    request.onblocked = () => {
      timer = setTimeout(
        () => settle(new Error(translate("settings.advanced.error.cache_in_use"))),
        BLOCKED_GIVE_UP_MS,
      );
    };
  });
}

export async function clearLogFiles(): Promise<void> {
  await clearPendingLogs();
  try {
    const folder = await path.join(await path.resolveDirectory("AppLog"), "client-logs");
    for (const entry of await fs.readDir(folder)) {
      if (entry.isDirectory || !entry.name.endsWith(".jsonl")) continue;
      await fs.remove(await path.join(folder, entry.name));
    }
  } catch (e) {
    if (!isMissingPathError(e)) throw e;
  }
}

export function clearLocalStorageExceptKept(storage: Storage = localStorage): void {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) keys.push(storage.key(i)!);
  for (const key of keys) if (!isKeptKey(key)) storage.removeItem(key);
}

async function clearMessageCache(): Promise<void> {
  await destroyMessageCache();
  const me = ownUserId();
  const session = currentSession();
  if (me !== 0 && session) await openMessageCache(me, session.host);
}

function actionRow(labelKey: TranslationKey, description: HTMLElement, button: HTMLButtonElement): HTMLElement {
  const text = createEl("div");
  text.append(createEl("div", { class: "setting-label" }, translate(labelKey)), description);
  const row = createEl("div", { class: "setting-row" });
  row.append(text, button);
  return row;
}

function clearButton(
  scope: CleanupScope,
  testId: string,
  run: () => Promise<void>,
  failureLog: string,
): HTMLButtonElement {
  const button = createEl(
    "button",
    { class: "zv-btn", type: "button", "data-testid": testId },
    translate("settings.advanced.btn.clear"),
  );
  const settle = scope.restartableTimer(() => {
    button.textContent = translate("settings.advanced.btn.clear");
    button.disabled = false;
  }, FEEDBACK_MS);
  button.addEventListener("click", () => {
    button.disabled = true;
    button.textContent = translate("settings.advanced.btn.clearing");
    run()
      .then(
        () => (button.textContent = translate("settings.advanced.btn.cleared")),
        (e: unknown) => {
          log.error(failureLog, { error: errorText(e) });
          button.textContent = translate("settings.advanced.btn.failed");
        },
      )
      .finally(() => settle.schedule());
  });
  return button;
}

export function createAdvancedPane(scope: CleanupScope): HTMLDivElement {
  const pane = createPane();
  pane.appendChild(
    createSwitchRow(
      {
        key: "developerMode",
        labelKey: "settings.advanced.developer_mode.label",
        descKey: "settings.advanced.developer_mode.desc",
      },
      scope,
    ),
  );
  // The shell reads the choice from its own settings file before the engine starts.
  pane.appendChild(
    createSwitchRow(
      {
        key: "hardwareAcceleration",
        labelKey: "settings.advanced.hwaccel.label",
        descKey: "settings.advanced.hwaccel.desc",
        sideEffect: (on) => {
          invoke("save_settings", { key: HARDWARE_ACCELERATION_KEY, value: on }).catch((e: unknown) =>
            log.warn("Failed to store the hardware acceleration choice", { error: String(e) }),
          );
        },
      },
      scope,
    ),
  );

  pane.appendChild(createEl("h3", { class: "settings-section-title" }, translate("settings.advanced.section.debug")));
  const devtools = createEl(
    "button",
    { class: "zv-btn", type: "button", "data-testid": "open-devtools" },
    translate("settings.advanced.devtools.label"),
  );
  devtools.addEventListener("click", () => {
    mirrorDebugToConsole();
    invoke("open_devtools").catch((e: unknown) => log.warn("DevTools not available", { error: String(e) }));
  });
  pane.appendChild(
    actionRow(
      "settings.advanced.devtools.label",
      createEl("div", { class: "setting-desc" }, translate("settings.advanced.devtools.desc")),
      devtools,
    ),
  );

  pane.appendChild(createEl("h3", { class: "settings-section-title" }, translate("settings.advanced.section.cache")));
  const desc = (key: TranslationKey) => settingDesc(translate(key));
  pane.appendChild(
    actionRow(
      "settings.advanced.clear_image.label",
      desc("settings.advanced.clear_image.desc"),
      clearButton(scope, "clear-image-cache", () => clearImageCache(), "Failed to clear image cache"),
    ),
  );
  pane.appendChild(
    actionRow(
      "settings.advanced.clear_logs.label",
      desc("settings.advanced.clear_logs.desc"),
      clearButton(scope, "clear-log-files", clearLogFiles, "Failed to clear log files"),
    ),
  );

  const sizeLine = desc("settings.advanced.clear_msg_cache.desc.loading");
  const showSize = (): void => {
    void getStorageEstimate().then((estimate) => {
      if (scope.isDestroyed) return;
      sizeLine.textContent = estimate
        ? translate("settings.advanced.clear_msg_cache.desc", { size: formatByteSize(estimate.usage) })
        : translate("settings.advanced.clear_msg_cache.desc.unknown");
    });
  };
  showSize();
  pane.appendChild(
    actionRow(
      "settings.advanced.clear_msg_cache.label",
      sizeLine,
      clearButton(
        scope,
        "clear-message-cache",
        async () => {
          await clearMessageCache();
          showSize();
        },
        "Failed to clear message cache",
      ),
    ),
  );

  const all = createEl(
    "button",
    { class: "zv-btn zv-btn--danger", type: "button", "data-testid": "clear-all-cache" },
    translate("settings.advanced.btn.clear_all"),
  );
  // While it is due, a click confirms: after the first click, and while a failure shows.
  const confirmWindow = scope.restartableTimer(() => {
    all.classList.remove("zv-btn-danger");
    all.textContent = translate("settings.advanced.btn.clear_all");
    all.disabled = false;
  }, CONFIRM_WINDOW_MS);
  all.addEventListener("click", () => {
    if (!confirmWindow.isScheduled) {
      all.classList.add("zv-btn-danger");
      all.textContent = translate("settings.advanced.btn.confirm");
      confirmWindow.schedule();
      return;
    }
    confirmWindow.cancel();
    all.disabled = true;
    all.textContent = translate("settings.advanced.btn.clearing");
    void (async () => {
      await clearImageCache();
      await clearLogFiles();
      await destroyMessageCache();
      clearLocalStorageExceptKept();
      sessionStorage.clear();
      // The shell's copy of the hardware-acceleration choice is a preference too.
      await invoke("save_settings", { key: HARDWARE_ACCELERATION_KEY, value: null });
      log.info("All cache cleared, restarting app");
      await processService.restart();
    })().catch((e: unknown) => {
      log.error("Failed to clear all cache", { error: errorText(e) });
      all.textContent = translate("settings.advanced.btn.failed");
      confirmWindow.schedule(FEEDBACK_MS);
    });
  });
  pane.appendChild(actionRow("settings.advanced.clear_all.label", desc("settings.advanced.clear_all.desc"), all));
  return pane;
}
