// The tabs of the settings, in their order: the Account tab only when signed in,
// Voice & Audio and Keybinds only when voice is handed in.
import type { CleanupScope } from "../../base/cleanup";
import { createAccountPane } from "../account/account-pane";
import { createAccessibilityPane } from "./accessibility";
import { createAdvancedPane } from "./advanced";
import { createAppearancePane } from "./appearance";
import { createKeybindsPane } from "./keybinds";
import { createLanguagePane } from "./language";
import { createLogsPane } from "./logs";
import { createNotificationsPane } from "./notifications";
import type { SettingsOverlayOptions } from "./settings-overlay";
import { createTextImagesPane } from "./text-images";
import { createVoiceAudioPane } from "./voice-audio";

export type TabKey =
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
export interface Tab {
  key: TabKey;
  icon: string;
  build(scope: CleanupScope): HTMLElement;
}

export function settingsTabs(options: SettingsOverlayOptions, signedIn: boolean): Tab[] {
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
