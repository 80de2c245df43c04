// Message search over the open channel (or all channels), with keyboard choice.
import { movedSelection } from "../../presentation/list-keys";
import { locale, translate } from "../../presentation/i18n";
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { createLogger } from "../../base/logger";
import { showToast } from "../../base/toast";
import { setActiveChannel } from "../../link/stores/channels";
import type { WireSearchResult } from "../../link/wire/answers";
import { openOverlay } from "../../presentation/overlay";
import { renderMessagePreview } from "../content/text";
import type { FocusReturn } from "../channel/chat-header";

const log = createLogger("overlays");
export const SEARCH_DELAY_MS = 300;

export type SearchResult = WireSearchResult;

export interface SearchOptions {
  api: {
    search(q: string, options: { channelId?: number }, signal?: AbortSignal): Promise<{ results: SearchResult[] }>;
  };
  getRoot: () => HTMLElement | null;
  getCurrentChannelId: () => number | null;
  /** May wait for the channel's history; false: the message is not in it. */
  onJumpToMessage: (channelId: number, messageId: number) => boolean | Promise<boolean>;
  /** Where the focus goes after a result is chosen, or when the search has nowhere else to hand it. */
  focusComposer?: () => void;
}

function resultTime(text: string): string {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return `${d.toLocaleDateString(locale(), { month: "short", day: "numeric" })} ${d.toLocaleTimeString(locale(), { hour: "2-digit", minute: "2-digit" })}`;
}

export function createSearchController(o: SearchOptions): {
  /** `from`: where the focus goes back, when the search's opener hands none (the header's field). */
  open(from?: FocusReturn | null): void;
  cleanup(): void;
} {
  let close: (() => void) | null = null;
  // A chosen result is jumped to a frame later, once its channel shows; the jump ends with the controller.
  const jumps = new CleanupScope();

  function open(from: FocusReturn | null = null): void {
    const root = o.getRoot();
    if (close || !root) return;
    const scope = new CleanupScope();
    const { signal } = scope;
    let request: AbortController | null = null;
    let results: SearchResult[] = [];
    let selected = 0;
    const channelId = o.getCurrentChannelId();

    const overlay = createEl("div", { class: "search-overlay open", "data-testid": "search-overlay" });
    const box = createEl("div", { class: "search-overlay-box" });
    const input = createEl("input", {
      class: "search-overlay-input",
      placeholder: translate("msg.search.placeholder"),
      "aria-label": translate("msg.search.aria"),
      "data-testid": "search-overlay-input",
    });
    const status = createEl("div", { class: "search-overlay-status" });
    status.hidden = true;
    const list = createEl("div", {
      class: "search-overlay-results",
      role: "listbox",
      "aria-label": translate("msg.search.results_aria"),
      "data-testid": "search-overlay-results",
    });
    box.append(input, status, list);
    overlay.append(box);

    const setStatus = (text: string): void => {
      status.textContent = text;
      status.hidden = text === "";
    };
    const draw = (): void => {
      list.replaceChildren(
        ...results.map((r, i) => {
          const row = createEl("div", {
            class: i === selected ? "search-result-item search-result-item--active" : "search-result-item",
            role: "option",
            "aria-selected": String(i === selected),
            "data-testid": `search-result-${i}`,
          });
          const head = createEl("div", { class: "search-result-header" });
          head.append(
            createEl("span", { class: "search-result-channel" }, `#${r.channel_name}`),
            createEl("span", { class: "search-result-author" }, r.user?.username ?? ""),
            createEl("span", { class: "search-result-time" }, resultTime(r.timestamp)),
          );
          const text = typeof r.content === "string" ? r.content : "";
          const cut = text.length > 200;
          const content = createEl("div", { class: "search-result-content" });
          content.append(renderMessagePreview(cut ? text.slice(0, 200) : text), cut ? "..." : "");
          row.append(head, content);
          row.addEventListener("click", () => choose(r), { signal });
          return row;
        }),
      );
    };
    const choose = (r: SearchResult): void => {
      setActiveChannel(r.channel_id);
      shut(true);
      jumps.onFrame(() => {
        void Promise.resolve(o.onJumpToMessage(r.channel_id, r.message_id)).then((ok) => {
          if (!ok) showToast(translate("msg.search.not_loaded"), "info");
        });
      });
    };
    const run = async (query: string): Promise<void> => {
      request?.abort();
      request = new AbortController();
      const mine = request;
      setStatus(translate("msg.search.searching"));
      try {
        const r = await o.api.search(query, { channelId: channelId ?? undefined }, mine.signal);
        if (mine.signal.aborted) return;
        results = r.results;
        selected = 0;
        draw();
        setStatus(results.length === 0 ? translate("msg.search.none") : "");
      } catch (error) {
        if (mine.signal.aborted) return;
        log.error("Search failed", { query, error });
        showToast(translate("msg.search.failed"), "error");
        setStatus(translate("msg.search.failed"));
      }
    };
    const search = scope.restartableTimer(() => {
      const query = input.value.trim();
      if (query.length < 2) {
        request?.abort();
        results = [];
        draw();
        setStatus(query === "" ? "" : translate("msg.search.too_short"));
        return;
      }
      void run(query);
    }, SEARCH_DELAY_MS);
    input.addEventListener("input", () => search.schedule(), { signal });
    input.addEventListener(
      "keydown",
      (e) => {
        const moved = movedSelection(e.key, selected, results.length);
        if (moved !== null) {
          e.preventDefault();
          selected = moved;
          draw();
        } else if (e.key === "Enter" && results[selected]) choose(results[selected]);
      },
      { signal },
    );
    const shut = (chosen = false): void => {
      request?.abort();
      scope.destroy();
      close = null;
      // A result chosen is read, or answered, in the composer; closed without one, the
      // focus goes back to where it was, never to the page.
      const left = document.activeElement === null || document.activeElement === document.body;
      if (chosen) o.focusComposer?.();
      else if (left && from?.isConnected) from.focus();
      else if (left) o.focusComposer?.();
    };
    close = shut;
    openOverlay(scope, { backdrop: overlay, box, onClose: () => shut(), parent: root });
    scope.onFrame(() => input.focus());
  }

  return {
    open,
    cleanup: () => {
      close?.();
      jumps.destroy();
    },
  };
}
