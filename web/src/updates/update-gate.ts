// The blocking update screen: a new client version is required, and the only way
// on is to install it. It has no control that closes it.
import { CleanupScope } from "../base/cleanup";
import { createLogger } from "../base/logger";
import { appendChildren, createEl, setText } from "../base/dom";
import { translate } from "../presentation/i18n";
import { installWithProgress, type ProgressView } from "./update-calls";
import { errorText } from "../base/error-text";

const log = createLogger("update-gate");

export interface UpdateGateOptions {
  serverUrl: string;
  newVersion: string;
}

export interface UpdateGate {
  element: HTMLElement;
  show(): void;
  destroy(): void;
}

export function createUpdateGate({ serverUrl, newVersion }: UpdateGateOptions): UpdateGate {
  const element = createEl("div", { class: "connected-overlay update-gate", "data-testid": "update-gate" });
  element.style.zIndex = "9999";
  const column = createEl("div", { class: "update-gate-column" });
  const icon = createEl("div", { class: "update-gate-icon" }, "⬆");
  const title = createEl(
    "div",
    { class: "update-gate-title" },
    translate("update_gate.title", { version: newVersion }),
  );
  const description = createEl("div", { class: "update-gate-description" }, translate("update_gate.description"));
  const fill = createEl("div", { class: "update-gate-fill" });
  const track = createEl("div", { class: "update-gate-track" });
  track.appendChild(fill);
  const progressText = createEl(
    "div",
    { class: "update-gate-progress-text" },
    translate("update_gate.progress.preparing"),
  );
  const progress = createEl("div", { class: "update-gate-progress", "data-testid": "update-gate-progress" });
  progress.hidden = true;
  appendChildren(progress, track, progressText);
  const error = createEl("div", { class: "update-gate-error", role: "alert" });
  const button = createEl(
    "button",
    { class: "btn-primary update-gate-btn", type: "button" },
    translate("update_gate.btn.update_now"),
  );
  appendChildren(column, icon, title, description, progress, error, button);
  element.appendChild(column);

  const scope = new CleanupScope();

  const onProgress = (view: NonNullable<ProgressView>): void => {
    if (view.kind === "installing") {
      setText(progressText, translate("update_gate.progress.installing"));
      setText(button, translate("update_gate.btn.installing"));
      return;
    }
    if (view.kind === "percent")
      setText(progressText, translate("update_gate.progress.downloading_pct", { percent: view.percent }));
    else setText(progressText, translate("update_gate.progress.downloading_mb", { mb: view.mb }));
    setText(button, translate("update_gate.btn.downloading"));
  };

  const install = async (): Promise<void> => {
    if (scope.isDestroyed || button.disabled) return;
    button.disabled = true;
    setText(button, translate("update_gate.btn.starting"));
    setText(error, "");
    progress.hidden = false;
    try {
      await installWithProgress(scope, serverUrl, { fill, onProgress });
    } catch (e) {
      log.error("Update failed", { error: errorText(e) });
      if (scope.isDestroyed) return;
      progress.hidden = true;
      button.disabled = false;
      setText(button, translate("update_gate.btn.retry"));
      setText(error, translate("update_gate.error"));
    }
  };
  scope.onEvent(button, "click", () => void install());

  return {
    element,
    show: () => element.classList.add("visible"),
    destroy() {
      scope.destroy();
      element.remove();
    },
  };
}
