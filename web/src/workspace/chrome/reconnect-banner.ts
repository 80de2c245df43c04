// The strip that says the connection is gone or the service is restarting.
import { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import { translate } from "../../presentation/i18n";

export interface ReconnectBanner {
  element: HTMLElement;
  showRestart(seconds: number): void;
  showReconnecting(): void;
  hide(): void;
  destroy(): void;
}

export function createReconnectBanner(): ReconnectBanner {
  const scope = new CleanupScope();
  const element = createEl("div", {
    class: "reconnecting-banner",
    role: "status",
    "data-testid": "reconnecting-banner",
  });
  // The running countdown, if any; each show replaces it.
  const countdown = scope.slot<CleanupScope>();
  const stop = (): void => countdown.clear();
  const showReconnecting = (): void => {
    stop();
    setText(element, translate("banner.reconnecting"));
    element.classList.add("visible");
  };
  return {
    element,
    showRestart(seconds) {
      stop();
      let left = seconds;
      setText(element, translate("banner.restart", { seconds: left }));
      element.classList.add("visible");
      countdown.set(new CleanupScope()).onInterval(() => {
        left -= 1;
        if (left <= 0) showReconnecting();
        else setText(element, translate("banner.restart", { seconds: left }));
      }, 1000);
    },
    showReconnecting,
    hide() {
      stop();
      element.classList.remove("visible");
    },
    destroy() {
      scope.destroy();
      element.remove();
    },
  };
}
