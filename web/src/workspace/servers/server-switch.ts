// The list of saved server profiles to move to; the current connection is marked.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import type { View } from "../../base/view";
import { openOverlay } from "../../presentation/overlay";
import { translate } from "../../presentation/i18n";

export interface QuickSwitchOptions {
  profiles: readonly { name: string; host: string }[];
  currentHost: string;
  onSwitch(host: string, name: string): void;
  onAddServer(): void;
  onClose(): void;
}

/** A row that takes focus answers Enter and Space as a click. */
function onPress(scope: CleanupScope, row: HTMLElement, run: () => void): void {
  scope.onEvent(row, "click", run);
  scope.onEvent(row, "keydown", (e) => {
    const key = (e as KeyboardEvent).key;
    if (key !== "Enter" && key !== " ") return;
    e.preventDefault();
    run();
  });
}

export function createQuickSwitchOverlay(options: QuickSwitchOptions): View {
  const scope = new CleanupScope();
  const backdrop = createEl("div", { class: "quick-switch-backdrop", "data-testid": "quick-switch-overlay" });
  const box = createEl("div", { class: "quick-switch-modal", role: "dialog", "aria-modal": "true" });
  const header = createEl("div", { class: "quick-switch-header" });
  header.append(
    createEl("h2", {}, translate("modal.server_switch.title")),
    createEl("div", { class: "quick-switch-subtitle" }, translate("modal.server_switch.subtitle")),
  );
  const list = createEl("div", { class: "quick-switch-list" });
  for (const profile of options.profiles) {
    const current = profile.host === options.currentHost;
    const row = createEl("div", {
      class: current ? "quick-switch-item current" : "quick-switch-item",
      "data-testid": "server-item",
      "data-host": profile.host,
      role: "button",
      tabindex: current ? -1 : 0,
      "aria-disabled": String(current),
    });
    const text = createEl("div", { class: "quick-switch-info" });
    const host = createEl("div", { class: "quick-switch-host" }, profile.host);
    if (current) {
      host.append(translate("modal.server_switch.connected"));
      host.appendChild(createEl("span", { class: "quick-switch-connected-dot" }));
    }
    text.append(createEl("div", { class: "quick-switch-name" }, profile.name), host);
    row.append(createEl("div", { class: "quick-switch-icon" }, (profile.name[0] ?? "?").toUpperCase()), text);
    if (!current) onPress(scope, row, () => options.onSwitch(profile.host, profile.name));
    list.appendChild(row);
  }
  const add = createEl("div", {
    class: "quick-switch-item add-new",
    "data-testid": "add-server-btn",
    role: "button",
    tabindex: 0,
  });
  const addText = createEl("div", { class: "quick-switch-info" });
  addText.append(
    createEl("div", { class: "quick-switch-name" }, translate("modal.server_switch.add")),
    createEl("div", { class: "quick-switch-host" }, translate("modal.server_switch.add_hint")),
  );
  add.append(createEl("div", { class: "quick-switch-icon" }, "+"), addText);
  onPress(scope, add, () => options.onAddServer());
  list.appendChild(add);
  box.append(
    header,
    list,
    createEl("div", { class: "quick-switch-footer" }, translate("modal.server_switch.escape_hint")),
  );
  backdrop.appendChild(box);
  return {
    mount(container) {
      openOverlay(scope, { backdrop, box, onClose: options.onClose, parent: container });
    },
    destroy() {
      scope.destroy();
      backdrop.remove();
    },
  };
}
