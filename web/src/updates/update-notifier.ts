// The strip at the top of the main page that offers a newer client: it checks 3 s
// after mounting and again on `recheck` (the server's client_update_available),
// never on a timer, and can be put off until the next recheck.
import { createLogger } from "../base/logger";
import { appendChildren, clearChildren, createEl, setText } from "../base/dom";
import { listen, type UnlistenFn } from "../shell/core";
import { translate } from "../presentation/i18n";
import {
  checkClientUpdate,
  downloadAndInstallUpdate,
  offeredVersion,
  progressView,
  type UpdateProgress,
} from "./update-calls";
import { errorText } from "../base/error-text";

const log = createLogger("update-notifier");

export const FIRST_CHECK_DELAY_MS = 3000;

export interface UpdateNotifier {
  mount(container: HTMLElement): void;
  destroy(): void;
  recheck(): void;
}

export function createUpdateNotifier({ serverUrl }: { serverUrl: string }): UpdateNotifier {
  let container: HTMLElement | null = null;
  let banner: HTMLElement | null = null;
  let dismissed = false;
  // Set while an install runs: a function that ends its progress subscription.
  let progress: (() => void) | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const button = (classes: string, key: string, onClick: () => void): HTMLButtonElement => {
    const b = createEl("button", { class: `update-banner-btn ${classes}`, type: "button" }, translate(key));
    b.addEventListener("click", onClick);
    return b;
  };

  function hide(): void {
    progress?.();
    progress = null;
    banner?.remove();
    banner = null;
  }

  function dismiss(): void {
    dismissed = true;
    hide();
  }

  async function check(): Promise<void> {
    if (dismissed) return;
    const version = offeredVersion(await checkClientUpdate(serverUrl));
    if (version !== null && !dismissed) show(version);
  }

  function show(version: string): void {
    if (!container || banner) return;
    banner = createEl("div", { class: "update-banner", "data-testid": "update-banner", role: "status" });
    appendChildren(
      banner,
      createEl("span", { class: "update-banner-text" }, translate("update_notifier.available", { version })),
      button("update-banner-install", "update_notifier.btn.update_now", () => void install(version)),
      button("update-banner-later", "update_notifier.btn.later", dismiss),
    );
    container.insertBefore(banner, container.firstChild);
  }

  async function install(version: string): Promise<void> {
    const own = banner;
    if (!own || progress) return;
    clearChildren(own);
    const text = createEl(
      "span",
      { class: "update-banner-text" },
      translate("update_notifier.downloading", { version }),
    );
    const fill = createEl("div", { class: "update-banner-fill" });
    const track = createEl("div", { class: "update-banner-track" });
    track.appendChild(fill);
    appendChildren(own, text, track);

    // The subscription belongs to this install; hide() ends it, even before it stands.
    let unlisten: UnlistenFn | null = null;
    let ended = false;
    const end = (): void => {
      ended = true;
      unlisten?.();
      unlisten = null;
    };
    progress = end;
    const onProgress = (payload: UpdateProgress): void => {
      if (banner !== own) return;
      const view = progressView(payload);
      if (!view) return;
      if (view.kind === "installing") {
        fill.style.width = "100%";
        setText(text, translate("update_notifier.installing"));
      } else if (view.kind === "percent") {
        fill.style.width = `${view.percent}%`;
        setText(text, translate("update_notifier.downloading_pct", { version, percent: view.percent }));
      } else {
        setText(text, translate("update_notifier.downloading_mb", { version, mb: view.mb }));
      }
    };
    try {
      const stop = await listen("update-progress", (event) => onProgress(event.payload));
      if (ended) stop();
      else unlisten = stop;
      if (banner !== own) return;
      await downloadAndInstallUpdate(serverUrl);
    } catch (e) {
      log.error("Update install failed", { error: errorText(e) });
      end();
      if (progress === end) progress = null;
      if (banner !== own) return;
      clearChildren(own);
      appendChildren(
        own,
        createEl("span", { class: "update-banner-text" }, translate("update_notifier.fail")),
        button("update-banner-install", "update_notifier.btn.retry", () => void install(version)),
        button("update-banner-later", "update_notifier.btn.dismiss", dismiss),
      );
    }
  }

  return {
    mount(target) {
      container = target;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        void check();
      }, FIRST_CHECK_DELAY_MS);
    },
    destroy() {
      hide();
      container = null;
    },
    recheck() {
      if (progress) return;
      dismissed = false;
      hide();
      void check();
    },
  };
}
