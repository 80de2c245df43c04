// The strip at the top of the main page that offers a newer client: it checks 3 s
// after mounting and again on `recheck` (the server's client_update_available),
// never on a timer, and can be put off until the next recheck.
import { CleanupScope } from "../base/cleanup";
import { createLogger } from "../base/logger";
import { appendChildren, clearChildren, createEl, setText } from "../base/dom";
import { onLanguageChange, translate, type TranslationKey } from "../presentation/i18n";
import { checkClientUpdate, installWithProgress, offeredVersion, type ProgressView } from "./update-calls";
import { errorText } from "../base/error-text";

const log = createLogger("update-notifier");

export const FIRST_CHECK_DELAY_MS = 3000;

export interface UpdateNotifier {
  mount(container: HTMLElement): void;
  destroy(): void;
  recheck(): void;
}

export function createUpdateNotifier({ serverUrl }: { serverUrl: string }): UpdateNotifier {
  const scope = new CleanupScope();
  // The banner shown, with its buttons and the progress subscription of its install.
  const shown = scope.slot<CleanupScope>();
  let container: HTMLElement | null = null;
  let banner: HTMLElement | null = null;
  let dismissed = false;
  let installing = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  // Each text of the banner is the function that writes it, written again on a change of language.
  const says = <E extends HTMLElement>(owner: CleanupScope, element: E, text: () => string): E => {
    const write = (): void => setText(element, text());
    write();
    owner.addCleanup(onLanguageChange(write));
    return element;
  };
  const line = (owner: CleanupScope, text: () => string): HTMLElement =>
    says(owner, createEl("span", { class: "update-banner-text" }), text);

  const button = (
    owner: CleanupScope,
    classes: string,
    key: TranslationKey,
    onClick: () => void,
  ): HTMLButtonElement => {
    const b = says(owner, createEl("button", { class: `update-banner-btn ${classes}`, type: "button" }), () =>
      translate(key),
    );
    owner.onEvent(b, "click", onClick);
    return b;
  };

  const hide = (): void => shown.clear();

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
    if (!container || banner || scope.isDestroyed) return;
    const own = shown.set(new CleanupScope());
    const element = createEl("div", { class: "update-banner", "data-testid": "update-banner", role: "status" });
    banner = element;
    own.addCleanup(() => {
      element.remove();
      if (banner === element) banner = null;
      installing = false;
    });
    appendChildren(
      element,
      line(own, () => translate("update_notifier.available", { version })),
      button(own, "update-banner-install", "update_notifier.btn.update_now", () => void install(own, element, version)),
      button(own, "update-banner-later", "update_notifier.btn.later", dismiss),
    );
    container.insertBefore(element, container.firstChild);
  }

  async function install(own: CleanupScope, element: HTMLElement, version: string): Promise<void> {
    if (installing || own.isDestroyed) return;
    installing = true;
    clearChildren(element);
    const phase = own.child();
    let current = (): string => translate("update_notifier.downloading", { version });
    const text = line(phase, () => current());
    const fill = createEl("div", { class: "update-banner-fill" });
    const track = createEl("div", { class: "update-banner-track" });
    track.appendChild(fill);
    appendChildren(element, text, track);

    const onProgress = (view: NonNullable<ProgressView>): void => {
      if (view.kind === "installing") current = () => translate("update_notifier.installing");
      else if (view.kind === "percent")
        current = () => translate("update_notifier.downloading_pct", { version, percent: view.percent });
      else current = () => translate("update_notifier.downloading_mb", { version, mb: view.mb });
      setText(text, current());
    };
    // Hiding the banner ends the progress subscription; hidden before it stands, nothing installs.
    try {
      await installWithProgress(own, serverUrl, { fill, onProgress });
    } catch (e) {
      log.error("Update install failed", { error: errorText(e) });
      if (own.isDestroyed) return;
      installing = false;
      phase.destroy();
      clearChildren(element);
      appendChildren(
        element,
        line(own, () => translate("update_notifier.fail")),
        button(own, "update-banner-install", "update_notifier.btn.retry", () => void install(own, element, version)),
        button(own, "update-banner-later", "update_notifier.btn.dismiss", dismiss),
      );
    }
  }

  return {
    mount(target) {
      container = target;
      if (timer !== null) clearTimeout(timer);
      // Not the scope's: the first check runs even when the banner is gone by then, and shows nothing.
      timer = setTimeout(() => {
        timer = null;
        void check();
      }, FIRST_CHECK_DELAY_MS);
    },
    destroy() {
      scope.destroy();
      container = null;
    },
    recheck() {
      if (installing) return;
      dismissed = false;
      hide();
      void check();
    },
  };
}
