// The full-window settings overlay: the tabs and the pane of the current one.
// A pane is built when shown and dropped when another tab is chosen.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { authStore } from "../../link/stores/auth";
import { uiStore } from "../../link/stores/ui";
import { onLanguageChange, translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { createAccessibilityPane } from "./accessibility";
import { createAdvancedPane } from "./advanced";
import { createAppearancePane } from "./appearance";
import { createLanguagePane } from "./language";
import { createNotificationsPane } from "./notifications";
import { createTextImagesPane } from "./text-images";

export type PaneBuilder = (scope: CleanupScope) => HTMLElement;

interface Tab {
  key: string;
  labelKey: string;
  icon: string;
  build: PaneBuilder;
}

export interface SettingsOverlayOptions {
  isAuthenticated?: boolean;
  onClose: () => void;
  onLogout?: () => void;
  /** The Account pane, built by the sign-in feature; without it there is no Account tab. */
  accountPane?: PaneBuilder;
  /** Panes that join with their features (voice, keybinds), in the order given. */
  extraPanes?: readonly Tab[];
}

export interface SettingsOverlay {
  mount(container: HTMLElement): void;
  destroy(): void;
  open(): void;
  close(): void;
}

export function createSettingsOverlay(options: SettingsOverlayOptions): SettingsOverlay {
  const scope = new CleanupScope();
  const signedIn = options.isAuthenticated !== false;
  const account: Tab | null =
    signedIn && options.accountPane ? { key: "account", labelKey: "settings.tab.account", icon: "user", build: options.accountPane } : null;
  const appTabs: Tab[] = [
    { key: "appearance", labelKey: "settings.tab.appearance", icon: "palette", build: createAppearancePane },
    { key: "language", labelKey: "settings.tab.language", icon: "settings", build: createLanguagePane },
    { key: "notifications", labelKey: "settings.tab.notifications", icon: "bell", build: createNotificationsPane },
    { key: "text_images", labelKey: "settings.tab.text_images", icon: "image", build: createTextImagesPane },
    { key: "accessibility", labelKey: "settings.tab.accessibility", icon: "eye", build: createAccessibilityPane },
    ...(options.extraPanes ?? []),
    { key: "advanced", labelKey: "settings.tab.advanced", icon: "settings", build: createAdvancedPane },
  ];
  const tabs = account ? [account, ...appTabs] : appTabs;
  let current = tabs[0];
  let paneScope: CleanupScope | null = null;

  const element = createEl("div", { class: "settings-overlay", "data-testid": "settings-overlay" });
  const panel = createEl("div", { class: "settings-panel" });
  const sidebar = createEl("nav", { class: "settings-sidebar", role: "tablist" });
  const content = createEl("div", { class: "settings-content" });
  const closeWrap = createEl("div", { class: "settings-close-wrap" });
  const closeButton = createEl("button", { class: "settings-close-btn", type: "button", "aria-label": "Close", "data-testid": "settings-close" });
  closeButton.appendChild(createIcon("x", 18));
  closeWrap.append(closeButton, createEl("div", { class: "settings-esc-label" }, "ESC"));
  panel.append(sidebar, content, closeWrap);
  element.appendChild(panel);

  function renderSidebar(): void {
    sidebar.replaceChildren();
    if (account) {
      const user = authStore.getState().user;
      const profile = createEl("div", { class: "settings-sidebar-profile" });
      const edit = createEl("button", { class: "settings-profile-edit", type: "button" }, "Edit Profile");
      edit.addEventListener("click", () => show(account));
      profile.append(
        createEl("div", { class: "settings-profile-avatar" }, (user?.username[0] ?? "U").toUpperCase()),
        createEl("div", { class: "settings-profile-name" }, user?.username ?? "Unknown"),
        edit,
      );
      sidebar.append(profile, createEl("div", { class: "settings-cat" }, translate("settings.cat.user")), navItem(account));
    }
    sidebar.appendChild(createEl("div", { class: "settings-cat" }, translate("settings.cat.app")));
    for (const tab of appTabs) sidebar.appendChild(navItem(tab));
    if (signedIn && options.onLogout) {
      const logoutBlock = createEl("div", { class: "settings-sidebar-logout" });
      const logout = createEl("button", { class: "settings-nav-item danger", type: "button", "data-testid": "settings-logout" }, "Log Out");
      logout.addEventListener("click", () => options.onLogout?.());
      logoutBlock.append(createEl("div", { class: "settings-sep" }), logout);
      sidebar.appendChild(logoutBlock);
    }
  }

  function navItem(tab: Tab): HTMLElement {
    const active = tab === current;
    const item = createEl("button", {
      class: active ? "settings-nav-item active" : "settings-nav-item",
      type: "button",
      role: "tab",
      "aria-selected": String(active),
      "data-testid": `settings-tab-${tab.key}`,
    });
    item.append(createIcon(tab.icon, 18), createEl("span", {}, translate(tab.labelKey)));
    item.addEventListener("click", () => show(tab));
    return item;
  }

  function renderPane(): void {
    paneScope?.destroy();
    paneScope = new CleanupScope();
    content.replaceChildren(createEl("h1", {}, translate(current.labelKey)), current.build(paneScope));
  }

  function show(tab: Tab): void {
    current = tab;
    renderSidebar();
    renderPane();
  }

  const setOpen = (open: boolean): void => {
    element.classList.toggle("open", open);
  };

  return {
    mount(container) {
      renderSidebar();
      renderPane();
      container.appendChild(element);
      closeButton.addEventListener("click", () => options.onClose(), { signal: scope.signal });
      scope.onEvent(element, "click", (e) => {
        if (e.target === element) options.onClose();
      });
      scope.onEvent(document, "keydown", (e) => {
        if ((e as KeyboardEvent).key === "Escape" && element.classList.contains("open")) options.onClose();
      });
      scope.onStoreChange(uiStore, (s) => s.settingsOpen, setOpen);
      setOpen(uiStore.getState().settingsOpen);
      scope.addCleanup(
        onLanguageChange(() => {
          renderSidebar();
          renderPane();
        }),
      );
    },
    open: () => setOpen(true),
    close: () => setOpen(false),
    destroy() {
      paneScope?.destroy();
      paneScope = null;
      scope.destroy();
      element.remove();
    },
  };
}
