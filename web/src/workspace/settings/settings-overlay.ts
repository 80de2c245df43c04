// The full-window settings with its tab navigation. Panes are built afresh each
// time they are shown and dropped with the tab (or the overlay).
import { getLanguage, getLanguages, onLanguageChange, setLanguage, translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { createAccessibilityPane } from "./accessibility";
import { createAdvancedPane } from "./advanced";
import { createLogsPane } from "./logs";
import { createAppearancePane } from "./appearance";
import { createNotificationsPane } from "./notifications";
import { createTextImagesPane } from "./text-images";
import { createKeybindsPane } from "./keybinds";
import type { KeyControls } from "./key-controls";
import { createVoiceAudioPane, type VoiceSettings } from "./voice-audio/pane";
import { authStore, uiStore } from "../../link/stores";
import { CleanupScope } from "../../base/cleanup";
import { appendChildren, clearChildren, createEl, setText } from "../../base/dom";
import type { View } from "../../base/view";
import { createAccountPane, type AccountCallbacks } from "../account/account-pane";
import { openOverlay } from "../chrome/overlay";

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

type TabKey =
  | "account"
  | "appearance"
  | "language"
  | "notifications"
  | "text_images"
  | "accessibility"
  | "voice_audio"
  | "keybinds"
  | "advanced"
  | "logs";
interface Tab {
  key: TabKey;
  icon: string;
  build(scope: CleanupScope): HTMLElement;
}

export function createLanguagePane(scope: CleanupScope): HTMLDivElement {
  const pane = createEl("div", { class: "settings-pane active" });
  const heading = createEl("h3", { class: "settings-section-title" });
  const description = createEl("div", { class: "setting-desc" });
  const select = createEl("select", { class: "form-input", "data-testid": "language-select" });
  select.style.maxWidth = "280px";
  for (const language of getLanguages())
    select.appendChild(createEl("option", { value: language.code }, language.name));
  select.value = getLanguage();
  const fallback = createEl("div", { class: "setting-desc" });
  const hint = createEl("div", { class: "setting-desc" });
  for (const note of [fallback, hint]) {
    note.style.fontSize = "12px";
    note.style.marginTop = "8px";
  }
  const label = (): void => {
    setText(heading, translate("settings.language.heading"));
    setText(description, translate("settings.language.description"));
    setText(fallback, translate("settings.language.fallback_note"));
    setText(hint, translate("settings.language.installer_hint"));
  };
  label();
  scope.onEvent(select, "change", () => {
    setLanguage(select.value);
    label();
  });
  appendChildren(pane, heading, description, select, fallback, hint);
  return pane;
}

/** The tabs in sidebar order; the account tab only when signed in, the voice tabs only with a voice session. */
function settingsTabs(options: SettingsOverlayOptions, signedIn: boolean): Tab[] {
  const voice = options.voice;
  return [
    ...(signedIn
      ? [{ key: "account" as const, icon: "user", build: (scope: CleanupScope) => createAccountPane(options, scope) }]
      : []),
    { key: "appearance", icon: "palette", build: createAppearancePane },
    { key: "language", icon: "settings", build: createLanguagePane },
    { key: "notifications", icon: "bell", build: createNotificationsPane },
    { key: "text_images", icon: "image", build: createTextImagesPane },
    { key: "accessibility", icon: "eye", build: createAccessibilityPane },
    ...(voice
      ? [
          {
            key: "voice_audio" as const,
            icon: "mic",
            build: (scope: CleanupScope) =>
              createVoiceAudioPane({ voice: voice.settings, controls: voice.controls }, scope),
          },
          {
            key: "keybinds" as const,
            icon: "keyboard",
            build: (scope: CleanupScope) => createKeybindsPane(voice.controls, scope),
          },
        ]
      : []),
    { key: "advanced", icon: "settings", build: createAdvancedPane },
    {
      key: "logs",
      icon: "scroll-text",
      build: (scope: CleanupScope) => createLogsPane(scope, { voiceDiagnostics: options.voiceDiagnostics }),
    },
  ];
}

function createCloseButton(scope: CleanupScope, onClose: () => void): HTMLElement {
  const closeWrap = createEl("div", { class: "settings-close-wrap" });
  const closeButton = createEl("button", {
    type: "button",
    class: "settings-close-btn",
    "aria-label": "Close",
    "data-testid": "settings-close",
  });
  closeButton.appendChild(createIcon("x", 18));
  appendChildren(closeWrap, closeButton, createEl("div", { class: "settings-esc-label" }, "ESC"));
  scope.onEvent(closeButton, "click", () => onClose());
  return closeWrap;
}

export function createSettingsOverlay(options: SettingsOverlayOptions): SettingsOverlay {
  const signedIn = options.isAuthenticated !== false;
  const tabs = settingsTabs(options, signedIn);
  let currentTab: TabKey = tabs[0].key;
  let scope: CleanupScope | null = null;
  let paneScope: CleanupScope | null = null;
  let element: HTMLElement | null = null;
  let fillOnce: () => void = () => undefined;
  let voiceShown: (open: boolean) => void = () => undefined;

  function build(): { overlay: HTMLElement; panel: HTMLElement } {
    const s = scope!;
    const overlay = createEl("div", { class: "settings-overlay", "data-testid": "settings-overlay" });
    const panel = createEl("div", { class: "settings-panel" });
    const sidebar = createEl("nav", { class: "settings-sidebar" });
    const content = createEl("div", { class: "settings-content" });
    const heading = createEl("h1");
    const body = createEl("div");
    appendChildren(content, heading, body);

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
      s.onEvent(logout, "click", () => options.onLogout());
      appendChildren(logoutBlock, createEl("div", { class: "settings-sep" }), logout);
      sidebar.appendChild(logoutBlock);
      s.addCleanup(onLanguageChange(() => setText(logoutText, translate("settings.logout"))));
    }

    const closeWrap = createCloseButton(s, options.onClose);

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
      if (paneScope) s.destroyChild(paneScope);
      paneScope = s.addChild(new CleanupScope());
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
      if (voiceDropped && paneScope) {
        s.destroyChild(paneScope);
        paneScope = null;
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
