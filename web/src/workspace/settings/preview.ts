// Test-only: shows one of these panes in the settings frame without the rest of
// the workspace, so end-to-end runs can look at it in the real view.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { createIcon } from "../../presentation/icons";
import { translate } from "../../presentation/i18n";
import { createAccessibilityPane } from "./accessibility";
import { createAppearancePane } from "./appearance";
import { createNotificationsPane } from "./notifications";
import { createTextImagesPane } from "./text-images";

const PANES = {
  appearance: { icon: "palette", build: createAppearancePane },
  notifications: { icon: "bell", build: createNotificationsPane },
  text_images: { icon: "image", build: createTextImagesPane },
  accessibility: { icon: "eye", build: createAccessibilityPane },
} as const;

export type PreviewTab = keyof typeof PANES;

export interface PanePreview {
  element: HTMLElement;
  destroy(): void;
}

/** Mounts the pane of `tab` in an open settings frame under `target`; destroy removes it and its listeners. */
export function mountPanePreview(tab: PreviewTab = "appearance", target: HTMLElement = document.body): PanePreview {
  const scope = new CleanupScope();
  const sidebar = createEl("nav", { class: "settings-sidebar" });
  sidebar.append(createEl("div", { class: "settings-cat" }, translate("settings.cat.app")));
  for (const [id, pane] of Object.entries(PANES)) {
    const item = createEl("div", { class: id === tab ? "settings-nav-item active" : "settings-nav-item" });
    item.append(createIcon(pane.icon, 18), createEl("span", {}, translate(`settings.tab.${id}`)));
    sidebar.append(item);
  }
  const content = createEl("div", { class: "settings-content" });
  content.append(createEl("h1", {}, translate(`settings.tab.${tab}`)), PANES[tab].build(scope));
  const panel = createEl("div", { class: "settings-panel" });
  panel.append(sidebar, content);
  const element = createEl("div", { class: "settings-overlay open", "data-testid": `pane-preview-${tab}` });
  element.append(panel);
  target.append(element);
  return {
    element,
    destroy() {
      scope.destroy();
      element.remove();
    },
  };
}

/** The appearance pane, the one the screenshot tests look at first. */
export function mountAppearancePreview(target: HTMLElement = document.body): PanePreview {
  return mountPanePreview("appearance", target);
}
