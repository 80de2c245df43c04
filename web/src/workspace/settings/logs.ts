// The Logs pane: the in-memory log with a level filter, the logger's minimum
// level, copying, the voice diagnostics and the client version.
import { uiStore } from "../../link/stores/ui";
import type { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import {
  clearLogBuffer,
  getLogBuffer,
  setMinLogLevel,
  subscribeLogs,
  type LogEntry,
  type LogLevel,
} from "../../base/logger";
import { translate, type TranslationKey } from "../../presentation/i18n";
import { getChoicePref, LOG_FILTER_LEVELS, LOG_MIN_LEVELS, setPref } from "../../presentation/prefs";
import { createPane } from "../../presentation/setting-rows";

export const COPY_FEEDBACK_MS = 1500;

// The application information is a lazily loaded chunk of its own.
const loadVersion = (): Promise<string> => import("../../shell/app").then((app) => app.getVersion());

export interface LogsPaneOptions {
  /** The voice session's debug snapshot; without it the diagnostics are not shown. */
  voiceDiagnostics?: () => unknown;
  writeText?: (text: string) => Promise<void>;
  version?: () => Promise<string>;
}

/** "HH:MM:SS.mmm LEVEL [component] message" from the stamp as written (UTC). */
export function logLine(entry: LogEntry): string {
  return `${entry.timestamp.slice(11, 23)} ${entry.level.toUpperCase().padEnd(5)} [${entry.component}] ${entry.message}`;
}

export function logData(entry: LogEntry): string | null {
  if (entry.data === undefined) return null;
  return typeof entry.data === "string" ? entry.data : JSON.stringify(entry.data, null, 2);
}

export function passesFilter(entry: LogEntry, filter: string): boolean {
  return filter === "all" || entry.level === filter;
}

function select<T extends string>(values: readonly T[], current: T, testId: string): HTMLSelectElement {
  const el = createEl("select", { class: "form-input logs-select", "data-testid": testId });
  for (const v of values) el.appendChild(createEl("option", { value: v }, v.toUpperCase()));
  el.value = current;
  return el;
}

export function createLogsPane(scope: CleanupScope, options: LogsPaneOptions = {}): HTMLDivElement {
  const writeText = options.writeText ?? ((text: string) => navigator.clipboard.writeText(text));
  const pane = createPane();
  pane.classList.add("logs-pane");

  const version = createEl("div", { class: "setting-desc logs-version" }, translate("settings.logs.version_loading"));
  void (options.version ?? loadVersion)().then(
    (v) => !scope.isDestroyed && setText(version, translate("settings.logs.version", { version: v })),
    () => !scope.isDestroyed && setText(version, translate("settings.logs.version_unknown")),
  );

  let filter = getChoicePref("logs_filter_level", LOG_FILTER_LEVELS);
  const storedMin = getChoicePref("logs_min_level", LOG_MIN_LEVELS);
  if (storedMin !== "") setMinLogLevel(storedMin);
  const filterSelect = select(LOG_FILTER_LEVELS, filter, "logs-filter");
  const minSelect = select(
    LOG_MIN_LEVELS.filter((l): l is LogLevel => l !== ""),
    storedMin === "" ? "debug" : storedMin,
    "logs-min-level",
  );

  const button = (key: TranslationKey, testId: string): HTMLButtonElement =>
    createEl("button", { type: "button", class: "zv-btn", "data-testid": testId }, translate(key));
  const copyAll = button("settings.logs.copy_all", "logs-copy");
  const clear = button("settings.logs.clear", "logs-clear");
  const refresh = button("settings.logs.refresh", "logs-refresh");
  // A label stays with its list and the buttons stay together, so a narrow pane wraps whole groups.
  const field = (key: TranslationKey, select: HTMLSelectElement): HTMLElement => {
    const group = createEl("label", { class: "logs-field" });
    group.append(createEl("span", { class: "setting-label" }, translate(key)), select);
    return group;
  };
  const actions = createEl("div", { class: "logs-actions" });
  actions.append(copyAll, clear, refresh);
  const controls = createEl("div", { class: "logs-controls" });
  controls.append(field("settings.logs.filter", filterSelect), field("settings.logs.min_level", minSelect), actions);

  const count = createEl("div", { class: "setting-desc logs-count", "data-testid": "logs-count" });
  const viewer = createEl("div", { class: "log-viewer", "data-testid": "log-viewer", tabindex: 0 });

  const shown = (): LogEntry[] => getLogBuffer().filter((e) => passesFilter(e, filter));
  function render(): void {
    const items = shown().map((entry) => {
      // The level's colour is the theme's, legible on its panes.
      const item = createEl("div", { class: `log-entry log-${entry.level}` });
      const line = createEl("div", { class: "log-line" }, logLine(entry));
      item.appendChild(line);
      const data = logData(entry);
      if (data !== null) item.appendChild(createEl("pre", { class: "log-data" }, data));
      return item;
    });
    viewer.replaceChildren(...items);
    viewer.scrollTop = viewer.scrollHeight;
    setText(count, translate("settings.logs.entries", { n: getLogBuffer().length }));
  }

  function feedback(target: HTMLButtonElement, labelKey: TranslationKey, ok: boolean): void {
    setText(target, translate(ok ? "settings.logs.copied" : "settings.logs.copy_failed"));
    scope.onTimeout(() => setText(target, translate(labelKey)), COPY_FEEDBACK_MS);
  }
  const copy = (target: HTMLButtonElement, labelKey: TranslationKey, text: string): void => {
    writeText(text).then(
      () => !scope.isDestroyed && feedback(target, labelKey, true),
      () => !scope.isDestroyed && feedback(target, labelKey, false),
    );
  };

  scope.onEvent(filterSelect, "change", () => {
    filter = filterSelect.value as typeof filter;
    setPref("logs_filter_level", filter);
    render();
  });
  scope.onEvent(minSelect, "change", () => {
    setMinLogLevel(minSelect.value as LogLevel);
    setPref("logs_min_level", minSelect.value);
  });
  scope.onEvent(copyAll, "click", () => {
    const text = shown()
      .map((e) => [logLine(e), logData(e)].filter((part) => part !== null).join("\n"))
      .join("\n");
    copy(copyAll, "settings.logs.copy_all", text);
  });
  scope.onEvent(clear, "click", () => {
    clearLogBuffer();
    render();
  });
  scope.onEvent(refresh, "click", render);
  // Rendering inside the logger's notification would log into the list being drawn; wait a tick.
  // A closed overlay draws nothing: the list is drawn again when it opens.
  let pending = false;
  let stale = false;
  scope.addCleanup(
    subscribeLogs(() => {
      if (!uiStore.getState().settingsOpen) {
        stale = true;
        return;
      }
      if (pending) return;
      pending = true;
      queueMicrotask(() => {
        pending = false;
        if (!scope.isDestroyed) render();
      });
    }),
  );
  scope.onStoreChange(
    uiStore,
    (s) => s.settingsOpen,
    (open) => {
      if (!open || !stale) return;
      stale = false;
      render();
    },
  );

  pane.append(version, controls, count, viewer);

  const diagnostics = options.voiceDiagnostics;
  if (diagnostics) {
    const block = createEl("pre", {
      class: "log-viewer logs-diagnostics",
      "data-testid": "logs-diagnostics",
      tabindex: 0,
    });
    const show = (): void => setText(block, JSON.stringify(diagnostics(), null, 2));
    const refreshDiag = button("settings.logs.refresh_diag", "logs-refresh-diagnostics");
    const copyDiag = button("settings.logs.copy_diag", "logs-copy-diagnostics");
    scope.onEvent(refreshDiag, "click", show);
    scope.onEvent(copyDiag, "click", () => copy(copyDiag, "settings.logs.copy_diag", block.textContent ?? ""));
    const row = createEl("div", { class: "logs-controls" });
    const rowActions = createEl("div", { class: "logs-actions" });
    rowActions.append(refreshDiag, copyDiag);
    row.append(rowActions);
    pane.append(
      createEl("h3", { class: "settings-section-title" }, translate("settings.logs.voice_diagnostics")),
      block,
      row,
    );
    show();
  }
  render();
  // The first render happens before the pane is in the document, where nothing scrolls yet.
  scope.onFrame(() => (viewer.scrollTop = viewer.scrollHeight));
  return pane;
}
