// The signed-in page. The workspace (servers, channels, messages, members) is not
// built yet: this page says who is signed in where, and offers the settings and
// logging out, both of which work.
import type { ApiClient } from "../link/api-client";
import { authStore, openSettings } from "../link/stores";
import type { WsClient } from "../link/ws-client";
import { onLanguageChange, translate } from "../presentation/i18n";
import { createIcon } from "../presentation/icons";
import { CleanupScope } from "../base/cleanup";
import { appendChildren, createEl, setText } from "../base/dom";
import type { View } from "../base/view";
import { createAccountActions } from "./account-actions";
import { createSettingsOverlay } from "./settings-overlay";

export function createMainPage(context: { ws: WsClient; api: ApiClient }): View {
  let scope: CleanupScope | null = null;
  let root: HTMLElement | null = null;
  let settings: View | null = null;

  return {
    mount(container) {
      scope = new CleanupScope();
      root = createEl("div", { class: "main-page main-placeholder", "data-testid": "main-page" });
      Object.assign(root.style, {
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: "12px",
        height: "100vh",
        background: "var(--bg-primary)",
        color: "var(--text-normal)",
        textAlign: "center",
        padding: "24px",
      });
      const title = createEl("h1", { "data-testid": "main-title" });
      title.style.fontSize = "22px";
      const user = createEl("div", { "data-testid": "main-user" });
      user.style.color = "var(--text-muted)";
      const motd = createEl("div", { class: "connected-motd" });
      const note = createEl("p");
      note.style.color = "var(--text-faint)";
      note.style.maxWidth = "420px";
      const settingsText = createEl("span");
      const settingsButton = createEl("button", {
        type: "button",
        class: "zv-btn",
        "data-testid": "main-open-settings",
      });
      appendChildren(settingsButton, createIcon("settings", 16), settingsText);
      settingsButton.style.display = "inline-flex";
      settingsButton.style.gap = "6px";
      settingsButton.style.alignItems = "center";
      settingsButton.style.margin = "8px 0 0";

      const paint = (): void => {
        const auth = authStore.getState();
        setText(
          title,
          translate("main.placeholder.title", { server: auth.serverName || context.api.getConfig().host }),
        );
        setText(user, translate("main.placeholder.user", { username: auth.user?.username ?? "" }));
        setText(motd, auth.motd ?? "");
        setText(note, translate("main.placeholder.note"));
        setText(settingsText, translate("connect.settings_aria"));
      };
      paint();
      scope.onStoreChange(authStore, (s) => [s.serverName, s.motd, s.user?.username], paint);
      scope.addCleanup(onLanguageChange(paint));
      scope.onEvent(settingsButton, "click", () => openSettings());
      appendChildren(root, title, user, motd, note, settingsButton);
      container.appendChild(root);

      settings = createSettingsOverlay(createAccountActions(context.api, context.ws));
      settings.mount(root);
    },
    destroy() {
      settings?.destroy();
      settings = null;
      scope?.destroy();
      scope = null;
      root?.remove();
      root = null;
    },
  };
}
