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
import { openOverlay } from "../../presentation/overlay";
import { nameControls } from "../../presentation/setting-rows";
import { createSettingsFlow, type TabKey } from "./settings-overlay-model";
import { createCloseButton, createLogoutBlock, createProfileCard } from "./settings-sidebar";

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
  // The whole interface switches on a confirmed choice: a pick from the open list,
  // or Enter (or leaving the field) after the arrows moved through the languages.
  let stepped = false;
  const confirm = (): void => {
    stepped = false;
    if (select.value === getLanguage()) return;
    setLanguage(select.value);
    label();
  };
  scope.onEvent(select, "keydown", (e) => {
    const key = (e as KeyboardEvent).key;
    if (["ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"].includes(key)) stepped = true;
    else if (key === "Enter" && stepped) confirm();
  });
  scope.onEvent(select, "change", () => {
    if (!stepped) confirm();
  });
  scope.onEvent(select, "blur", () => {
    if (stepped) confirm();
  });
  appendChildren(pane, heading, description, select, fallback, hint);
  return pane;
}

function settingsTabs(options: SettingsOverlayOptions): Tab[] {
  const voice = options.voice;
  return [
    ...(options.isAuthenticated !== false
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

interface NavItem {
  item: HTMLElement;
  text: HTMLElement;
}

/** The sidebar: profile, the tab items under their two categories, log-out. */
function buildSidebar(
  s: CleanupScope,
  options: SettingsOverlayOptions,
  tabs: readonly Tab[],
  select: (key: TabKey) => void,
): { sidebar: HTMLElement; catUser: HTMLElement; catApp: HTMLElement; navItems: Map<TabKey, NavItem> } {
  const signedIn = options.isAuthenticated !== false;
  const sidebar = createEl("nav", { class: "settings-sidebar" });
  const navItems = new Map<TabKey, NavItem>();
  const catUser = createEl("div", { class: "settings-cat" });
  const catApp = createEl("div", { class: "settings-cat" });
  if (signedIn) {
    const name = authStore.getState().user?.username || "";
    appendChildren(
      sidebar,
      createProfileCard(s, name, () => select("account")),
      catUser,
    );
  }
  for (const tab of tabs) {
    if (tab.key !== "account" && !sidebar.contains(catApp)) sidebar.appendChild(catApp);
    const text = createEl("span");
    const item = createEl("button", { type: "button", class: "settings-nav-item", "data-tab": tab.key });
    appendChildren(item, createIcon(tab.icon, 18), text);
    s.onEvent(item, "click", () => select(tab.key));
    navItems.set(tab.key, { item, text });
    sidebar.appendChild(item);
  }
  if (signedIn) sidebar.appendChild(createLogoutBlock(s, () => options.onLogout()));
  return { sidebar, catUser, catApp, navItems };
}

export function createSettingsOverlay(options: SettingsOverlayOptions): SettingsOverlay {
  const tabs = settingsTabs(options);
  const flow = createSettingsFlow(tabs[0].key);
  let scope: CleanupScope | null = null;
  let element: HTMLElement | null = null;
  let shown: (open: boolean) => void = () => undefined;

  function build(): { overlay: HTMLElement; panel: HTMLElement } {
    const s = scope!;
    let paneScope: CleanupScope | null = null;
    const overlay = createEl("div", { class: "settings-overlay", "data-testid": "settings-overlay" });
    const panel = createEl("div", { class: "settings-panel" });
    const content = createEl("div", { class: "settings-content" });
    const heading = createEl("h1");
    const body = createEl("div");
    appendChildren(content, heading, body);
    const select = (key: TabKey): void => {
      flow.select(key);
      fill();
    };
    const { sidebar, catUser, catApp, navItems } = buildSidebar(s, options, tabs, select);
    const closeWrap = createCloseButton(s, () => options.onClose());

    const labelAll = (): void => {
      setText(catUser, translate("settings.cat.user"));
      setText(catApp, translate("settings.cat.app"));
      for (const [key, { item, text }] of navItems) {
        setText(text, translate(`settings.tab.${key}`));
        item.classList.toggle("active", key === flow.current);
        item.setAttribute("aria-current", String(key === flow.current));
      }
      setText(heading, translate(`settings.tab.${flow.current}`));
    };
    const fill = (): void => {
      // Drawn again under the focus (a new language): the same control takes it back.
      const held = document.activeElement instanceof HTMLElement && body.contains(document.activeElement);
      const heldId = held ? (document.activeElement as HTMLElement).dataset.testid : undefined;
      if (paneScope) s.destroyChild(paneScope);
      paneScope = s.addChild(new CleanupScope());
      clearChildren(body);
      labelAll();
      body.appendChild(tabs.find((t) => t.key === flow.current)!.build(paneScope));
      nameControls(body);
      if (held)
        (
          (heldId ? body.querySelector<HTMLElement>(`[data-testid="${heldId}"]`) : null) ??
          body.querySelector<HTMLElement>("select, input, button, textarea")
        )?.focus();
      // Each tab opens at its top, not where the one before was scrolled to.
      content.scrollTop = 0;
    };
    s.addCleanup(onLanguageChange(() => (flow.filled ? fill() : labelAll())));
    shown = (open) => {
      const step = flow.shown(open);
      if (step.fill) fill();
      if (step.drop && paneScope) {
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

  // While open, the settings are a modal layer; the element stays mounted closed.
  let layer: CleanupScope | null = null;
  let place: { panel: HTMLElement; container: HTMLElement } | null = null;
  const setOpen = (open: boolean): void => {
    if (!element || !scope || !place) return;
    shown(open);
    element.classList.toggle("open", open);
    if (open && !layer) {
      layer = scope.child();
      const panel = place.panel;
      openOverlay(layer, {
        backdrop: element,
        box: panel,
        onClose: options.onClose,
        parent: place.container,
        focus: () => panel.querySelector<HTMLElement>(".settings-nav-item.active")?.focus(),
      });
    } else if (!open && layer) {
      layer.destroy();
      layer = null;
    }
  };
  return {
    mount(container) {
      scope = new CleanupScope();
      const { overlay, panel } = build();
      element = overlay;
      place = { panel, container };
      container.appendChild(overlay);
      scope.onStoreChange(uiStore, (s) => s.settingsOpen, setOpen);
      setOpen(uiStore.getState().settingsOpen);
    },
    destroy() {
      scope?.destroy();
      scope = null;
      layer = null;
      element?.remove();
      element = null;
    },
    open: () => setOpen(true),
    close: () => setOpen(false),
  };
}
