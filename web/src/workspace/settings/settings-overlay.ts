// The full-window settings with its tab navigation. Panes are built afresh each
// time they are shown and dropped with the tab (or the overlay).
import { onLanguageChange, translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import type { KeyControls } from "./key-controls";
import type { VoiceSettings } from "./voice-audio";
import { authStore, uiStore } from "../../link/stores";
import { CleanupScope } from "../../base/cleanup";
import { appendChildren, clearChildren, createEl, setText } from "../../base/dom";
import type { View } from "../../base/view";
import type { AccountCallbacks } from "../account/account-pane";
import { openOverlay } from "../chrome/overlay";
import { settingsTabs, type Tab, type TabKey } from "./settings-tabs";

export { createLanguagePane } from "./language";

export interface SettingsOverlayOptions extends AccountCallbacks {
  /** Absent counts as signed in. */
  isAuthenticated?: boolean;
  /** The Voice & Audio and Keybinds tabs appear when these are handed in. */
  voice?: { controls: KeyControls; settings: VoiceSettings };
  onClose(): void;
  onLogout(): void;
  /** The voice session's debug snapshot for the Logs tab. */
  voiceDiagnostics?: () => unknown;
}

export interface SettingsOverlay extends View {
  open(): void;
  close(): void;
}

interface SettingsSidebar {
  sidebar: HTMLElement;
  catUser: HTMLElement;
  catApp: HTMLElement;
  navItems: Map<TabKey, { item: HTMLElement; text: HTMLElement }>;
}

/** The navigation: the profile, one item per tab and the log-out, each under the overlay's scope. */
function buildSidebar(
  s: CleanupScope,
  tabs: readonly Tab[],
  signedIn: boolean,
  select: (key: TabKey) => void,
  onLogout: () => void,
): SettingsSidebar {
  const sidebar = createEl("nav", { class: "settings-sidebar" });
  const navItems = new Map<TabKey, { item: HTMLElement; text: HTMLElement }>();
  const catUser = createEl("div", { class: "settings-cat" });
  const catApp = createEl("div", { class: "settings-cat" });
  if (signedIn) {
    const name = authStore.getState().user?.username || "";
    const profile = createEl("div", { class: "settings-sidebar-profile" });
    const edit = createEl(
      "button",
      { type: "button", class: "settings-sidebar-edit" },
      translate("settings.sidebar.edit_profile"),
    );
    appendChildren(
      profile,
      createEl("div", { class: "settings-sidebar-avatar" }, (name.charAt(0) || "U").toUpperCase()),
      createEl("div", { class: "settings-sidebar-name" }, name || translate("settings.account.unknown_user")),
      edit,
    );
    s.onEvent(edit, "click", () => select("account"));
    appendChildren(sidebar, profile, catUser);
  }
  for (const tab of tabs) {
    if (tab.key !== "account" && !sidebar.contains(catApp)) sidebar.appendChild(catApp);
    const text = createEl("span");
    const item = createEl("button", { type: "button", class: "settings-nav-item", role: "tab", "data-tab": tab.key });
    appendChildren(item, createIcon(tab.icon, 18), text);
    s.onEvent(item, "click", () => select(tab.key));
    navItems.set(tab.key, { item, text });
    sidebar.appendChild(item);
  }
  if (signedIn) {
    const logoutBlock = createEl("div", { class: "settings-sidebar-logout" });
    const logoutText = createEl("span", {}, translate("settings.logout"));
    const logout = createEl("button", {
      type: "button",
      class: "settings-nav-item danger",
      "data-testid": "settings-logout",
    });
    appendChildren(logout, createIcon("log-out", 18), logoutText);
    s.onEvent(logout, "click", () => onLogout());
    appendChildren(logoutBlock, createEl("div", { class: "settings-sep" }), logout);
    sidebar.appendChild(logoutBlock);
    s.addCleanup(onLanguageChange(() => setText(logoutText, translate("settings.logout"))));
  }

  return { sidebar, catUser, catApp, navItems };
}

export function createSettingsOverlay(options: SettingsOverlayOptions): SettingsOverlay {
  const signedIn = options.isAuthenticated !== false;
  const tabs = settingsTabs(options, signedIn);
  let currentTab: TabKey = tabs[0].key;
  let scope: CleanupScope | null = null;
  let element: HTMLElement | null = null;
  let fillOnce: () => void = () => undefined;
  let voiceShown: (open: boolean) => void = () => undefined;

  function build(): { overlay: HTMLElement; panel: HTMLElement } {
    const s = scope!;
    // The shown pane, dropped with its tab.
    const pane = s.slot<CleanupScope>();
    const overlay = createEl("div", { class: "settings-overlay", "data-testid": "settings-overlay" });
    const panel = createEl("div", { class: "settings-panel" });
    const content = createEl("div", { class: "settings-content" });
    const heading = createEl("h1");
    const body = createEl("div");
    appendChildren(content, heading, body);

    const { sidebar, catUser, catApp, navItems } = buildSidebar(s, tabs, signedIn, select, () => options.onLogout());

    const closeWrap = createEl("div", { class: "settings-close-wrap" });
    const closeButton = createEl("button", {
      type: "button",
      class: "settings-close-btn",
      "aria-label": "Close",
      "data-testid": "settings-close",
    });
    closeButton.appendChild(createIcon("x", 18));
    appendChildren(closeWrap, closeButton, createEl("div", { class: "settings-esc-label" }, "ESC"));
    s.onEvent(closeButton, "click", () => options.onClose());

    const labelAll = (): void => {
      setText(catUser, translate("settings.cat.user"));
      setText(catApp, translate("settings.cat.app"));
      for (const [key, { item, text }] of navItems) {
        setText(text, translate(`settings.tab.${key}`));
        item.classList.toggle("active", key === currentTab);
        item.setAttribute("aria-selected", String(key === currentTab));
      }
      setText(heading, translate(`settings.tab.${currentTab}`));
    };
    const fill = (): void => {
      const paneScope = pane.set(s.child());
      clearChildren(body);
      labelAll();
      body.appendChild(tabs.find((t) => t.key === currentTab)!.build(paneScope));
      // Each tab opens at its top, not where the one before was scrolled to.
      content.scrollTop = 0;
    };
    function select(key: TabKey): void {
      currentTab = key;
      fill();
    }
    // Panes are built when the overlay is first opened, not while it is hidden.
    let filled = false;
    fillOnce = () => {
      if (filled) return;
      filled = true;
      fill();
    };
    s.addCleanup(onLanguageChange(() => (filled ? fill() : labelAll())));
    // Closing runs the Voice & Audio pane's cleanup (microphone, camera preview, test); opening rebuilds it.
    let voiceDropped = false;
    voiceShown = (open) => {
      if (open && voiceDropped) fill();
      voiceDropped = !open && filled && currentTab === "voice_audio";
      if (voiceDropped && pane.value) {
        pane.clear();
        clearChildren(body);
      }
    };
    labelAll();

    appendChildren(panel, sidebar, content);
    appendChildren(overlay, panel, closeWrap);
    return { overlay, panel };
  }

  const setOpen = (open: boolean): void => {
    if (!element) return;
    if (open) fillOnce();
    voiceShown(open);
    element.classList.toggle("open", open);
  };

  return {
    mount(container) {
      scope = new CleanupScope();
      const { overlay, panel } = build();
      element = overlay;
      openOverlay(scope, {
        backdrop: overlay,
        box: panel,
        onClose: options.onClose,
        escape: () => overlay.classList.contains("open"),
        parent: container,
      });
      scope.onStoreChange(uiStore, (s) => s.settingsOpen, setOpen);
      setOpen(uiStore.getState().settingsOpen);
    },
    destroy() {
      scope?.destroy();
      scope = null;
      element?.remove();
      element = null;
    },
    open: () => setOpen(true),
    close: () => setOpen(false),
  };
}
