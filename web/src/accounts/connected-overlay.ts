// The full-window confirmation after sign-in, shown while the first state loads;
// "Ready!" once it has, then the hand-over 800 ms later.
import { translate } from "../presentation/i18n";
import { createIcon } from "../presentation/icons";
import { badgeColour, inkOn } from "../presentation/avatar";
import { CleanupScope } from "../base/cleanup";
import { appendChildren, clearChildren, createEl } from "../base/dom";

export const READY_HANDOVER_MS = 800;

export { BADGE_PALETTE, badgeColour } from "../presentation/avatar";

export interface ConnectedOverlayOptions {
  serverName: string;
  username: string;
  motd: string;
  onReady: () => void;
}

export interface ConnectedOverlay {
  element: HTMLElement;
  show(): void;
  markReady(): void;
  destroy(): void;
}

export function createConnectedOverlay(options: ConnectedOverlayOptions): ConnectedOverlay {
  const element = createEl("div", { class: "connected-overlay", "data-testid": "connected-overlay" });
  const badge = createEl("div", { class: "connected-srv-icon" }, options.serverName.charAt(0).toUpperCase());
  badge.style.background = badgeColour(options.serverName);
  badge.style.color = inkOn(badgeColour(options.serverName));
  const check = createEl("div", { class: "connected-check-badge" });
  check.appendChild(createIcon("check", 14));
  const iconWrap = createEl("div", { class: "connected-icon-wrap" });
  appendChildren(iconWrap, badge, check);
  const spinner = createEl("div", { class: "spinner" });
  const loaderText = createEl("span", {}, translate("connected.loader"));
  const loader = createEl("div", { class: "connected-loader" });
  appendChildren(loader, spinner, loaderText);
  appendChildren(
    element,
    iconWrap,
    createEl("div", { class: "connected-text" }, translate("connected.title")),
    createEl("div", { class: "connected-user" }, translate("connected.user", { username: options.username })),
    createEl("div", { class: "connected-motd" }, options.motd),
    loader,
  );

  const scope = new CleanupScope();
  let cancelHandover = (): void => undefined;
  return {
    element,
    show: () => element.classList.add("visible"),
    markReady() {
      if (scope.isDestroyed) return;
      spinner.style.display = "none";
      clearChildren(loaderText);
      appendChildren(loaderText, createIcon("check", 16), translate("connected.ready"));
      cancelHandover();
      cancelHandover = scope.onTimeout(() => options.onReady(), READY_HANDOVER_MS);
    },
    destroy() {
      scope.destroy();
      element.remove();
    },
  };
}
